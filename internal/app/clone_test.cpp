#include "app/clone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/clone_internal.h"
#include "base/fd.h"
#include "base/file.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

// Every entry below `root` as "rel" -> "f:<bytes>", "d" or "other".
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  IGNORE_ERROR(base::Walk(root, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_dir()) {
      out[rel] = "d";
    } else if (info.is_regular()) {
      out[rel] = "f:" + base::ReadFile(base::JoinPath(root, rel)).value_or("?");
    } else {
      out[rel] = "other";
    }
    return base::WalkStep::kContinue;
  }));
  return out;
}

// Whether anything in `dir` is a working folder of a clone.
bool PartLeft(const std::string& dir) {
  auto entries = base::ReadDir(dir);
  if (!entries) return false;
  for (const base::FileInfo& e : *entries)
    if (e.name.starts_with(".veltrin-part-")) return true;
  return false;
}

struct timespec Mtime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

class CloneTest : public ::testing::Test {
 protected:
  CloneTest() {
    ::umask(022);
    dir.Put("w/level.dat", "level");
    dir.Put("w/region/r.0.0.mca", std::string(100000, 'r'));
    dir.Put("w/session.lock", "top lock");
    dir.Put("w/data/session.lock", "nested lock");
    dir.Put("w/DistantHorizons.sqlite", "dh");
    dir.Put("w/data/DistantHorizons.sqlite-wal", "dh wal");
    dir.Put("w/data/map_0.dat", "map");
    // Odd times, to the nanosecond, and an odd mode.
    const struct timespec t[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    EXPECT_EQ(::utimensat(AT_FDCWD, Src("region/r.0.0.mca").c_str(), t, 0), 0);
    EXPECT_EQ(::chmod(Src("level.dat").c_str(), 0600), 0);
    EXPECT_EQ(::symlink("level.dat", Src("link").c_str()), 0);
    EXPECT_EQ(::symlink("/etc", Src("data/out").c_str()), 0);
    EXPECT_EQ(::mkfifo(Src("pipe").c_str(), 0644), 0);
    // A socket path must fit sockaddr_un; a long temporary folder skips it.
    const std::string sock = Src("sock");
    struct sockaddr_un addr {};
    if (sock.size() < sizeof addr.sun_path) {
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, sock.c_str());
      fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
  }
  ~CloneTest() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Src(const std::string& rel) { return dir.Join("w/" + rel); }

  testkit::TempDir dir;
  int fd_ = -1;
};

TEST_F(CloneTest, CopiesTheWorldAndLeavesOutWhatIsNoWorld) {
  for (bool noClone : {false, true}) {
    SCOPED_TRACE(noClone ? "clone refused" : "clone tried");
    internal::ScopedCloneHooksForTesting hooks({.noClone = noClone});
    const std::string to = dir.Join(noClone ? "copy-b" : "copy-a");
    ASSERT_TRUE(cloneWorld(dir.Join("w"), to).ok());
    // Read before anything reads the copy: a read moves the access time on
    // (relatime, as the access time is not after the modification time).
    struct stat st {};
    ASSERT_EQ(::stat(base::JoinPath(to, "level.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::map<std::string, std::string> want = {
        {"data", "d"},
        {"data/map_0.dat", "f:map"},
        {"data/session.lock", "f:nested lock"},
        {"level.dat", "f:level"},
        {"region", "d"},
        {"region/r.0.0.mca", "f:" + std::string(100000, 'r')},
    };
    EXPECT_EQ(Tree(to), want);
    const struct timespec t = Mtime(base::JoinPath(to, "region/r.0.0.mca"));
    EXPECT_EQ(t.tv_sec, 1700000000);
    EXPECT_EQ(t.tv_nsec, 123456789);
    ASSERT_EQ(::stat(base::JoinPath(to, "region").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(PartLeft(dir.path()));
  }
}

TEST_F(CloneTest, NeverReplacesATarget) {
  // There before the clone, and made while it runs.
  dir.Put("there/keep.txt", "mine");
  base::Error err = cloneWorld(dir.Join("w"), dir.Join("there"));
  EXPECT_TRUE(err.IsExist()) << err.text();
  EXPECT_EQ(Tree(dir.Join("there")), (std::map<std::string, std::string>{{"keep.txt", "f:mine"}}));

  const std::string late = dir.Join("late");
  internal::ScopedCloneHooksForTesting hooks(
      {.beforeOpen = [&](const std::string&) { IGNORE_ERROR(base::MakeDirs(late)); }});
  err = cloneWorld(dir.Join("w"), late);
  EXPECT_TRUE(err.IsExist()) << err.text();
  EXPECT_TRUE(Tree(late).empty());
  EXPECT_FALSE(PartLeft(dir.path()));
}

TEST_F(CloneTest, AFileSwappedMidWalkIsNotRead) {
  // A pipe put where the walk saw a file: opening it must neither hang nor
  // copy it; the clone fails whole.
  internal::ScopedCloneHooksForTesting hooks({.beforeOpen = [&](const std::string& rel) {
    if (rel != "data/map_0.dat") return;
    IGNORE_ERROR(base::RemoveAll(Src(rel)));
    EXPECT_EQ(::mkfifo(Src(rel).c_str(), 0644), 0);
  }});
  base::Error err = cloneWorld(dir.Join("w"), dir.Join("copy"));
  EXPECT_TRUE(err.Is(base::ErrNotAsScanned)) << err.text();
  EXPECT_FALSE(base::Exists(dir.Join("copy")));
  EXPECT_FALSE(PartLeft(dir.path()));
}

TEST_F(CloneTest, OneFile) {
  // Not through a final link; a pipe is refused without hanging.
  EXPECT_FALSE(cloneFile(Src("link"), dir.Join("a")).ok());
  EXPECT_FALSE(base::Exists(dir.Join("a")));
  EXPECT_FALSE(copyFile(Src("pipe"), dir.Join("b")).ok());
  ASSERT_TRUE(cloneFile(Src("region/r.0.0.mca"), dir.Join("c")).ok());
  EXPECT_EQ(Mtime(dir.Join("c")).tv_nsec, 123456789);
  // A copy over an existing file replaces its bytes.
  dir.Put("d", std::string(200000, 'x'));
  ASSERT_TRUE(copyFile(Src("level.dat"), dir.Join("d")).ok());
  EXPECT_EQ(base::ReadFile(dir.Join("d")).value_or(""), "level");
  EXPECT_FALSE(copyFile(Src("level.dat"), dir.Join("no/such/folder")).ok());
}

TEST(DropPartFolders, OnlyFoldersUnderConstructionGo) {
  testkit::TempDir tmp;
  const std::string saves = tmp.Join("saves");
  tmp.Put("saves/.veltrin-part-1/region/r.0.0.mca", "half");
  tmp.Put("saves/.veltrin-part-2/level.dat", "half");
  tmp.Put("saves/World/level.dat", "whole");
  tmp.Put("saves/.veltrin-part-file", "a file of that name");
  tmp.Put("saves/.hidden/level.dat", "the player's");
  std::vector<std::string> dropped = dropPartFolders(saves);
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{".veltrin-part-1", ".veltrin-part-2"}));
  EXPECT_FALSE(base::Exists(saves + "/.veltrin-part-1"));
  EXPECT_TRUE(base::Exists(saves + "/World/level.dat"));
  EXPECT_TRUE(base::Exists(saves + "/.veltrin-part-file"));
  EXPECT_TRUE(base::Exists(saves + "/.hidden/level.dat"));
  EXPECT_TRUE(dropPartFolders(tmp.Join("missing")).empty());
}

}  // namespace
}  // namespace app
