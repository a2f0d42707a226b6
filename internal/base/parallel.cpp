#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace base {

Error ParallelFor(const Context& ctx, size_t n, const std::function<Error(size_t)>& job,
                  ParallelLimits limits) {
  if (n == 0) return ctx.Err();
  const size_t workers = limits.workers > 0 ? limits.workers : 4;
  const size_t per_worker = std::max<size_t>(limits.per_worker, 1);
  Context stop = ctx.WithCancel();
  std::atomic<size_t> next{0};
  std::mutex mu;
  Error first;

  auto work = [&] {
    while (!stop.Done()) {
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      if (Error err = job(i); !err.ok()) {
        std::lock_guard lock(mu);
        if (first.ok()) first = err;
        stop.Cancel();
      }
    }
  };
  {
    std::vector<Task> tasks;
    const size_t count = std::min(workers, (n + per_worker - 1) / per_worker);
    for (size_t w = 1; w < count; w++) tasks.emplace_back(work);
    work();  // the calling thread is one of the workers
  }
  if (!first.ok()) return first;
  return ctx.Err();
}

}  // namespace base
