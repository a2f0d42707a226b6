// TaskGroup: tasks started under one context and joined together.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/context.h"

namespace base {

void TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(mu_);
    auto still = std::partition(tasks_.begin(), tasks_.end(),
                                [](const Entry& e) { return !e.ended->load(); });
    ended.assign(std::make_move_iterator(still), std::make_move_iterator(tasks_.end()));
    tasks_.erase(still, tasks_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({Task([fn = std::move(fn), ctx = ctx_, flag] {
                        fn(ctx);
                        flag->store(true);
                      }),
                      flag});
  }
  // Joined outside the lock: a task that ended may still be leaving.
}

size_t TaskGroup::size() {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void TaskGroup::Wait() {
  // Tasks may start more tasks while we join, so join until none are left.
  for (;;) {
    std::vector<Entry> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    tasks.clear();  // joins
  }
}

}  // namespace base
