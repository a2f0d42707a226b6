// The timed, cancellable wait that Event and Signal share.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace base {

// Waits on cv (under mu) until ready() holds, the context ends or d passes,
// then returns take(), called under mu. The timer and the cancel hook are
// both stopped, and waited for, before it returns.
template <typename Ready, typename Take>
bool WaitOn(const Context& ctx, Duration d, std::mutex& mu, std::condition_variable& cv,
            Ready ready, Take take) {
  bool timed_out = false;
  auto timer = ctx.clock().AfterFunc(d, [&] {
    std::lock_guard lock(mu);
    timed_out = true;
    cv.notify_all();
  });
  CancelHook hook = ctx.OnCancel([&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  });
  bool got;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready() || timed_out || ctx.Done(); });
    got = take();
  }
  timer->Stop();
  hook.Reset();
  return got;
}

}  // namespace base
