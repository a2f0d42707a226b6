#include "testing/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace testkit {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, StartsAtAFixedTime) {
  FakeClock clock;
  EXPECT_EQ(base::UnixMillis(clock.Now()), 1798279200000);  // 2026-12-26 10:00:00 UTC
  clock.Advance(90s);
  EXPECT_EQ(clock.Now(), FakeClock::DefaultStart() + 90s);
}

TEST(FakeClockTest, AdvanceFiresDueTimersInOrderAtTheirTime) {
  FakeClock clock;
  base::Time t0 = clock.Now();
  std::vector<std::pair<std::string, base::Duration>> fired;
  auto record = [&](std::string name) {
    return [&, name] { fired.emplace_back(name, clock.Now() - t0); };
  };
  auto c = clock.AfterFunc(3s, record("c"));
  auto a = clock.AfterFunc(1s, record("a"));
  auto b1 = clock.AfterFunc(2s, record("b1"));
  auto b2 = clock.AfterFunc(2s, record("b2"));  // same time: arming order
  auto late = clock.AfterFunc(10s, record("late"));
  // A callback may arm another timer; it fires in the same Advance when due.
  auto chain = clock.AfterFunc(1500ms, [&] {
    fired.emplace_back("chain", clock.Now() - t0);
    clock.AfterFunc(1s, record("chained"));
  });
  EXPECT_EQ(clock.Pending(), 6u);

  clock.Advance(3s);
  using Fired = std::vector<std::pair<std::string, base::Duration>>;
  EXPECT_EQ(
      fired,
      (Fired{
          {"a", 1s}, {"chain", 1500ms}, {"b1", 2s}, {"b2", 2s}, {"chained", 2500ms}, {"c", 3s}}));
  EXPECT_EQ(clock.Now() - t0, 3s);
  EXPECT_EQ(clock.Pending(), 1u);
  EXPECT_FALSE(a->Stop());
  EXPECT_TRUE(late->Stop());
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(1h);
  EXPECT_EQ(fired.size(), 6u);
}

TEST(FakeClockTest, SetMovesBothWays) {
  FakeClock clock;
  base::Time t0 = clock.Now();
  int fired = 0;
  auto timer = clock.AfterFunc(1min, [&] { fired++; });
  clock.Set(t0 - 1h);  // backwards: nothing fires, the timer stays due at t0+1min
  EXPECT_EQ(clock.Now(), t0 - 1h);
  clock.Set(t0 + 59s);
  EXPECT_EQ(fired, 0);
  clock.Set(t0 + 1min);
  EXPECT_EQ(fired, 1);
}

TEST(FakeClockTest, ZeroDelayFiresOnNextAdvance) {
  FakeClock clock;
  int fired = 0;
  auto timer = clock.AfterFunc(0s, [&] { fired++; });
  EXPECT_EQ(fired, 0);
  clock.Advance(0s);
  EXPECT_EQ(fired, 1);
}

TEST(FakeClockTest, ForeverTimerDoesNotOverflow) {
  FakeClock clock;
  int fired = 0;
  auto timer = clock.AfterFunc(base::Duration::max(), [&] { fired++; });
  clock.Advance(24h * 365 * 100);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(timer->Stop());
}

TEST(FakeClockTest, WaitForTimersSeesAnotherThreadArm) {
  FakeClock clock;
  EXPECT_FALSE(clock.WaitForTimers(1, 10ms));
  std::atomic<bool> woke{false};
  base::Task sleeper([&] {
    base::Context ctx = base::Context::Background().WithClock(clock);
    woke = ctx.Sleep(10min);
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(10min);
  sleeper.Join();
  EXPECT_TRUE(woke);
}

TEST(FakeClockTest, WaitForTimerAtTellsTimersApartByDueTime) {
  FakeClock clock;
  auto other = clock.AfterFunc(30s, [] {});
  EXPECT_FALSE(clock.WaitForTimerAt(clock.Now() + 5s, 10ms));
  base::Task sleeper([&] { base::Context::Background().WithClock(clock).Sleep(5s); });
  EXPECT_TRUE(clock.WaitForTimerAt(clock.Now() + 5s));
  clock.Advance(5s);
  sleeper.Join();
  other->Stop();
}

TEST(FakeClockTest, StopWaitsForCallbackRunningOnAdvancingThread) {
  FakeClock clock;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto timer = clock.AfterFunc(1s, [&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  base::Task advancer([&] { clock.Advance(1s); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(timer->Stop());
  EXPECT_TRUE(finished);
}

TEST(FakeClockTest, TimersMayOutliveTheClock) {
  std::shared_ptr<base::Timer> timer;
  std::optional<base::Context> ctx;
  {
    FakeClock clock;
    timer = clock.AfterFunc(1s, [] {});
    ctx = base::Context::Background().WithClock(clock).WithTimeout(1h);
  }
  EXPECT_FALSE(timer->Stop());
  ctx.reset();  // stops its deadline timer on the clock that is gone
}

}  // namespace
}  // namespace testkit
