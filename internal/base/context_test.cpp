#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/event.h"
#include "testing/fake_clock.h"

namespace base {
namespace {

using testkit::FakeClock;

// Real time spent by a call; used only to show that a wait ended early.
template <class F>
Duration Timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_EQ(&bg.clock(), &RealClock());
}

TEST(ContextTest, CancelFromAnotherThreadEndsSleepPromptly) {
  Context ctx = Context::Background().WithCancel();
  bool slept = true;
  Duration took = Timed([&] {
    Task canceller([&] {
      std::this_thread::sleep_for(20ms);
      ctx.Cancel();
    });
    slept = ctx.Sleep(1h);
  });
  EXPECT_FALSE(slept);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(ctx.Err().Is(ErrCanceled));
  EXPECT_EQ(ctx.Err().text(), "context canceled");
}

TEST(ContextTest, RealDeadlineEndsSleep) {
  Context ctx = Context::Background().WithTimeout(20ms);
  Duration took = Timed([&] { EXPECT_FALSE(ctx.Sleep(1h)); });
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  EXPECT_EQ(ctx.Err().text(), "context deadline exceeded");
}

TEST(ContextTest, RealSleepPassesWholeTime) {
  Context ctx = Context::Background().WithCancel();
  Duration took = Timed([&] { EXPECT_TRUE(ctx.Sleep(10ms)); });
  EXPECT_GE(took, 10ms);
  EXPECT_TRUE(ctx.Sleep(0s));
  ctx.Cancel();
  EXPECT_FALSE(ctx.Sleep(0s));
}

TEST(ContextTest, CancelReachesDescendantsOnly) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  Context sibling = parent.WithCancel();

  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  parent.Cancel();
  EXPECT_TRUE(sibling.Err().Is(ErrCanceled));
}

TEST(ContextTest, ChildOfEndedParentEndsAtOnceWithItsError) {
  FakeClock clock;
  Context parent = Context::Background().WithClock(clock).WithTimeout(1s);
  clock.Advance(1s);
  ASSERT_TRUE(parent.Err().Is(ErrDeadlineExceeded));
  for (const Context& child :
       {parent.WithCancel(), parent.WithTimeout(1h), parent.WithClock(clock)}) {
    EXPECT_TRUE(child.Done());
    EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded));
  }
  // A child cancelled later keeps the error it ended with.
  Context child = parent.WithCancel();
  child.Cancel();
  EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded));
}

TEST(ContextTest, DeadlineIsTheEarliestInTheChain) {
  FakeClock clock;
  Time t0 = clock.Now();
  Context root = Context::Background().WithClock(clock);
  EXPECT_FALSE(root.Deadline().has_value());
  Context ten = root.WithTimeout(10s);
  struct Case {
    const char* name;
    Context ctx;
    Time want;
  };
  std::vector<Case> cases = {
      {"own", ten, t0 + 10s},
      {"earlier child", ten.WithTimeout(3s), t0 + 3s},
      {"later child keeps parent's", ten.WithTimeout(1min), t0 + 10s},
      {"plain child inherits", ten.WithCancel(), t0 + 10s},
      {"absolute", ten.WithDeadline(t0 + 4s), t0 + 4s},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.ctx.Deadline().has_value()) << c.name;
    EXPECT_EQ(*c.ctx.Deadline(), c.want) << c.name;
  }
  // The later child ends with its parent, not after its own time.
  clock.Advance(10s);
  EXPECT_TRUE(cases[2].ctx.Err().Is(ErrDeadlineExceeded));
}

TEST(ContextTest, PastDeadlineEndsAtOnce) {
  FakeClock clock;
  Context root = Context::Background().WithClock(clock);
  for (Context ctx :
       {root.WithTimeout(0s), root.WithTimeout(-1s), root.WithDeadline(clock.Now() - 1h)}) {
    EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
  }
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(ContextTest, FakeClockTimeoutFiresOnlyWhenReached) {
  FakeClock clock;
  Context ctx = Context::Background().WithClock(clock).WithTimeout(5s);
  clock.Advance(4999ms);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1ms);
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
}

