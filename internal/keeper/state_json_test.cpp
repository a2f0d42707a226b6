#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "keeper/keeper.h"

namespace keeper {
namespace {

using namespace std::chrono_literals;

class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeTextTest, LocalTimeWithItsOffset) {
  const base::Time winter = base::FromUnixMillis(1'798'279'200'000);  // 2026-12-26 10:00 UTC
  struct Case {
    base::Time t;
    const char* text;
  };
  const Case cases[] = {
      {base::Time{}, "0001-01-01T00:00:00Z"},
      {winter, "2026-12-26T11:00:00+01:00"},
      {winter + 500ms, "2026-12-26T11:00:00.5+01:00"},
      {winter + 123456789ns, "2026-12-26T11:00:00.123456789+01:00"},
      {winter - 180 * 24h, "2026-06-29T12:00:00+02:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeText(c.t), c.text);
    auto back = ParseTimeText(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
  EXPECT_EQ(*ParseTimeText("2026-12-26T10:00:00Z"), winter);
  EXPECT_EQ(*ParseTimeText("2026-12-26T05:00:00-05:00"), winter);
  for (const char* bad : {"", "2026-12-26", "2026-12-26T11:00:00", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-12-26T11:00:00.Z", "2026-12-26T11:00:00+01",
                          "9999-12-26T11:00:00Z", "2026-12-26T11:00:00Zjunk"}) {
    EXPECT_FALSE(ParseTimeText(bad)) << bad;
  }
}

TEST_F(TimeTextTest, StateJsonWritesEveryKey) {
  State s;
  s.World.Path = "/w/Island";
  s.World.Name = "Island";
  s.World.Edition = "java";
  s.Copies = 2;
  s.LastCopy = base::FromUnixMillis(1'798'279'200'250);
  s.Waiting = "playing";
  s.Playing = true;
  EXPECT_EQ(base::DumpJson(StateToJson(s), base::JsonStyle::kCompact),
            "{\"World\":{\"Path\":\"/w/"
            "Island\",\"Name\":\"Island\",\"Edition\":\"java\",\"Launcher\":\"\","
            "\"Instance\":\"\"},\"Copies\":2,\"LastCopy\":\"2026-12-26T11:00:00.25+01:00\","
            "\"Playing\":true,"
            "\"Waiting\":\"playing\",\"Problem\":\"\"}");
  EXPECT_EQ(StateFromJson(StateToJson(s)), s);
  EXPECT_EQ(StateFromJson(StateToJson(State{})), State{});
}

}  // namespace
}  // namespace keeper
