// TaskGroup: tasks started under one context and joined together.
#include <list>
#include <mutex>
#include <utility>

#include "base/context.h"

namespace base {

void TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::lock_guard lock(mu_);
  auto it = running_.emplace(running_.end());
  // The task cannot reach ended() before this assignment: it needs mu_.
  *it = Task([this, fn = std::move(fn), ctx = ctx_, it] {
    fn(ctx);
    ended(it);
  });
}

void TaskGroup::ended(std::list<Task>::iterator self) {
  std::list<Task> earlier;
  {
    std::lock_guard lock(mu_);
    earlier.swap(done_);
    done_.splice(done_.end(), running_, self);
    cv_.notify_all();
  }
  // Each of those has returned from its function and is at most leaving
  // this call; joined outside the lock, and never this task itself.
}

size_t TaskGroup::size() {
  std::lock_guard lock(mu_);
  return running_.size() + done_.size();
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> ended;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return running_.empty() || !done_.empty(); });
      if (running_.empty() && done_.empty()) return;
      ended.swap(done_);
    }
    // Joined here, outside the lock.
  }
}

}  // namespace base
