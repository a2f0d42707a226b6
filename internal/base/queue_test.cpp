#include "base/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace base {
namespace {

TEST(BoundedQueue, KeepsOrderAndNeverWaitsToTake) {
  BoundedQueue<int> q(2);
  EXPECT_FALSE(q.TryTake().has_value());
  EXPECT_TRUE(q.Put(Context::Background(), 1));
  EXPECT_TRUE(q.TryPut(2));
  EXPECT_FALSE(q.TryPut(3));
  EXPECT_EQ(q.TryTake(), 1);
  EXPECT_EQ(q.TryTake(), 2);
  EXPECT_FALSE(q.TryTake().has_value());
}

TEST(BoundedQueue, PutWaitsWhileFullAndLosesNothing) {
  BoundedQueue<int> q(16);
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(q.Put(Context::Background(), i));
  });
  std::vector<int> got;
  while (got.size() < 40) {
    if (auto v = q.TryTake()) {
      got.push_back(*v);
    } else {
      std::this_thread::yield();
    }
    EXPECT_LE(q.size(), 16u);
  }
  producer.join();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], i);
}

TEST(BoundedQueue, EndingTheContextWakesAWaitingPut) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.TryPut(0));
  Context ctx = Context::Background().WithCancel();
  std::thread producer([&] { EXPECT_FALSE(q.Put(ctx, 1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ctx.Cancel();
  producer.join();
  EXPECT_FALSE(q.Put(ctx, 2));  // ended before: never waits
  EXPECT_EQ(q.TryTake(), 0);
  EXPECT_FALSE(q.TryTake().has_value());
}

}  // namespace
}  // namespace base
