#include <gtest/gtest.h>

#include "pmc/pmc_internal.h"

namespace pmc {
namespace {

TEST(ParseLineTest, Table) {
  struct Case {
    std::string line;
    std::string kind;
    std::vector<std::string> fields;
  } cases[] = {
      {"launched", "launched", {}},
      {"row\tAlex\tuuid\r\r", "row", {"Alex", "uuid"}},
      {"log\ta\\tb\\nc", "log", {"a\tb\nc"}},
      {"log\tC:\\\\path", "log", {"C:\\\\path"}},  // backslash-backslash stays
      {"log\t\\\\t", "log", {"\\\t"}},             // left to right: \ then \t
      {"log\t\\x\\", "log", {"\\x\\"}},            // nothing else is unescaped
      {"download\t\t", "download", {"", ""}},      // empty fields
      {"", "", {}},
      {"\tonly", "", {"only"}},
      {"bad\t\xff\xfe", "bad", {"\xff\xfe"}},  // bytes pass as they are
      {"a\r\tb\r", "a\r", {"b"}},              // only the line's end is trimmed
  };
  Event ev;
  for (const Case& c : cases) {
    ParseLine(c.line, ev);
    EXPECT_EQ(ev.kind, c.kind) << c.line;
    EXPECT_EQ(std::vector<std::string>(ev.fields.begin(), ev.fields.end()), c.fields) << c.line;
  }
}

TEST(ShortTextTest, CutsAtThreeHundredBytes) {
  EXPECT_EQ(shortText(std::string(300, 'x')), std::string(300, 'x'));
  EXPECT_EQ(shortText(std::string(301, 'x')), std::string(300, 'x') + "…");
}

TEST(LimitedTest, KeepsTheFirstBytesAndNeverFails) {
  limited w(5);
  EXPECT_TRUE(w.Write("abc").ok());
  EXPECT_TRUE(w.Write("defg").ok());
  EXPECT_TRUE(w.Write("h").ok());
  EXPECT_EQ(w.kept(), "abcde");
}

TEST(ErrorTest, Offline) {
  struct Case {
    std::string msg;
    bool offline;
  } cases[] = {
      {"error_download DNS lookup failed", true},
      {"Could not CONNECT to host", true},
      {"network is down", true},
      {"request timed out", true},
      {"host unreachable", true},
      {"failed to resolve libraries.example", true},
      {"error_version_not_found 1.99", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Error e;
    e.Msg = c.msg;
    EXPECT_EQ(e.Offline(), c.offline) << c.msg;
  }
}

}  // namespace
}  // namespace pmc