TEST(ContextTest, FakeClockSleepWakesOnAdvance) {
  FakeClock clock;
  Context ctx = Context::Background().WithClock(clock);
  std::atomic<int> wakes{0};
  Task sleeper([&] {
    while (ctx.Sleep(500ms)) wakes++;
  });
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(499ms);
    EXPECT_EQ(wakes.load(), i - 1);
    clock.Advance(1ms);
    while (wakes.load() < i) std::this_thread::yield();
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  ctx.Cancel();
  sleeper.Join();
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(clock.Pending(), 0u);  // the cancelled sleep stopped its timer
}

TEST(ContextTest, FakeDeadlineEndsLongerSleep) {
  FakeClock clock;
  Context ctx = Context::Background().WithClock(clock).WithTimeout(5s);
  bool slept = true;
  Task sleeper([&] { slept = ctx.Sleep(1min); });
  ASSERT_TRUE(clock.WaitForTimers(2));  // the deadline and the sleep
  clock.Advance(5s);
  sleeper.Join();
  EXPECT_FALSE(slept);
  EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded));
}

TEST(ContextTest, DroppedChildReleasesItsTimer) {
  // The parent holds children weakly: a child that dies takes its deadline
  // timer with it even though the parent lives on.
  FakeClock clock;
  Context parent = Context::Background().WithClock(clock).WithCancel();
  for (int i = 0; i < 100; i++) {
    Context child = parent.WithTimeout(1h);
    EXPECT_EQ(clock.Pending(), 1u);
  }
  EXPECT_EQ(clock.Pending(), 0u);
  parent.Cancel();
}

TEST(ContextTest, WaitReturnsWhenCancelled) {
  Context ctx = Context::Background().WithCancel();
  Task canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
}

TEST(CancelHookTest, RunsOnceWhenEnded) {
  Context parent = Context::Background().WithCancel();
  Context ctx = parent.WithCancel();
  int runs = 0;
  CancelHook hook = ctx.OnCancel([&] { runs++; });
  EXPECT_EQ(runs, 0);
  parent.Cancel();
  ctx.Cancel();
  EXPECT_EQ(runs, 1);
  hook.Reset();
  EXPECT_EQ(runs, 1);
}

TEST(CancelHookTest, RunsAtOnceOnEndedContext) {
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  int runs = 0;
  CancelHook hook = ctx.OnCancel([&] { runs++; });
  EXPECT_EQ(runs, 1);
}

TEST(CancelHookTest, DestroyedHookNeverRuns) {
  Context ctx = Context::Background().WithCancel();
  int runs = 0;
  {
    CancelHook hook = ctx.OnCancel([&] { runs++; });
  }
  CancelHook reset = ctx.OnCancel([&] { runs++; });
  reset.Reset();
  // Assigning over a hook drops the old callback.
  CancelHook moved = ctx.OnCancel([&] { runs += 10; });
  moved = ctx.OnCancel([&] { runs += 100; });
  ctx.Cancel();
  EXPECT_EQ(runs, 100);
}

TEST(CancelHookTest, OutlivesItsContext) {
  CancelHook hook;
  {
    Context ctx = Context::Background().WithCancel();
    hook = ctx.OnCancel([] { FAIL() << "context was never cancelled"; });
  }
  hook.Reset();  // the context is gone; nothing to unregister from
}

TEST(CancelHookTest, CallbackMayUseTheContext) {
  Context ctx = Context::Background().WithCancel();
  std::vector<std::string> seen;
  CancelHook inner;
  CancelHook hook;
  hook = ctx.OnCancel([&] {
    seen.push_back(ctx.Err().text());
    ctx.Cancel();                                            // again: a no-op
    inner = ctx.OnCancel([&] { seen.push_back("inner"); });  // runs at once
    Context child = ctx.WithCancel();
    seen.push_back(child.Done() ? "child done" : "child live");
    hook.Reset();  // its own hook, from inside
  });
  ctx.Cancel();
  EXPECT_EQ(seen, (std::vector<std::string>{"context canceled", "inner", "child done"}));
}

TEST(CancelHookTest, ResetWaitsForRunningCallback) {
  Context ctx = Context::Background().WithCancel();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  CancelHook hook = ctx.OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  Task canceller([&] { ctx.Cancel(); });
  while (!started) std::this_thread::yield();
  hook.Reset();
  EXPECT_TRUE(finished);
}

