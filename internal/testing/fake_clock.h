// A clock that moves only when the test says so.
//
//   testkit::FakeClock clock;
//   base::Context ctx = base::Context::Background().WithClock(clock);
//   Task t([&] { ctx.Sleep(5s); ... });
//   clock.WaitForTimers(1);   // the task is asleep
//   clock.Advance(5s);        // and wakes
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/context.h"

namespace testkit {

class FakeClock : public base::Clock {
 public:
  // 2026-12-26 10:00:00 UTC.
  static base::Time DefaultStart();

  FakeClock() : FakeClock(DefaultStart()) {}
  explicit FakeClock(base::Time start);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  base::Time Now() override;
  // The timer fires during the Advance or Set that reaches its time, on the
  // thread that calls it; a duration of zero or less fires on the next one.
  std::shared_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override;

  // Moves the time on by d, firing every timer due by then in time order
  // (timers armed by those callbacks too, when due in the window). Each
  // callback sees Now() at its own due time; callbacks run outside the lock.
  void Advance(base::Duration d);
  // Moves to t: forwards as Advance does; backwards fires nothing.
  void Set(base::Time t);

  // The number of armed timers.
  size_t Pending();
  // Blocks (in real time) until at least n timers are armed; false when
  // real_timeout passed first.
  bool WaitForTimers(size_t n, base::Duration real_timeout = std::chrono::seconds(10));
  // Blocks (in real time) until a timer due at exactly `due` is armed, to
  // tell a wait of a known length from other timers (request time-outs);
  // false when real_timeout passed first.
  bool WaitForTimerAt(base::Time due, base::Duration real_timeout = std::chrono::seconds(10));

 private:
  // Shared with the timers, which may outlive the clock.
  struct Core;
  class FakeTimer;

  void RunUntil(base::Time target);

  std::shared_ptr<Core> core_;
};

}  // namespace testkit
