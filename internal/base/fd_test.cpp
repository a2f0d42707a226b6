#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnceWhateverWayItEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fds[0]);
    a = std::move(b);
    EXPECT_TRUE(IsOpen(fds[0]));
  }
  EXPECT_FALSE(IsOpen(fds[0]));

  UniqueFd w(fds[1]);
  EXPECT_EQ(w.Close(), 0);
  EXPECT_FALSE(w.valid());
  EXPECT_FALSE(IsOpen(fds[1]));
  EXPECT_EQ(w.Close(), 0);  // closing again is nothing
}

// Short reads and writes are carried on: a pipe takes far less than the
// data in one write and hands it back in pieces.
TEST(FdLoopsTest, WholeDataThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::thread writer([&] {
    EXPECT_TRUE(WriteFull(w.get(), data, "pipe").ok());
    w.reset();
  });
  std::string got(data.size() + 10, '\0');
  auto n = ReadFull(r.get(), got.data(), got.size(), "pipe");
  writer.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, data.size());
  got.resize(*n);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(ReadSome(r.get(), got.data(), 1, "pipe").value(), 0u);
}

TEST(FdLoopsTest, ErrorsNameThePath) {
  auto read = ReadSome(-1, nullptr, 1, "/x/level.dat");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "read /x/level.dat: Bad file descriptor");
  EXPECT_EQ(read.error().Errno(), EBADF);
  EXPECT_EQ(WriteFull(-1, "x", "/x/level.dat").text(), "write /x/level.dat: Bad file descriptor");
  EXPECT_TRUE(WriteFull(-1, "", "nothing to write").ok());
}

TEST(FdFileTest, ReadsWritesAndReportsItsSize) {
  testkit::TempDir dir;
  std::string path = dir.Join("f.bin");
  {
    auto f = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_TRUE(f->Write("hello world").ok());
    EXPECT_EQ(f->Size().value(), 11);
    EXPECT_EQ(f->path(), path);
    EXPECT_TRUE(f->Close().ok());
    EXPECT_TRUE(f->Close().ok());
  }
  auto f = File::Open(path, O_RDONLY);
  ASSERT_TRUE(f);
  EXPECT_NE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ReadAll(*f, 100).value(), "hello world");

  auto missing = File::Open(dir.Join("none"), O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
  EXPECT_EQ(missing.error().text().rfind("open " + dir.Join("none") + ": ", 0), 0u);
}

class OpenScannedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Put("world/region/r.0.0.mca", "region bytes");
    dir_.Put("outside/secret", "not the world's");
    root_ = UniqueFd(::open(dir_.Join("world").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.valid());
    seen_ = Seen("world/region/r.0.0.mca");
  }
  ScannedFile Seen(const std::string& rel) {
    auto info = Lstat(dir_.Join(rel));
    EXPECT_TRUE(info);
    return ScannedFile{info->size, info->mtime_ms};
  }
  Result<File> Open(const std::string& rel, const ScannedFile& seen) {
    return OpenScannedFile(root_.get(), dir_.Join("world"), rel, seen);
  }

  testkit::TempDir dir_;
  UniqueFd root_;
  ScannedFile seen_;
};

TEST_F(OpenScannedFileTest, OpensTheFileTheScanSaw) {
  auto f = Open("region/r.0.0.mca", seen_);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->path(), dir_.Join("world/region/r.0.0.mca"));
  EXPECT_EQ(ReadAll(*f, 100).value(), "region bytes");
}

// A path that would leave the folder is refused even where it names a
// regular file of the size and time given.
TEST_F(OpenScannedFileTest, StaysInsideTheFolder) {
  const ScannedFile secret = Seen("outside/secret");
  for (const std::string& rel : std::vector<std::string>{
           "../outside/secret", "region/../../outside/secret", dir_.Join("outside/secret")}) {
    SCOPED_TRACE(rel);
    auto f = Open(rel, secret);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().Is(ErrNotAsScanned)) << f.error().text();
  }
}

// Whatever stands in the scanned file's place since the scan is refused
// without being read, and without the open hanging on a pipe.
TEST_F(OpenScannedFileTest, RefusesWhatChangedSinceTheScan) {
  const std::string world = dir_.Join("world");
  const std::string file = world + "/region/r.0.0.mca";
  struct Case {
    const char* name;
    std::function<void()> change;
    ScannedFile seen;  // size -1: what the scan saw of the file
  };
  const Case cases[] = {
      {.name = "unchanged", .change = [] {}, .seen = {-1, 0}},
      {.name = "other size", .change = [] {}, .seen = {5, 0}},
      {.name = "other time",
       .change = [&] { ASSERT_TRUE(SetMtime(file, 1'000).ok()); },
       .seen = {-1, 0}},
      {.name = "gone", .change = [&] { ASSERT_EQ(::unlink(file.c_str()), 0); }, .seen = {-1, 0}},
      {.name = "file is a link",
       .change =
           [&] {
             ASSERT_EQ(::unlink(file.c_str()), 0);
             ASSERT_EQ(::symlink(dir_.Join("outside/secret").c_str(), file.c_str()), 0);
           },
       .seen = {-1, 0}},
      {.name = "folder is a link",
       .change =
           [&] {
             ASSERT_TRUE(RemoveAll(world + "/region").ok());
             ASSERT_TRUE(MakeDirs(dir_.Join("outside/region")).ok());
             ASSERT_TRUE(WriteFileStraight(dir_.Join("outside/region/r.0.0.mca"), "x").ok());
             ASSERT_EQ(::symlink(dir_.Join("outside/region").c_str(), (world + "/region").c_str()),
                       0);
           },
       .seen = {-1, 0}},
      {.name = "file is a folder",
       .change =
           [&] {
             ASSERT_EQ(::unlink(file.c_str()), 0);
             ASSERT_TRUE(MakeDirs(file).ok());
           },
       .seen = {-1, 0}},
      {.name = "file is a pipe",
       .change =
           [&] {
             ASSERT_EQ(::unlink(file.c_str()), 0);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
           },
       .seen = {-1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveAll(world + "/region").ok());
    ASSERT_TRUE(RemoveAll(dir_.Join("outside/region")).ok());
    dir_.Put("world/region/r.0.0.mca", "region bytes");
    ScannedFile seen = Seen("world/region/r.0.0.mca");
    if (c.seen.size >= 0) seen = c.seen;
    c.change();
    auto f = Open("region/r.0.0.mca", seen);
    if (std::string(c.name) == "unchanged") {
      EXPECT_TRUE(f) << f.error().text();
    } else {
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().Is(ErrNotAsScanned)) << f.error().text();
    }
  }
}

}  // namespace
}  // namespace base
