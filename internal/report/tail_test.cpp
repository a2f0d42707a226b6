#include "report/tail.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace report {
namespace {

std::string Numbered(int from, int to, const char* end = "\n") {
  std::string out;
  for (int i = from; i <= to; i++) out += "line " + std::to_string(i) + end;
  return out;
}

TEST(Tail, LastLinesOfAFile) {
  testkit::TempDir dir;
  EXPECT_EQ(Tail(dir.Join("missing.log"), 80, 12000), "");

  dir.Put("100.log", Numbered(1, 100));
  std::string want = Numbered(21, 100);
  want.pop_back();
  EXPECT_EQ(Tail(dir.Join("100.log"), 80, 12000), want);

  // Carriage returns before line feeds go; a last line without one counts.
  dir.Put("crlf.log", "a\r\nb\r\n\r\nlast");
  EXPECT_EQ(Tail(dir.Join("crlf.log"), 10, 100), "a\nb\n\nlast");
  dir.Put("blank-first.log", "\nx\n");
  EXPECT_EQ(Tail(dir.Join("blank-first.log"), 10, 100), "\nx");
  EXPECT_EQ(Tail(dir.Join("crlf.log"), 0, 100), "");

  // Over the limit the end is kept.
  EXPECT_EQ(Tail(dir.Join("100.log"), 80, 10), "9\nline 100");

  // Only the last 4 x limit bytes are read; the first of them may be part
  // of a line.
  dir.Put("long.log", std::string(1000, 'a') + "\nbcd\nef\n");
  EXPECT_EQ(Tail(dir.Join("long.log"), 5, 3), "\nef");
  EXPECT_EQ(Tail(dir.Join("long.log"), 5, 4), "d\nef");
  EXPECT_EQ(Tail(dir.Join("long.log"), 5, 100), std::string(93, 'a') + "\nbcd\nef");

  // A line over 1 MiB ends the reading; the lines before it are used.
  dir.Put("huge.log", "one\ntwo\n" + std::string((1 << 20) + 1, 'x') + "\nthree\n");
  EXPECT_EQ(Tail(dir.Join("huge.log"), 10, 1 << 20), "one\ntwo");
}

TEST(Clip, CutsToBytes) {
  std::string long_text(1500, 'e');
  EXPECT_EQ(Clip(long_text, 1000), std::string(1000, 'e'));
  EXPECT_EQ(Clip("short", 1000), "short");
  EXPECT_EQ(Clip("caf\xc3\xa9", 4), "caf\xc3");
}

}  // namespace
}  // namespace report
