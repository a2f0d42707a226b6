#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace base {
namespace {

class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  void Put(const std::string& rel, std::string_view data) {
    ASSERT_TRUE(WriteFileStraight(Path(rel), data).ok());
  }
  // The names in the test's folder, to see that no temporary file is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    auto entries = ReadDir(dir_);
    EXPECT_TRUE(entries);
    for (const FileInfo& info : *entries) out.push_back(info.name);
    return out;
  }
  static struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  testkit::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// Restores the umask when it leaves scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PathTest, CleanPathCollapsesDotsAndSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      // trailing slashes
      {"abc/", "abc"},
      {"a/b/c/", "a/b/c"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      // doubled slashes
      {"a//b", "a/b"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      // dot elements
      {"a/./b", "a/b"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      // dot-dot elements
      {"a/../b", "b"},
      {"../a", "../a"},
      {"/../a", "/a"},
      {"a/b/../../..", ".."},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      // combinations
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      // names that merely start with dots are names
      {"a/.b/..c/...", "a/.b/..c/..."},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(CleanPath(in), want) << "CleanPath(\"" << in << "\")";
}

TEST(PathTest, BaseDirJoin) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // path, BaseName, DirName
      {"", ".", "."},          {".", ".", "."},    {"/", "/", "/"},      {"////", "/", "/"},
      {"a", "a", "."},         {"a/b", "b", "a"},  {"a/b/", "b", "a/b"}, {"/a", "a", "/"},
      {"/a/b//", "b", "/a/b"}, {"a//b", "b", "a"}, {"a/../b", "b", "."},
  };
  for (const auto& [in, base, dir] : cases) {
    EXPECT_EQ(BaseName(in), base) << "BaseName(\"" << in << "\")";
    EXPECT_EQ(DirName(in), dir) << "DirName(\"" << in << "\")";
  }
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "/b/"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
  EXPECT_EQ(JoinPath("/a", "../../b"), "/b");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_TRUE(IsAbsPath("/x"));
  EXPECT_FALSE(IsAbsPath("x/y"));
  EXPECT_FALSE(IsAbsPath(""));
}

TEST_F(FileTest, AtomicWriteSetsModeWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    ScopedUmask scoped(mask);
    for (mode_t mode : {kPrivateFile, kSharedFile}) {
      std::string path = Path("state.json");
      ASSERT_TRUE(WriteFileAtomic(path, "{}", mode).ok());
      EXPECT_EQ(StatOf(path).st_mode & 07777, mode) << "umask " << mask;
      EXPECT_EQ(ReadFile(path).value(), "{}");
      EXPECT_EQ(Names(), std::vector<std::string>{"state.json"});
    }
  }
}

TEST_F(FileTest, FailedAtomicWriteKeepsTheOldFile) {
  std::string path = Path("settings.json");
  ASSERT_TRUE(WriteFileAtomic(path, "old").ok());

  {
    // The write runs out of room halfway: file size limits bind root too.
    struct sigaction ignore = {}, old_action = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Error err = WriteFileAtomic(path, std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Errno(), EFBIG);
    EXPECT_EQ(err.text().rfind("write " + path + ".tmp-", 0), 0u) << err.text();
    EXPECT_EQ(ReadFile(path).value(), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
  }

  {
    // Something else sits at a named temporary path: it is left alone, and
    // the writer that names no temporary file does not mind it.
    ASSERT_TRUE(MakeDirs(path + ".tmp/inner").ok());
    Error err = WriteFileAtomicVia(path, path + ".tmp", "new");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text().rfind("open " + path + ".tmp: ", 0), 0u) << err.text();
    EXPECT_EQ(ReadFile(path).value(), "old");
    EXPECT_TRUE(Exists(path + ".tmp/inner"));
    ASSERT_TRUE(WriteFileAtomic(path, "new").ok());
    EXPECT_EQ(ReadFile(path).value(), "new");
    EXPECT_TRUE(Exists(path + ".tmp/inner"));
  }

  Error err = WriteFileAtomic(Path("missing/x.json"), "new");
  EXPECT_TRUE(err.IsNotExist()) << err.text();
}

