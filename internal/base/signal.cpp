// Signal: a pending flag one side sets and the other takes or waits for.
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/wait_internal.h"

namespace base {

void Signal::Notify() {
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

bool Signal::TryTake() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, false);
}

bool Signal::Wait(const Context& ctx, Duration d) {
  if (TryTake()) return true;
  if (ctx.Done() || d <= Duration::zero()) return false;
  return WaitOn(
      ctx, d, mu_, cv_, [&] { return pending_; }, [&] { return std::exchange(pending_, false); });
}

}  // namespace base