TEST(RealClockTest, TimersFireInOrderAndStop) {
  Clock& clock = RealClock();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> fired;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      fired.push_back(n);
      cv.notify_all();
    };
  };
  auto late = clock.AfterFunc(30ms, record(3));
  auto stopped = clock.AfterFunc(20ms, record(99));
  auto early = clock.AfterFunc(10ms, record(1));
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fired.size() == 2; }));
  }
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_FALSE(early->Stop());
}

TEST(RealClockTest, StopWaitsForRunningCallback) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto timer = RealClock().AfterFunc(0s, [&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(timer->Stop());
  EXPECT_TRUE(finished);
}

TEST(TimeTest, UnixMillis) {
  EXPECT_EQ(UnixMillis(FakeClock::DefaultStart()), 1798279200000);
  EXPECT_EQ(FromUnixMillis(1798279200000), FakeClock::DefaultStart());
  EXPECT_EQ(UnixMillis(Time(std::chrono::microseconds(-1))), -1);  // floors
  // Out-of-range values from outside clamp instead of overflowing.
  EXPECT_EQ(FromUnixMillis(INT64_MAX), Time::max());
  EXPECT_EQ(FromUnixMillis(INT64_MIN), Time::min());
}

TEST(TaskGroupTest, DestructionCancelsAndJoins) {
  std::atomic<int> ended{0};
  Context parent = Context::Background().WithCancel();
  {
    TaskGroup group(parent);
    for (int i = 0; i < 3; i++) {
      group.Go([&](const Context& ctx) {
        ctx.Wait();
        ended++;
      });
    }
  }
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(parent.Done());
}

TEST(TaskGroupTest, WaitJoinsTasksStartedByTasks) {
  std::atomic<int> ran{0};
  TaskGroup group(Context::Background());
  group.Go([&](const Context&) {
    ran++;
    group.Go([&](const Context&) { ran++; });
  });
  group.Wait();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(group.context().Done());
}

TEST(TaskGroupTest, EndedTasksAreJoinedAsNewOnesStart) {
  TaskGroup group(Context::Background());
  for (int i = 0; i < 50; i++) {
    Signal done;
    group.Go([&](const Context&) { done.Notify(); });
    ASSERT_TRUE(done.Wait(Context::Background(), 10s));
    std::this_thread::sleep_for(2ms);  // lets it leave
  }
  EXPECT_LE(group.size(), 3u);  // not 50
  group.Wait();
  EXPECT_EQ(group.size(), 0u);
}

TEST(TaskGroupTest, EndedTasksAreJoinedAsTheyEnd) {
  TaskGroup group(Context::Background());
  Event go;
  std::atomic<int> ended{0};
  for (int i = 0; i < 20; i++) {
    group.Go([&](const Context&) {
      go.Wait();
      ended++;
    });
  }
  EXPECT_EQ(group.size(), 20u);
  go.Close();
  // No new task starts: the ones that end join each other.
  for (int i = 0; i < 1000 && (ended.load() < 20 || group.size() > 1); i++)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended.load(), 20);
  EXPECT_LE(group.size(), 1u);
  group.Wait();
  EXPECT_EQ(group.size(), 0u);
}

TEST(SignalTest, NotifyNeverBlocksAndKeepsOne) {
  Signal sig;
  sig.Notify();
  sig.Notify();  // dropped: the slot is full
  EXPECT_TRUE(sig.TryTake());
  EXPECT_FALSE(sig.TryTake());
  sig.Notify();
  EXPECT_TRUE(sig.Wait(Context::Background(), 1h));
}

TEST(SignalTest, WaitEndsOnNotifyTimeoutOrCancel) {
  FakeClock clock;
  Context ctx = Context::Background().WithClock(clock).WithCancel();
  Signal sig;

  bool got = false;
  Task notified([&] { got = sig.Wait(ctx); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  sig.Notify();
  notified.Join();
  EXPECT_TRUE(got);

  got = true;
  Task timed_out([&] { got = sig.Wait(ctx, 5s); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(5s);
  timed_out.Join();
  EXPECT_FALSE(got);

  got = true;
  Task cancelled([&] { got = sig.Wait(ctx); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  ctx.Cancel();
  cancelled.Join();
  EXPECT_FALSE(got);
  EXPECT_EQ(clock.Pending(), 0u);
  // A pending notification still wins on an ended context.
  sig.Notify();
  EXPECT_TRUE(sig.Wait(ctx));
}

}  // namespace
}  // namespace base