TEST_F(FileTest, AtomicWriteViaANamedTemporaryFile) {
  std::string path = Path("w1.state");
  Put("w1.state.tmp", std::string(100, 's'));  // a stale one, of another mode
  ASSERT_EQ(::chmod(Path("w1.state.tmp").c_str(), 0666), 0);
  ASSERT_TRUE(WriteFileAtomicVia(path, path + ".tmp", "state", kPrivateFile).ok());
  EXPECT_EQ(ReadFile(path).value(), "state");
  EXPECT_EQ(StatOf(path).st_mode & 07777, kPrivateFile);
  EXPECT_EQ(Names(), std::vector<std::string>{"w1.state"});

  // Written in pieces as they are made; a failing writer leaves the old
  // content and no temporary file.
  ASSERT_TRUE(WriteFileAtomicVia(path, path + ".tmp", [](Writer& out) -> Error {
                for (const char* piece : {"st", "re", "amed"}) RETURN_IF_ERROR(out.Write(piece));
                return Error{};
              }).ok());
  EXPECT_EQ(ReadFile(path).value(), "streamed");
  Error err = WriteFileAtomicVia(path, path + ".tmp", [](Writer& out) -> Error {
    RETURN_IF_ERROR(out.Write("half"));
    return Error::New("ran out");
  });
  EXPECT_EQ(err.text(), "ran out");
  EXPECT_EQ(ReadFile(path).value(), "streamed");
  EXPECT_EQ(Names(), std::vector<std::string>{"w1.state"});
}

// Two writers of one path each go through a file of their own: a reader
// sees one whole content or the other, never a mix or a cut.
TEST_F(FileTest, ConcurrentAtomicWritersNeverTearTheFile) {
  const std::string path = Path("sent.json");
  const std::string a(100'000, 'a'), b(3'000, 'b');
  ASSERT_TRUE(WriteFileAtomic(path, a).ok());
  std::atomic<bool> stop = false;
  std::atomic<int> failed = 0;
  auto writer = [&](const std::string& data) {
    while (!stop) {
      if (!WriteFileAtomic(path, data).ok()) ++failed;
    }
  };
  std::thread one(writer, a), two(writer, b);
  int torn = 0;
  for (int i = 0; i < 300; ++i) {
    auto got = ReadFile(path);
    if (!got || (*got != a && *got != b)) ++torn;
  }
  stop = true;
  one.join();
  two.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"sent.json"});
}

TEST_F(FileTest, WriteIfChangedLeavesAnEqualFileAlone) {
  std::string path = Path("status.json");
  ASSERT_EQ(WriteFileIfChanged(path, "one"), true);
  ASSERT_TRUE(SetMtime(path, 1'000'000).ok());
  struct stat before = StatOf(path);
  // Held open, the first file keeps its inode number from being reused.
  int old_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);

  EXPECT_EQ(WriteFileIfChanged(path, "one"), false);
  struct stat same = StatOf(path);
  EXPECT_EQ(same.st_ino, before.st_ino);
  EXPECT_EQ(same.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // Longer, shorter and same-length-but-different content are all changes.
  for (const char* data : {"one plus", "on", "two"}) {
    EXPECT_EQ(WriteFileIfChanged(path, data), true) << data;
    EXPECT_EQ(ReadFile(path).value(), data);
  }
  // A change replaces the file; the old one was never written in place.
  EXPECT_NE(StatOf(path).st_ino, before.st_ino);
  char buf[8] = {};
  EXPECT_EQ(pread(old_fd, buf, sizeof buf, 0), 3);
  EXPECT_STREQ(buf, "one");
  close(old_fd);
}

TEST_F(FileTest, StraightWriteRewritesInPlace) {
  std::string path = Path("instance.cfg");
  {
    ScopedUmask scoped(077);
    ASSERT_TRUE(WriteFileStraight(path, "a long first content", kSharedFile).ok());
  }
  EXPECT_EQ(StatOf(path).st_mode & 07777, kSharedFile);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ino_t ino = StatOf(path).st_ino;

  ASSERT_TRUE(WriteFileStraight(path, "short", kPrivateFile).ok());
  EXPECT_EQ(ReadFile(path).value(), "short");
  EXPECT_EQ(StatOf(path).st_ino, ino);
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);  // an existing file keeps its mode
}

