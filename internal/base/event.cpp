#include "base/event.h"

namespace base {

bool Event::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  closed_ = true;
  cv_.notify_all();
  return true;
}

bool Event::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}

bool Event::Wait(const Context& ctx, Duration d) const {
  if (Closed()) return true;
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
  bool closed;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || timed_out || ctx.Done(); });
    closed = closed_;
  }
  timer->Stop();
  hook.Reset();
  return closed;
}

}  // namespace base
