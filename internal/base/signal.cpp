// Signal: a pending flag one side sets and the other takes or waits for.
#include <mutex>
#include <utility>

#include "base/context.h"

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
  bool timed_out = false;
  // Both callbacks are stopped (and waited for) before this frame ends.
  auto timer = ctx.clock().AfterFunc(d, [&] {
    std::lock_guard lock(mu_);
    timed_out = true;
    cv_.notify_all();
  });
  CancelHook hook = ctx.OnCancel([&] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  bool got;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ || timed_out || ctx.Done(); });
    got = std::exchange(pending_, false);
  }
  timer->Stop();
  hook.Reset();
  return got;
}

}  // namespace base
