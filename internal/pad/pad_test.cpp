#include "pad/pad.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/fd.h"
#include "base/file.h"
#include "testing/temp_dir.h"

namespace pad {
namespace {

using namespace std::chrono_literals;

TEST(Word, Table) {
  struct Case {
    std::string line;
    std::optional<ui::Pad> want;
  } cases[] = {
      {"a", ui::PadA},           {"  UP  ", ui::PadUp},     {"Start\r", ui::PadStart},
      {"\tright", ui::PadRight}, {"up down", std::nullopt}, {"", std::nullopt},
      {"   ", std::nullopt},     {"x", std::nullopt},       {"downs", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Word(c.line), c.want) << "\"" << c.line << "\"";
}

// Opens the pipe for writing, waiting for the reader to be there.
base::UniqueFd Writer(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);  // writes wait from here on
      return base::UniqueFd(fd);
    }
    std::this_thread::sleep_for(10ms);
  }
  return base::UniqueFd();
}

void Write(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::vector<int> Drain(ui::PadQueue& q, size_t n) {
  std::vector<int> got;
  for (int i = 0; i < 1000 && got.size() < n; ++i) {
    while (auto p = q.TryTake()) got.push_back(*p);
    if (got.size() < n) std::this_thread::sleep_for(5ms);
  }
  return got;
}

TEST(Script, PressesArriveInOrderAndNoneIsLost) {
  testkit::TempDir dir;
  const std::string path = dir.Join("pad");
  auto q = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  std::atomic<int> wakes{0};
  auto reader = Script(base::Context::Background(), path, q, [&] { ++wakes; });
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(*reader);
  EXPECT_EQ(base::Lstat(path).value().type, base::FileType::kFifo);
  EXPECT_EQ(base::Lstat(path).value().mode, 0600u);

  base::UniqueFd w = Writer(path);
  ASSERT_TRUE(w.valid());
  // 40 words while nobody takes: the reader waits at 16.
  std::string words;
  for (int i = 0; i < 40; ++i) words += i % 2 ? "down\n" : "UP\r\n";
  Write(w.get(), words + "nonsense\n\n");
  for (int i = 0; i < 200 && q->size() < 16; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(q->size(), 16u);
  std::vector<int> got = Drain(*q, 40);
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], i % 2 ? ui::PadDown : ui::PadUp);
  EXPECT_EQ(wakes.load(), 40);
  w.reset();

  // A second writer after the first closed. It can open the pipe just before
  // the reader lets go of it to open it again, and then finds no reader: it
  // opens again, as a script writing the pipe would.
  signal(SIGPIPE, SIG_IGN);
  bool written = false;
  for (int i = 0; i < 50 && !written; ++i) {
    base::UniqueFd w2 = Writer(path);
    ASSERT_TRUE(w2.valid());
    written = ::write(w2.get(), "a\nb", 3) == 3;
  }  // a last line without its end is not a press
  ASSERT_TRUE(written);
  EXPECT_EQ(Drain(*q, 1), std::vector<int>{ui::PadA});
}

TEST(Script, AnOverlongLineEndsTheReadAndTheReaderOpensAgain) {
  testkit::TempDir dir;
  const std::string path = dir.Join("pad");
  auto q = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  auto reader = Script(base::Context::Background(), path, q, nullptr);
  ASSERT_TRUE(reader.has_value() && *reader);
  {
    base::UniqueFd w = Writer(path);
    // A write to a pipe whose reader left fails instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    const std::string line = std::string(64 * 1024 + 1, 'x') + "\n";
    (void)!::write(w.get(), "b\n", 2);
    std::thread t([&, fd = w.get()] {
      std::string_view s = line;
      while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n <= 0) break;
        s.remove_prefix(static_cast<size_t>(n));
      }
    });
    t.join();
  }
  EXPECT_EQ(Drain(*q, 1), std::vector<int>{ui::PadB});
  std::this_thread::sleep_for(100ms);  // the reader sees the writer go
  base::UniqueFd w = Writer(path);
  ASSERT_TRUE(w.valid());
  Write(w.get(), "y\n");
  EXPECT_EQ(Drain(*q, 1), std::vector<int>{ui::PadY});
}

TEST(Script, EndingTheContextEndsAReaderWaitingToOpen) {
  testkit::TempDir dir;
  base::Context ctx = base::Context::Background().WithCancel();
  auto q = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  auto reader = Script(ctx, dir.Join("pad"), q, nullptr);
  ASSERT_TRUE(reader.has_value() && *reader);
  std::this_thread::sleep_for(20ms);
  ctx.Cancel();
  reader->reset();  // joins: returns only because the reader ended
  SUCCEED();
}

TEST(Script, EndingTheContextEndsAReaderWaitingForRoom) {
  testkit::TempDir dir;
  const std::string path = dir.Join("pad");
  base::Context ctx = base::Context::Background().WithCancel();
  auto q = std::make_shared<ui::PadQueue>(1);
  auto reader = Script(ctx, path, q, nullptr);
  ASSERT_TRUE(reader.has_value() && *reader);
  base::UniqueFd w = Writer(path);
  Write(w.get(), "a\na\n");
  for (int i = 0; i < 200 && q->size() < 1; ++i) std::this_thread::sleep_for(5ms);
  ctx.Cancel();
  reader->reset();
  EXPECT_EQ(q->size(), 1u);
}

TEST(Script, OnlyANamedPipeIsReplaced) {
  testkit::TempDir dir;
  auto q = std::make_shared<ui::PadQueue>(ui::kPadCapacity);
  const auto ctx = base::Context::Background();
  // A named pipe already there is made again.
  ASSERT_EQ(::mkfifo(dir.Join("old").c_str(), 0644), 0);
  auto again = Script(ctx, dir.Join("old"), q, nullptr);
  ASSERT_TRUE(again.has_value() && *again);
  EXPECT_EQ(base::Lstat(dir.Join("old")).value().mode, 0600u);

  ASSERT_TRUE(base::WriteFileAtomic(dir.Join("file"), "keep").ok());
  ASSERT_TRUE(base::MakeDirs(dir.Join("folder"), 0700).ok());
  ASSERT_EQ(::symlink("file", dir.Join("link").c_str()), 0);
  for (const char* name : {"file", "folder", "link"}) {
    auto r = Script(ctx, dir.Join(name), q, nullptr);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().text(), "pad pipe: " + dir.Join(name) + " exists and is not a named pipe");
  }
  EXPECT_EQ(base::ReadFile(dir.Join("file")).value(), "keep");
  EXPECT_TRUE(base::Lstat(dir.Join("folder")).value().is_dir());
  EXPECT_EQ(base::Lstat(dir.Join("link")).value().type, base::FileType::kSymlink);

  // Cannot be made (a path under a file): no reader, no error.
  auto none = Script(ctx, dir.Join("file/pad"), q, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace pad
