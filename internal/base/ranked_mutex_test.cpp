#include "base/ranked_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/blocking.h"
#include "base/file.h"

namespace base {
namespace {

using Blocking = RankedMutex::Blocking;

TEST(RankedMutexTest, TakesLocksInRankAndAgainAfterRelease) {
  RankedMutex low(1, "low"), mid(2, "mid"), high(3, "high", Blocking::kDisallowed);
  {
    std::lock_guard a(low);
    std::scoped_lock b(mid, high);  // std::lock may take and give back in any order
  }
  {
    std::unique_lock c(low);
    std::lock_guard d(mid);
    c.unlock();  // released out of order
    std::lock_guard e(high);
  }
  EXPECT_TRUE(low.try_lock());
  low.unlock();
  {
    std::lock_guard g(high);
    ASSERT_TRUE(mid.try_lock());  // a try never waits: no order to keep
    mid.unlock();
  }
  // Another thread's locks are its own.
  std::lock_guard f(high);
  std::thread([&] { std::lock_guard g(low); }).join();
}

TEST(RankedMutexTest, BlockingIsAllowedOutsideADisallowingLock) {
  RankedMutex plain(1, "plain"), strict(2, "strict", Blocking::kDisallowed);
  {
    std::lock_guard lock(plain);
    EXPECT_TRUE(Exists("/"));
  }
  { std::lock_guard lock(strict); }
  EXPECT_TRUE(Exists("/"));
  {
    ScopedDisallowBlocking outer("outer");
    { ScopedDisallowBlocking inner("inner"); }
  }
  EXPECT_TRUE(Exists("/"));
}

#ifndef NDEBUG
TEST(RankedMutexDeathTest, AnInversionAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex low(1, "low"), high(2, "high"), same(2, "same");
  EXPECT_DEATH(
      {
        std::lock_guard a(high);
        std::lock_guard b(low);
      },
      "lock out of order: taking low \\(rank 1\\) while holding high \\(rank 2\\)");
  EXPECT_DEATH(
      {
        std::lock_guard a(high);
        std::lock_guard b(same);
      },
      "taking same \\(rank 2\\) while holding high");
}

TEST(RankedMutexDeathTest, TakingAHeldLockAgainAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex mu(1, "mu");
  EXPECT_DEATH(
      {
        std::lock_guard a(mu);
        std::lock_guard b(mu);
      },
      "lock re-entered: taking mu");
  EXPECT_DEATH(
      {
        std::lock_guard a(mu);
        (void)mu.try_lock();
      },
      "lock re-entered: taking mu");
}

TEST(RankedMutexDeathTest, FileWorkUnderADisallowingLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex mu(1, "mu", Blocking::kDisallowed);
  EXPECT_DEATH(
      {
        std::lock_guard a(mu);
        (void)ReadFile("/etc/hostname");
      },
      "ReadFile while holding mu");
  EXPECT_DEATH(
      {
        std::lock_guard a(mu);
        IGNORE_ERROR(WriteFileAtomic("/nonexistent/x", "x"));
      },
      "WriteFileAtomic while holding mu");
  EXPECT_DEATH(
      {
        ScopedDisallowBlocking outer("drawing");
        { ScopedDisallowBlocking inner("inner"); }
        (void)Exists("/");
      },
      "Exists while holding drawing");
}
#endif

}  // namespace
}  // namespace base