TEST_F(FileTest, ReadFileLimits) {
  Put("f", "12345");
  EXPECT_EQ(ReadFile(Path("f"), 5).value(), "12345");
  auto over = ReadFile(Path("f"), 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "read " + Path("f") + ": too long: more than 4 bytes");

  auto missing = ReadFile(Path("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotExist());
  EXPECT_EQ(missing.error().text(), "open " + Path("nope") + ": No such file or directory");
  EXPECT_FALSE(ReadFile(dir_).has_value());  // a folder

  EXPECT_EQ(ReadStateFile(Path("f")), "12345");
  EXPECT_EQ(ReadStateFile(Path("nope")), "");
  EXPECT_EQ(ReadStateFile(Path("f"), 2), "");
}

TEST_F(FileTest, MakeDirsAndRemoveAll) {
  ASSERT_TRUE(MakeDirs(Path("a/b/c")).ok());
  ASSERT_TRUE(MakeDirs(Path("a/b/c")).ok());  // already there
  ASSERT_TRUE(MakeDirs(Path("a/b/../d/")).ok());
  EXPECT_TRUE(Stat(Path("a/d")).value().is_dir());
  Put("a/file", "x");
  Error err = MakeDirs(Path("a/file/sub"));
  EXPECT_FALSE(err.ok());

  // A link inside the tree is removed, not what it points at.
  ASSERT_TRUE(MakeDirs(Path("outside/keep")).ok());
  Put("outside/keep/precious", "p");
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("a/b/c/link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/keep/precious").c_str(), Path("a/flink").c_str()), 0);
  Put("a/b/c/deep", "d");

  ASSERT_TRUE(RemoveAll(Path("a")).ok());
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_EQ(ReadFile(Path("outside/keep/precious")).value(), "p");

  EXPECT_TRUE(RemoveAll(Path("a")).ok());  // missing is fine
  for (const char* dotted : {"outside/.", "outside/keep/.."}) {
    EXPECT_EQ(RemoveAll(Path(dotted)).Errno(), EINVAL) << dotted;
  }
  EXPECT_TRUE(Exists(Path("outside/keep/precious")));
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("top-link").c_str()), 0);
  ASSERT_TRUE(RemoveAll(Path("top-link")).ok());
  EXPECT_FALSE(Exists(Path("top-link")));
  EXPECT_TRUE(Exists(Path("outside/keep/precious")));
}

TEST_F(FileTest, RenameNoReplaceRefusesAnExistingTarget) {
  Put("from", "new");
  Put("to", "old");
  Error err = RenameNoReplace(Path("from"), Path("to"));
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.IsExist()) << err.text();
  EXPECT_EQ(err.text().rfind("rename " + Path("from") + " " + Path("to") + ": ", 0), 0u);
  EXPECT_EQ(ReadFile(Path("to")).value(), "old");
  EXPECT_EQ(ReadFile(Path("from")).value(), "new");

  ASSERT_TRUE(RenameNoReplace(Path("from"), Path("fresh")).ok());
  EXPECT_EQ(ReadFile(Path("fresh")).value(), "new");
  ASSERT_TRUE(Rename(Path("fresh"), Path("to")).ok());
  EXPECT_EQ(ReadFile(Path("to")).value(), "new");
  EXPECT_TRUE(Rename(Path("fresh"), Path("x")).IsNotExist());
  EXPECT_TRUE(SyncPath(Path("to")).ok());
  EXPECT_TRUE(SyncPath(dir_).ok());
}

