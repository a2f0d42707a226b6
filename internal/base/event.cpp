#include "base/event.h"

#include "base/wait_internal.h"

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
  return WaitOn(
      ctx, d, mu_, cv_, [&] { return closed_; }, [&] { return closed_; });
}

}  // namespace base
