#include "base/priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

struct Priority {
  int nice = 0;
  long io = 0;  // class << 13 | level
};

Priority Mine() {
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  errno = 0;
  return Priority{::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)),
                  ::syscall(SYS_ioprio_get, 1, tid)};
}

TEST(PriorityTest, LowersOnlyTheThreadAndWhatItStarts) {
  const Priority before = Mine();
  Priority lowered, child;
  std::thread([&] {
    ASSERT_TRUE(base::LowerThreadPriority().ok());
    lowered = Mine();
    std::thread([&] { child = Mine(); }).join();
  }).join();
  EXPECT_EQ(lowered.nice, 19);
  EXPECT_EQ(lowered.io >> 13, 3);  // the idle class
  EXPECT_EQ(child.nice, 19);
  EXPECT_EQ(child.io >> 13, 3);
  const Priority after = Mine();  // this thread is untouched
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_EQ(after.io, before.io);
}

}  // namespace