TEST_F(FileTest, StatAndMtime) {
  Put("f", "hello");
  ASSERT_TRUE(SetMtime(Path("f"), 1'700'000'000'123).ok());
  ASSERT_EQ(::symlink("f", Path("l").c_str()), 0);

  FileInfo file = Stat(Path("l")).value();
  EXPECT_EQ(file.name, "l");
  EXPECT_TRUE(file.is_regular());
  EXPECT_EQ(file.size, 5);
  EXPECT_EQ(file.mtime_ms, 1'700'000'000'123);
  EXPECT_EQ(file.mtime_ns, 1'700'000'000'123'000'000);

  FileInfo link = Lstat(Path("l")).value();
  EXPECT_EQ(link.type, FileType::kSymlink);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(Lstat(Path("pipe")).value().type, FileType::kFifo);

  ASSERT_TRUE(SetMtime(Path("f"), -1'500).ok());  // before 1970
  EXPECT_EQ(Stat(Path("f")).value().mtime_ms, -1'500);

  EXPECT_TRUE(Lstat(Path("nope")).error().IsNotExist());
  EXPECT_FALSE(Exists(Path("nope")));
  ASSERT_EQ(::symlink("nope", Path("dangling").c_str()), 0);
  EXPECT_TRUE(Exists(Path("dangling")));
  EXPECT_FALSE(Stat(Path("dangling")).has_value());
  EXPECT_TRUE(SetMtime(Path("nope"), 0).IsNotExist());
}

TEST_F(FileTest, CopyFileCopiesBytesModeAndTime) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 131 >> 3);
  Put("big", big);
  struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("big").c_str(), times, 0), 0);

  {
    ScopedUmask mask(022);
    ASSERT_TRUE(CopyFile(Path("big"), Path("copy"), 0666, true).ok());
  }
  struct stat st = StatOf(Path("copy"));  // before reading it moves the access time
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
  EXPECT_EQ(st.st_atim.tv_sec, 1'700'000'000);
  EXPECT_EQ(ReadFile(Path("copy")).value(), big);

  // A longer file there already is truncated; the time is left alone unasked.
  Put("small", "abc");
  ASSERT_TRUE(CopyFile(Path("small"), Path("copy")).ok());
  EXPECT_EQ(ReadFile(Path("copy")).value(), "abc");
  EXPECT_NE(StatOf(Path("copy")).st_mtim.tv_sec, 1'700'000'000);

  EXPECT_TRUE(CopyFile(Path("nope"), Path("x")).IsNotExist());
  EXPECT_FALSE(Exists(Path("x")));
  EXPECT_TRUE(CopyFile(Path("small"), Path("no/such/x")).IsNotExist());
}

TEST(HomeDirTest, PrefersTheEnvironment) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(HomeDir(), "/some/home");
  ::unsetenv("HOME");
  EXPECT_FALSE(HomeDir().empty());  // from the password database
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

class WalkTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_TRUE(MakeDirs(Path("root/b/sub")).ok());
    ASSERT_TRUE(MakeDirs(Path("root/c")).ok());
    ASSERT_TRUE(MakeDirs(Path("elsewhere")).ok());
    Put("elsewhere/hidden", "h");
    Put("root/a.txt", "a");
    Put("root/b/sub/deep.txt", "d");
    Put("root/b/z.txt", "z");
    Put("root/c/one", "1");
    Put("root/c/two", "2");
    Put("root/d.txt", "d");
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("root/b/link").c_str()), 0);
  }

  // Walks root, listing "rel" or "rel/" (folders) or "rel@" (links).
  std::vector<std::string> Seen(const std::function<WalkStep(const std::string&)>& decide,
                                Error* err = nullptr) {
    std::vector<std::string> seen;
    Error e = Walk(Path("root"), [&](const std::string& rel, const FileInfo& info) {
      seen.push_back(rel + (info.is_dir() ? "/" : info.type == FileType::kSymlink ? "@" : ""));
      return decide(rel);
    });
    if (err) {
      *err = e;
    } else {
      EXPECT_TRUE(e.ok()) << e.text();
    }
    return seen;
  }
};

TEST_F(WalkTest, SortedDepthFirstWithoutFollowingLinks) {
  EXPECT_EQ(Seen([](const std::string&) { return WalkStep::kContinue; }),
            (std::vector<std::string>{"a.txt", "b/", "b/link@", "b/sub/", "b/sub/deep.txt",
                                      "b/z.txt", "c/", "c/one", "c/two", "d.txt"}));
}

TEST_F(WalkTest, SkipAndStop) {
  EXPECT_EQ(Seen([](const std::string& rel) {
              return rel == "b" ? WalkStep::kSkipDir : WalkStep::kContinue;
            }),
            (std::vector<std::string>{"a.txt", "b/", "c/", "c/one", "c/two", "d.txt"}));
  // Skipping at a file passes over the rest of its folder.
  EXPECT_EQ(Seen([](const std::string& rel) {
              return rel == "c/one" ? WalkStep::kSkipDir : WalkStep::kContinue;
            }),
            (std::vector<std::string>{"a.txt", "b/", "b/link@", "b/sub/", "b/sub/deep.txt",
                                      "b/z.txt", "c/", "c/one", "d.txt"}));
  EXPECT_EQ(Seen([](const std::string& rel) {
              return rel == "b/sub/deep.txt" ? WalkStep::kStop : WalkStep::kContinue;
            }),
            (std::vector<std::string>{"a.txt", "b/", "b/link@", "b/sub/", "b/sub/deep.txt"}));
}

