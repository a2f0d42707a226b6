// A bounded queue between tasks: Put waits on a context while the queue is
// full, TryTake never waits. It joins a producer that must not lose values
// (the controller pipe) with a reader that must never block (the frame).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace base {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds v, waiting while the queue is full; false (v dropped) when ctx
  // ended first.
  bool Put(const Context& ctx, T v) {
    CancelHook hook;  // declared first: reset after the lock is let go
    bool hooked = false;
    std::unique_lock lock(mu_);
    while (q_.size() >= capacity_ && !ctx.Done()) {
      if (!hooked) {
        // The hook may run at once, and takes the lock itself.
        lock.unlock();
        hook = ctx.OnCancel([this] {
          std::lock_guard l(mu_);
          room_.notify_all();
        });
        hooked = true;
        lock.lock();
        continue;
      }
      room_.wait(lock);
    }
    if (ctx.Done()) return false;
    q_.push_back(std::move(v));
    return true;
  }

  // Adds v when there is room (true); never waits.
  bool TryPut(T v) {
    std::lock_guard lock(mu_);
    if (q_.size() >= capacity_) return false;
    q_.push_back(std::move(v));
    return true;
  }

  // The oldest value, if any; never waits.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    room_.notify_one();
    return v;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return q_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<T> q_;
};

}  // namespace base
