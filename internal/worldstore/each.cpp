#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "worldstore/each_internal.h"

namespace worldsync {

base::Error each(const base::Context& ctx, size_t n, const std::function<base::Error(size_t)>& job,
                 int workers) {
  if (n == 0) return ctx.Err();
  if (workers <= 0) workers = kWorkers;
  base::Context stop = ctx.WithCancel();
  std::atomic<size_t> next{0};
  std::mutex mu;
  base::Error first;

  auto work = [&] {
    while (!stop.Done()) {
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      if (base::Error err = job(i); !err.ok()) {
        std::lock_guard lock(mu);
        if (first.ok()) first = err;
        stop.Cancel();
      }
    }
  };
  {
    std::vector<base::Task> tasks;
    size_t count = std::min<size_t>(n, static_cast<size_t>(workers));
    for (size_t w = 1; w < count; w++) tasks.emplace_back(work);
    work();  // the calling thread is one of the workers
  }
  if (!first.ok()) return first;
  return ctx.Err();
}

}  // namespace worldsync