TEST_F(WalkTest, UnreadableFolders) {
  Error err = Walk(Path("root/a.txt"),
                   [](const std::string&, const FileInfo&) { return WalkStep::kContinue; });
  EXPECT_EQ(err.Errno(), ENOTDIR);
  EXPECT_NE(err.text().find(Path("root/a.txt")), std::string::npos) << err.text();
  EXPECT_TRUE(Walk(Path("none"), [](const std::string&, const FileInfo&) {
                return WalkStep::kContinue;
              }).IsNotExist());

  // A folder that vanishes once reported cannot be read (permissions do not
  // stop root, this does).
  auto vanish = [&](const std::string& rel, const FileInfo&) {
    if (rel == "b") {
      EXPECT_TRUE(RemoveAll(Path("root/b")).ok());
    }
    return WalkStep::kContinue;
  };
  err = Walk(Path("root"), vanish);
  EXPECT_TRUE(err.IsNotExist());
  EXPECT_NE(err.text().find(Path("root/b")), std::string::npos) << err.text();

  ASSERT_TRUE(MakeDirs(Path("root/b")).ok());
  std::vector<std::string> seen, failed;
  err = Walk(
      Path("root"),
      [&](const std::string& rel, const FileInfo& info) {
        seen.push_back(rel);
        return vanish(rel, info);
      },
      [&](const std::string& rel, const Error& e) {
        failed.push_back(rel);
        EXPECT_TRUE(e.IsNotExist());
        return WalkStep::kContinue;
      });
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(failed, std::vector<std::string>{"b"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b", "c", "c/one", "c/two", "d.txt"}));
}

TEST_F(FileTest, ReadDirSortsAndDoesNotFollow) {
  Put("b", "");
  Put("a", "");
  ASSERT_TRUE(MakeDirs(Path("c")).ok());
  ASSERT_EQ(::symlink("c", Path("B").c_str()), 0);
  auto entries = ReadDir(dir_).value();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "B");
  EXPECT_EQ(entries[0].type, FileType::kSymlink);
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_EQ(entries[2].name, "b");
  EXPECT_TRUE(entries[3].is_dir());
  EXPECT_TRUE(ReadDir(Path("none")).error().IsNotExist());
}

TEST_F(FileTest, FileLockIsExclusiveWithinOneProcess) {
  std::string path = Path("background.lock");
  {
    ScopedUmask scoped(077);
    auto first = FileLock::TryLock(path);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(StatOf(path).st_mode & 07777, kSharedFile & ~mode_t{077});

    auto second = FileLock::TryLock(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().Is(ErrLocked));
    EXPECT_EQ(second.error().text(), "lock " + path + ": locked by another holder");

    FileLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(FileLock::TryLock(path).error().Is(ErrLocked));  // the move kept it
    moved.Unlock();
    EXPECT_FALSE(moved.held());

    auto third = FileLock::TryLock(path);
    ASSERT_TRUE(third.has_value());
  }
  // Released when destroyed.
  EXPECT_TRUE(FileLock::TryLock(path).has_value());
  EXPECT_TRUE(FileLock::TryLock(Path("no/such/dir.lock")).error().IsNotExist());
}

TEST_F(FileTest, RecordLockHeldSeesAnotherOwner) {
  std::string path = Path("session.lock");
  Put("session.lock", "x");
  EXPECT_EQ(RecordLockHeld(path), false);

  // An open-file-description lock has its own owner, so F_GETLK reports it
  // even inside this process, as it would another process's lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_RDLCK;  // even a read lock blocks the write-lock probe
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(RecordLockHeld(path), true);
  ::close(fd);
  EXPECT_EQ(RecordLockHeld(path), false);

  auto missing = RecordLockHeld(Path("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotExist());
}

}  // namespace
}  // namespace base
