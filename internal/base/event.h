// A close-once event: it starts open, Close closes it for good, and any
// number of threads may wait for that.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace base {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Closes the event and wakes every waiter; true for the one call that
  // closed it, false for every later one.
  bool Close();
  bool Closed() const;

  // Waits until the event is closed.
  void Wait() const;
  // Waits until the event is closed (true), up to d on the context's clock or
  // until the context ends (false).
  bool Wait(const Context& ctx, Duration d) const;
  bool Wait(const Context& ctx) const { return Wait(ctx, std::chrono::hours(24 * 365 * 100)); }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace base
