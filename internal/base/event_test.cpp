#include "base/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/slot.h"
#include "testing/fake_clock.h"

namespace base {
namespace {

TEST(EventTest, ClosesOnceAndWakesEveryWaiter) {
  Event e;
  std::atomic<int> woken = 0;
  std::vector<Task> waiters;
  for (int i = 0; i < 3; i++)
    waiters.emplace_back([&] {
      e.Wait();
      woken++;
    });
  EXPECT_FALSE(e.Closed());
  EXPECT_TRUE(e.Close());
  EXPECT_FALSE(e.Close());
  waiters.clear();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(e.Wait(Context::Background(), 1s));
}

TEST(EventTest, WaitEndsWithTheContextOrTheTime) {
  testkit::FakeClock clock;
  Context ctx = Context::Background().WithClock(clock).WithCancel();
  Event e;
  bool got = true;
  Task t([&] { got = e.Wait(ctx, 5s); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(5s);
  t.Join();
  EXPECT_FALSE(got);

  got = true;
  Task t2([&] { got = e.Wait(ctx); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  ctx.Cancel();
  t2.Join();
  EXPECT_FALSE(got);
}

TEST(SlotTest, PutNeverBlocksAndKeepsTheFirstValue) {
  Signal wake;
  Slot<int> slot(&wake);
  EXPECT_TRUE(slot.Put(1));
  EXPECT_FALSE(slot.Put(2));  // full: dropped, without waiting
  EXPECT_TRUE(wake.TryTake());
  EXPECT_EQ(slot.TryTake(), 1);
  EXPECT_EQ(slot.TryTake(), std::nullopt);
  EXPECT_TRUE(slot.Put(3));
  EXPECT_EQ(slot.Take(Context::Background()), 3);
}

TEST(SlotTest, TakeWaitsForAPutOrTheContext) {
  Slot<std::string> slot;
  Context ctx = Context::Background().WithCancel();
  std::optional<std::string> got;
  Task t([&] { got = slot.Take(ctx); });
  slot.Put("code");
  t.Join();
  EXPECT_EQ(got, "code");

  Task t2([&] { got = slot.Take(ctx); });
  ctx.Cancel();
  t2.Join();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace base
