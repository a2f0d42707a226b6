#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace base {
namespace {

using namespace std::chrono_literals;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

TEST(ParallelForTest, NothingToDo) {
  int runs = 0;
  auto job = [&](size_t) {
    runs++;
    return base::Error();
  };
  EXPECT_TRUE(ParallelFor(base::Context::Background(), 0, job).ok());
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_TRUE(ParallelFor(ctx, 0, job).Is(base::ErrCanceled));
  EXPECT_EQ(runs, 0);
}

TEST(ParallelForTest, RunsEveryJobOnceWithinTheWorkerLimit) {
  for (size_t workers : {0, 1, 3, 8}) {
    constexpr size_t kJobs = 50;
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex mu;
    std::set<std::thread::id> threads;
    base::Error err = ParallelFor(base::Context::Background(), kJobs,
                                  [&](size_t i) {
                                    int now = ++running;
                                    int seen = most.load();
                                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                    }
                                    {
                                      std::lock_guard lock(mu);
                                      threads.insert(std::this_thread::get_id());
                                    }
                                    std::this_thread::sleep_for(100us);
                                    runs[i]++;
                                    running--;
                                    return base::Error();
                                  },
                                  {.workers = workers});
    EXPECT_TRUE(err.ok());
    for (size_t i = 0; i < kJobs; i++) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
    size_t limit = workers == 0 ? 4 : workers;
    EXPECT_LE(static_cast<size_t>(most.load()), limit) << workers << " workers";
    EXPECT_LE(threads.size(), limit) << workers << " workers";
  }
}

TEST(ParallelForTest, CheapJobsShareAThread) {
  // 1000 jobs at 512 at least for each thread: two threads at the most.
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> runs{0};
  base::Error err = ParallelFor(base::Context::Background(), 1000,
                                [&](size_t) {
                                  runs++;
                                  std::lock_guard lock(mu);
                                  threads.insert(std::this_thread::get_id());
                                  return base::Error();
                                },
                                {.workers = 16, .per_worker = 512});
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(runs.load(), 1000);
  EXPECT_LE(threads.size(), 2u);
}

TEST(ParallelForTest, TwoJobsRunTogetherOnOneMoreThread) {
  // Both jobs meet while running, so both workers are alive at that point;
  // the calling thread is one of them. A sanitizer's runtime starts a thread
  // of its own with the first thread: one started and joined first is
  // counted before.
  std::thread([] {}).join();
  size_t before = ThreadCount();
  std::atomic<int> arrived{0};
  std::atomic<bool> met{true};
  std::atomic<size_t> during{0};
  auto meet = [&](int count) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (arrived.load() < count) {
      if (std::chrono::steady_clock::now() > give_up) {
        met = false;
        return;
      }
      std::this_thread::yield();
    }
  };
  base::Error err = ParallelFor(base::Context::Background(), 2, [&](size_t i) {
    arrived++;
    meet(2);
    if (i == 0) during = ThreadCount();
    arrived++;
    meet(4);
    return base::Error();
  });
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(met);
  // At most: a thread of an earlier test may have ended since.
  EXPECT_LE(during.load(), before + 1);
}

TEST(ParallelForTest, FirstErrorStopsLaterJobsAndIsReturned) {
  const base::Error broken = base::Error::New("broken");
  std::vector<size_t> ran;
  base::Error err = ParallelFor(base::Context::Background(), 10,
                                [&](size_t i) {
                                  ran.push_back(i);
                                  if (i == 2) return base::Wrap(broken, "job 2");
                                  if (i == 5) return base::Error::New("job 5");
                                  return base::Error();
                                },
                                {.workers = 1});
  EXPECT_EQ(err.text(), "job 2: broken");
  EXPECT_TRUE(err.Is(broken));
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1, 2}));
}

TEST(ParallelForTest, FirstErrorStopsOtherWorkers) {
  // Job 0 fails at once; the other workers finish the job they hold but
  // start no more, so far fewer than all jobs run.
  std::atomic<int> ran{0};
  base::Error err = ParallelFor(base::Context::Background(), 1000, [&](size_t i) {
    ran++;
    if (i == 0) return base::Error::New("first");
    std::this_thread::sleep_for(1ms);
    return base::Error();
  });
  EXPECT_EQ(err.text(), "first");
  EXPECT_LT(ran.load(), 100);
}

TEST(ParallelForTest, EndedCallerContextGivesItsError) {
  base::Context cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  int runs = 0;
  EXPECT_TRUE(ParallelFor(cancelled, 5, [&](size_t) {
                runs++;
                return base::Error();
              }).Is(base::ErrCanceled));
  EXPECT_EQ(runs, 0);

  // Ended while running: jobs already done stay done, no more start.
  base::Context ctx = base::Context::Background().WithCancel();
  std::vector<size_t> ran;
  base::Error err = ParallelFor(ctx, 10,
                                [&](size_t i) {
                                  ran.push_back(i);
                                  if (i == 1) ctx.Cancel();
                                  return base::Error();
                                },
                                {.workers = 1});
  EXPECT_TRUE(err.Is(base::ErrCanceled));
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));

  testkit::FakeClock clock;
  base::Context timed = base::Context::Background().WithClock(clock).WithTimeout(1min);
  err = ParallelFor(timed, 10,
                    [&](size_t) {
                      clock.Advance(30s);
                      return base::Error();
                    },
                    {.workers = 1});
  EXPECT_TRUE(err.Is(base::ErrDeadlineExceeded));
}

}  // namespace
}  // namespace base
