// A clock that moves only when the test says so.
//
//   testkit::FakeClock clock;
//   base::Context ctx = base::Context::Background().WithClock(clock);
//   Task t([&] { ctx.Sleep(5s); ... });
//   clock.WaitForTimers(1);   // the task is asleep
//   clock.Advance(5s);        // and wakes
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/context.h"

namespace testkit {

class FakeClock : public base::Clock {
 public:
  // 2026-12-26 10:00:00 UTC.
  static base::Time DefaultStart();

  FakeClock() : FakeClock(DefaultStart()) {}
  explicit FakeClock(base::Time start) : now_(start) {}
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

 private:
  class FakeTimer;
  using Key = std::pair<base::Time, uint64_t>;  // due time, then arming order

  bool Stop(const Key& key);
  void RunUntil(base::Time target);

  std::mutex mu_;
  std::condition_variable changed_;
  base::Time now_;
  std::map<Key, std::function<void()>> timers_;
  uint64_t next_id_ = 0;
  uint64_t running_ = 0;  // id of the callback running now, or 0
  std::thread::id runner_;
};

}  // namespace testkit
