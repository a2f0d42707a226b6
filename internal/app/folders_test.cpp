#include "app/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "app/folders_internal.h"
#include "base/file.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

class FoldersTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& rel) const { return tmp_.Join(rel); }
  void Put(const std::string& rel, std::string_view data = "x") const { tmp_.Put(rel, data); }
  void Dir(const std::string& rel) const { ASSERT_TRUE(base::MakeDirs(Path(rel)).ok()); }
  void SetTime(const std::string& rel, int64_t sec, long nsec) const {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  struct stat StatOf(const std::string& rel) const {
    struct stat st = {};
    EXPECT_EQ(::lstat(Path(rel).c_str(), &st), 0) << rel;
    return st;
  }
  std::string Read(const std::string& rel) const { return base::ReadStateFile(Path(rel)); }

  // A world with what a copy keeps and what it leaves out.
  void MakeWorld(const std::string& rel, bool specials = true) const {
    Put(rel + "/level.dat", "level");
    Put(rel + "/region/r.0.0.mca", std::string(200000, 'r'));
    Put(rel + "/data/deep/more/raids.dat", "raids");
    Dir(rel + "/empty");
    if (specials) {
      ASSERT_EQ(::symlink("level.dat", Path(rel + "/link").c_str()), 0);
      ASSERT_EQ(::mkfifo(Path(rel + "/pipe").c_str(), 0644), 0);
    }
    SetTime(rel + "/level.dat", 1'700'000'000, 123'456'789);
    SetTime(rel + "/region/r.0.0.mca", 1'600'000'000, 5);
  }
  // That `rel` holds what MakeWorld made, without the link and the pipe.
  void ExpectCopiedWorld(const std::string& rel) const {
    // Times first: reading the files below moves their access time on.
    struct stat level = StatOf(rel + "/level.dat");
    EXPECT_EQ(level.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(level.st_mtim.tv_nsec, 123'456'789);
    EXPECT_EQ(level.st_atim.tv_sec, 1'700'000'000);
    EXPECT_EQ(StatOf(rel + "/region/r.0.0.mca").st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(Read(rel + "/level.dat"), "level");
    EXPECT_EQ(Read(rel + "/region/r.0.0.mca"), std::string(200000, 'r'));
    EXPECT_EQ(Read(rel + "/data/deep/more/raids.dat"), "raids");
    EXPECT_TRUE(S_ISDIR(StatOf(rel + "/empty").st_mode));
    EXPECT_EQ(StatOf(rel + "/empty").st_mode & 07777, 0755u);
    EXPECT_FALSE(base::Exists(Path(rel + "/link")));
    EXPECT_FALSE(base::Exists(Path(rel + "/pipe")));
  }

  testkit::TempDir tmp_;
};

TEST_F(FoldersTest, FreeFolderCleansTheName) {
  struct Case {
    std::string name, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Castle", "Castle"},
           {"", "World"},
           {".", "World"},
           {"..", "World"},
           {" \t\n ", "World"},
           {"  . ", "World"},
           {" a/b:c ", "a_b_c"},
           {"1/2\\3:4*5?6\"7<8>9|0", "1_2_3_4_5_6_7_8_9_0"},
           {std::string("x\x01y\x1fz\x7f", 6), std::string("x_y_z\x7f", 6)},
           {"\xc2\xa0"
            "Caf\xc3\xa9"
            "\xe2\x80\x83",
            "Caf\xc3\xa9"},  // Unicode blanks trimmed
           {"...", "..."},
       }) {
    auto got = freeFolder(tmp_.path(), c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << base::Quote(c.name);
  }
}

TEST_F(FoldersTest, FreeFolderCountsOnPastTakenNames) {
  Dir("Castle");
  Put("Castle (2)");
  EXPECT_EQ(freeFolder(tmp_.path(), "Castle").value(), "Castle (3)");
  // A dangling link takes its name too.
  ASSERT_EQ(::symlink("nowhere", Path("World").c_str()), 0);
  EXPECT_EQ(freeFolder(tmp_.path(), "..").value(), "World (2)");
  // Gives up after a thousand names instead of counting for ever.
  Put("W");
  for (int i = 2; i <= 1000; i++) Put("W (" + std::to_string(i) + ")");
  auto got = freeFolder(tmp_.path(), "W");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("no free folder name"), std::string::npos);
  Put("W2");
  EXPECT_EQ(freeFolder(tmp_.path(), "W2").value(), "W2 (2)");
}

TEST_F(FoldersTest, CopyTreeKeepsFilesFoldersAndTimesOnly) {
  MakeWorld("src");
  mode_t old = ::umask(022);
  base::Error err = copyTree(Path("src"), Path("a/b/dst"));
  ::umask(old);
  ASSERT_TRUE(err.ok()) << err.text();
  ExpectCopiedWorld("a/b/dst");
  EXPECT_EQ(StatOf("a/b/dst/level.dat").st_mode & 07777, 0644u);
  EXPECT_EQ(Read("src/level.dat"), "level");  // the source is left as it was
  EXPECT_TRUE(base::Exists(Path("src/link")));

  // Into itself would never end.
  err = copyTree(Path("src"), Path("src/inner/copy"));
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(base::Exists(Path("src/inner")));
  EXPECT_FALSE(copyTree(Path("nope"), Path("dst2")).ok());
}

base::Error Exdev(const std::string& from, const std::string& to) {
  return base::Error::FromErrno("rename " + from + " " + to, EXDEV);
}

TEST_F(FoldersTest, MoveDirRefusesATargetThatIsThere) {
  MakeWorld("src");
  for (const char* there : {"dst", "file", "dangling"}) {
    if (std::string(there) == "dst") {
      Dir("dst/sub");
    } else if (std::string(there) == "file") {
      Put("file");
    } else {
      ASSERT_EQ(::symlink("nowhere", Path(there).c_str()), 0);
    }
    base::Error err = moveDir(Path("src"), Path(there));
    ASSERT_FALSE(err.ok()) << there;
    EXPECT_EQ(err.text(), Path(there) + " is there already");
    EXPECT_EQ(Read("src/level.dat"), "level");
  }
  // Also when the target turns up between the look and the rename.
  internal::ScopedFolderOpsForTesting ops([](const std::string& from, const std::string& to) {
    return base::Error::FromErrno("rename " + from + " " + to, EEXIST);
  });
  EXPECT_EQ(moveDir(Path("src"), Path("late")).text(), Path("late") + " is there already");
  EXPECT_EQ(Read("src/level.dat"), "level");
}

TEST_F(FoldersTest, MoveDirNeverRenamesOntoAnEmptyFolderThatTurnedUp) {
  // A plain rename would replace an empty folder made after the look.
  MakeWorld("src");
  internal::ScopedFolderOpsForTesting ops([](const std::string& from, const std::string& to) {
    EXPECT_EQ(::mkdir(to.c_str(), 0755), 0);
    return base::RenameNoReplace(from, to);
  });
  EXPECT_EQ(moveDir(Path("src"), Path("late")).text(), Path("late") + " is there already");
  EXPECT_EQ(Read("src/level.dat"), "level");
  EXPECT_TRUE(base::ReadDir(Path("late"))->empty());
}

TEST_F(FoldersTest, MoveDirRenamesWithinOneFileSystem) {
  MakeWorld("src");
  ASSERT_TRUE(moveDir(Path("src"), Path("dst")).ok());
  EXPECT_FALSE(base::Exists(Path("src")));
  EXPECT_TRUE(base::Exists(Path("dst/link")));  // a rename keeps everything
  EXPECT_TRUE(moveDir(Path("gone"), Path("dst2")).IsNotExist());
  EXPECT_FALSE(base::Exists(Path("dst2")));
}

TEST_F(FoldersTest, MoveDirCopiesAcrossFileSystemsThenRemovesTheSource) {
  MakeWorld("src", /*specials=*/false);
  internal::ScopedFolderOpsForTesting ops(Exdev);
  base::Error err = moveDir(Path("src"), Path("new/parent/dst"));
  ASSERT_TRUE(err.ok()) << err.text();
  ExpectCopiedWorld("new/parent/dst");
  EXPECT_FALSE(base::Exists(Path("src")));
}

TEST_F(FoldersTest, MoveDirAcrossFileSystemsRefusesWhatACopyWouldLose) {
  // Removing the source after the copy would lose these.
  internal::ScopedFolderOpsForTesting ops(Exdev);
  for (const char* kind : {"link", "pipe"}) {
    SCOPED_TRACE(kind);
    MakeWorld("src", /*specials=*/false);
    Put("src/region/zz.mca", "late");  // after the odd entry in the walk
    if (std::string(kind) == "link") {
      ASSERT_EQ(::symlink("../level.dat", Path("src/region/r.link").c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(Path("src/region/r.pipe").c_str(), 0644), 0);
    }
    base::Error err = moveDir(Path("src"), Path("dst"));
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.text().find(std::string("is a ") + kind), std::string::npos) << err.text();
    EXPECT_FALSE(base::Exists(Path("dst")));
    EXPECT_EQ(Read("src/level.dat"), "level");
    EXPECT_EQ(Read("src/region/zz.mca"), "late");
    EXPECT_EQ(Read("src/region/r.0.0.mca"), std::string(200000, 'r'));
    EXPECT_TRUE(base::Lstat(Path(std::string("src/region/r.") + kind)).has_value());
    ASSERT_TRUE(base::RemoveAll(Path("src")).ok());
  }
  // A plain tree copy still leaves them out.
  MakeWorld("src");
  EXPECT_TRUE(copyTree(Path("src"), Path("copy")).ok());
  ExpectCopiedWorld("copy");
}

TEST_F(FoldersTest, MoveDirReturnsTheRenameErrorWhenTheSourceWentAway) {
  MakeWorld("src");
  internal::ScopedFolderOpsForTesting ops([&](const std::string& from, const std::string& to) {
    EXPECT_TRUE(base::RemoveAll(from).ok());
    return Exdev(from, to);
  });
  base::Error err = moveDir(Path("src"), Path("dst"));
  EXPECT_EQ(err.Errno(), EXDEV);
  EXPECT_FALSE(base::Exists(Path("dst")));
}

TEST_F(FoldersTest, MoveDirFailingHalfWayLeavesNothingAtTheTarget) {
  MakeWorld("src");
  std::atomic<int> copied = 0;
  internal::ScopedFolderOpsForTesting ops(
      Exdev, [&](const std::string& from, const std::string& to) -> base::Error {
        if (++copied == 2) return base::Error::FromErrno("write " + to, ENOSPC);
        return base::CopyFile(from, to, 0666, true);
      });
  base::Error err = moveDir(Path("src"), Path("dst"));
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.IsNoSpace()) << err.text();
  EXPECT_EQ(copied, 2);
  EXPECT_FALSE(base::Exists(Path("dst")));
  // The source is whole.
  EXPECT_EQ(Read("src/level.dat"), "level");
  EXPECT_EQ(Read("src/region/r.0.0.mca"), std::string(200000, 'r'));
  EXPECT_EQ(Read("src/data/deep/more/raids.dat"), "raids");
  EXPECT_TRUE(base::Exists(Path("src/link")));
  EXPECT_TRUE(base::Exists(Path("src/pipe")));

  // Moving into itself copies nothing and removes nothing.
  internal::ScopedFolderOpsForTesting inner([](const std::string& from, const std::string& to) {
    return base::Error::FromErrno("rename " + from + " " + to, EINVAL);
  });
  EXPECT_FALSE(moveDir(Path("src"), Path("src/data/inside")).ok());
  EXPECT_FALSE(base::Exists(Path("src/data/inside")));
  EXPECT_EQ(Read("src/level.dat"), "level");
}

TEST_F(FoldersTest, MoveDirToAnotherRealFileSystem) {
  struct stat shm = {}, here = {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  char name[] = "/dev/shm/veltrin-move-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  std::string other = name;
  MakeWorld("src", /*specials=*/false);
  base::Error err = moveDir(Path("src"), other + "/dst");
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(base::ReadStateFile(other + "/dst/level.dat"), "level");
  EXPECT_EQ(base::Stat(other + "/dst/level.dat")->mtime_ns, 1'700'000'000'123'456'789);
  EXPECT_FALSE(base::Exists(Path("src")));
  EXPECT_TRUE(base::RemoveAll(other).ok());
}

TEST_F(FoldersTest, FindPrismWhereEachPlatformInstallsIt) {
  const internal::PrismPlaces& mac = internal::PrismPlacesFor("darwin");
  ASSERT_EQ(mac.paths.size(), 2u);
  EXPECT_EQ(mac.paths[0], "/Applications/Prism Launcher.app/Contents/MacOS/prismlauncher");
  EXPECT_EQ(mac.paths[1], "Applications/Prism Launcher.app/Contents/MacOS/prismlauncher");

  // The user's own Applications folder; a folder of that name is no program.
  std::string home = Path("home");
  std::string app = "home/Applications/Prism Launcher.app/Contents/MacOS/prismlauncher";
  internal::PrismPlaces user{{mac.paths[1]}, false, false};
  EXPECT_TRUE(internal::findPrismIn(user, home, "").empty());
  Dir(app);
  EXPECT_TRUE(internal::findPrismIn(user, home, "").empty());
  ASSERT_TRUE(base::RemoveAll(Path(app)).ok());
  Put(app);
  EXPECT_EQ(internal::findPrismIn(user, home, ""), std::vector<std::string>{Path(app)});
  EXPECT_TRUE(internal::findPrismIn(user, "", "").empty());

  // Linux: PATH first, absolute entries only, executable regular files only.
  const internal::PrismPlaces& linux = internal::PrismPlacesFor("linux");
  EXPECT_TRUE(linux.search_path);
  Put("plain/prismlauncher");  // not executable
  Dir("folder/prismlauncher");
  Put("exe/prismlauncher");
  ASSERT_EQ(::chmod(Path("exe/prismlauncher").c_str(), 0755), 0);
  std::string flatpak = "home/.local/share/flatpak/exports/bin/org.prismlauncher.PrismLauncher";
  Put(flatpak);
  ASSERT_EQ(::chmod(Path(flatpak).c_str(), 0755), 0);
  std::string path_env = "::exe:" + Path("plain") + ":" + Path("folder") + ":" + Path("exe");
  EXPECT_EQ(internal::findPrismIn(linux, home, path_env),
            std::vector<std::string>{Path("exe/prismlauncher")});
  EXPECT_EQ(internal::findPrismIn(linux, home, Path("plain")),
            std::vector<std::string>{Path(flatpak)});
  ASSERT_EQ(::chmod(Path(flatpak).c_str(), 0644), 0);  // no execute bit: not even for root
  EXPECT_TRUE(internal::findPrismIn(linux, home, "").empty());
}

}  // namespace
}  // namespace app
