// A one-slot value queue: Put never blocks, a value put while the slot is
// full is dropped, and the taker waits. A producer that puts at most one
// value per slot (a code, then a result) never waits on a slow reader.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace base {

template <class T>
class Slot {
 public:
  // `wake`, when given, is notified after every accepted Put, so that one
  // reader can wait on several slots at once and then TryTake each.
  explicit Slot(Signal* wake = nullptr) : wake_(wake) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Stores v when the slot is empty (true); drops it when it is full (false).
  bool Put(T v) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(v));
      cv_.notify_all();
    }
    if (wake_) wake_->Notify();
    return true;
  }

  // Takes the value, if there is one.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

  // Waits for a value and takes it; nothing when the context ends first.
  std::optional<T> Take(const Context& ctx) {
    if (auto v = TryTake()) return v;
    if (ctx.Done()) return std::nullopt;
    CancelHook hook = ctx.OnCancel([&] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::optional<T> v;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return value_.has_value() || ctx.Done(); });
      v = std::exchange(value_, std::nullopt);
    }
    hook.Reset();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  Signal* wake_;
};

}  // namespace base
