#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

class LogTest : public ::testing::Test {
 protected:
  static void SizedFile(const std::string& path, off_t size, std::string_view head) {
    ASSERT_TRUE(WriteFileStraight(path, head).ok());
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
  std::string Log() const { return ReadFile(path_).value(); }

  testkit::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  const std::string path_ = dir_ + "/launcher.log";
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
  return out;
}

std::string Today() {
  time_t now = std::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

TEST_F(LogTest, RotateMovesABigLogAside) {
  EXPECT_TRUE(RotateLog(path_, 10).ok());  // no log yet
  SizedFile(path_, 10, "at limit");
  ASSERT_TRUE(RotateLog(path_, 10).ok());
  EXPECT_TRUE(Exists(path_));
  EXPECT_FALSE(Exists(path_ + ".old"));

  ASSERT_TRUE(WriteFileStraight(path_ + ".old", "older").ok());
  SizedFile(path_, 11, "over");
  ASSERT_TRUE(RotateLog(path_, 10).ok());
  EXPECT_FALSE(Exists(path_));
  EXPECT_EQ(ReadFile(path_ + ".old").value().substr(0, 4), "over");  // the older one replaced
}

TEST_F(LogTest, ControlCharactersCannotForgeALine) {
  {
    auto log = Logger::Open(path_, false);
    ASSERT_TRUE(log.has_value());
    (*log)->Printf("send Island: server: 500 : down\n2026/12/26 09:00:00 sent Island\r\x1b[2J");
    (*log)->Warn("lost", {{"err", "a\nb"}});
    (*log)->Printf("ends in a line feed\n");
  }
  auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 3u) << Log();
  EXPECT_TRUE(lines[0].ends_with(
      " send Island: server: 500 : down\\n2026/12/26 09:00:00 sent Island\\r\\x1b[2J"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" WARN lost err=\"a\\nb\"")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ends in a line feed")) << lines[2];
}

TEST_F(LogTest, OpenRotatesAtFourMebibytesAndAppends) {
  SizedFile(path_, 4 << 20, "exactly four");
  {
    auto log = Logger::Open(path_, false);
    ASSERT_TRUE(log.has_value()) << log.error().text();
    (*log)->Printf("kept");
  }
  EXPECT_FALSE(Exists(path_ + ".old"));
  EXPECT_EQ(Stat(path_).value().size, (4 << 20) + Today().size() + 15);  // " hh:mm:ss kept\n"

  SizedFile(path_, (4 << 20) + 1, "one over");
  ::mode_t old_mask = ::umask(022);
  {
    auto log = Logger::Open(path_, false);
    ASSERT_TRUE(log.has_value());
    (*log)->Printf("first");
  }
  {
    auto log = Logger::Open(path_, false);
    ASSERT_TRUE(log.has_value());
    (*log)->Printf("second");
  }
  ::umask(old_mask);
  EXPECT_EQ(Stat(path_ + ".old").value().size, (4 << 20) + 1);
  EXPECT_EQ(Stat(path_).value().mode, 0644u);
  auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" first"));
  EXPECT_TRUE(lines[1].ends_with(" second"));

  EXPECT_FALSE(Logger::Open(dir_ + "/no/such/dir.log", false).has_value());
}

TEST_F(LogTest, LinesCarryTheLocalTime) {
  for (bool micros : {false, true}) {
    {
      auto log = Logger::Open(path_, micros).value();
      log->Printf("back up %s: %s", "\"Island\"", "no space left on device");
      log->Printf("already ended\n");
      log->Printf("%s", "");
    }
    std::string before = Today();
    auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 3u);
    std::regex stamp(micros ? R"(^(\d{4}/\d\d/\d\d) \d\d:\d\d:\d\d\.\d{6} )"
                            : R"(^(\d{4}/\d\d/\d\d) \d\d:\d\d:\d\d )");
    std::smatch m;
    for (const std::string& line : lines) {
      ASSERT_TRUE(std::regex_search(line, m, stamp)) << line;
      EXPECT_TRUE(m[1] == before || m[1] == Today()) << line;  // midnight may pass
    }
    EXPECT_EQ(lines[0].substr(m.length(0)), "back up \"Island\": no space left on device");
    EXPECT_TRUE(lines[1].ends_with(" already ended"));
    EXPECT_EQ(lines[2].size(), static_cast<size_t>(micros ? 27 : 20));
    ASSERT_TRUE(RemoveAll(path_).ok());
  }
}

TEST_F(LogTest, StructuredLinesQuoteOnlyValuesThatNeedIt) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto log = Logger::ToStream(f, true);
  log->Info("saved world", {{"world", "own-0a1b"},
                            {"version", "7"},
                            {"empty", ""},
                            {"name", "My World"},
                            {"eq", "a=b"},
                            {"q", "say \"hi\""},
                            {"tab", "a\tb"},
                            {"bad", "\xff"},
                            {"path", "/x/caf\xc3\xa9.dat"}});
  log->Warn("retry", {});
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);

  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(27),
            "INFO saved world world=own-0a1b version=7 empty=\"\" name=\"My World\" eq=\"a=b\" "
            "q=\"say \\\"hi\\\"\" tab=\"a\\tb\" bad=\"\\xff\" path=/x/caf\xc3\xa9.dat");
  EXPECT_EQ(lines[1].substr(27), "WARN retry");
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  auto log = Logger::Open(path_, true).value();
  const std::string body(5000, 'x');  // more than a stdio buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) log->Info("line", {{"t", std::to_string(t)}, {"body", body}});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.ends_with(" body=" + body)) << line.substr(0, 60);
  }
}

TEST(LoggerTest, CaptureGetsTheLinesAsWrittenWithoutTheTime) {
  std::vector<std::string> lines;
  auto log = Logger::CaptureForTesting([&](const std::string& line) { lines.push_back(line); });
  log->Printf("copied %s (%d files)\n", "Island", 3);
  log->Warn("lost", {{"err", "a\nb"}});
  EXPECT_EQ(lines,
            (std::vector<std::string>{"copied Island (3 files)", "WARN lost err=\"a\\nb\""}));
}

TEST(LoggerTest, DiscardWritesNothing) {
  auto log = Logger::Discard();
  log->Printf("nothing %d", 1);
  log->Info("nothing", {{"k", "v"}});
  log->Warn("nothing");
}

}  // namespace
}  // namespace base
