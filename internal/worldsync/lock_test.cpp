#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"
#include "testing/temp_dir.h"
#include "worldsync/lock_internal.h"
#include "worldsync/state_internal.h"

namespace worldsync {
namespace {

TEST(LockTest, SecondLockIsBusyInThisProcessAndAnother) {
  testkit::TempDir tmp;
  const std::string dir = tmp.Join("worlds");  // made by the lock
  auto first = lockWorld(dir, "own-1");
  ASSERT_TRUE(first) << first.error().text();
  auto info = base::Stat(dir + "/own-1.lock");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0600u);

  auto second = lockWorld(dir, "own-1");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrBusy));
  EXPECT_EQ(second.error().text(), "worldsync: this world is already being saved or fetched");
  EXPECT_TRUE(lockWorld(dir, "own-2"));  // other worlds are free

  pid_t child = ::fork();
  if (child == 0) {
    auto theirs = lockWorld(dir, "own-1");
    ::_exit(!theirs && theirs.error().Is(ErrBusy) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";

  first->Unlock();
  EXPECT_TRUE(lockWorld(dir, "own-1"));
  EXPECT_TRUE(base::Exists(dir + "/own-1.lock"));  // the file stays
}

TEST(LockTest, OtherFailuresAreNotBusy) {
  testkit::TempDir tmp;
  auto bad_id = lockWorld(tmp.path(), "../x");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().text(), "world id may only hold letters, digits, - and _");
  EXPECT_FALSE(base::Exists(tmp.Join("x.lock")));

  tmp.Put("not-a-folder", "");
  auto no_dir = lockWorld(tmp.Join("not-a-folder"), "own-1");
  ASSERT_FALSE(no_dir);
  EXPECT_FALSE(no_dir.error().Is(ErrBusy)) << no_dir.error().text();
}

TEST(AtTest, VersionOfTheStateWithoutTheLock) {
  testkit::TempDir tmp;
  EXPECT_EQ(At(tmp.path(), "own-1"), 0);
  state s;
  s.World = "own-1";
  s.Seq = 7;
  ASSERT_TRUE(s.save(tmp.path()).ok());
  auto held = lockWorld(tmp.path(), "own-1");
  ASSERT_TRUE(held);
  EXPECT_EQ(At(tmp.path(), "own-1"), 7);
  EXPECT_EQ(At(tmp.path(), "own 1"), 0);
  EXPECT_EQ(At(tmp.path(), ""), 0);
}

}  // namespace
}  // namespace worldsync
