#include "ui/wording.h"

#include <gtest/gtest.h>

#include <limits>

#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

class Zones : public ::testing::TestWithParam<const char*> {};

TEST_P(Zones, OnDay) {
  Zone z(GetParam());
  // A Monday morning, the day after the clocks went forward in Berlin.
  const base::Time now = Local(2026, 3, 30, 10);
  struct Case {
    base::Time t;
    const char* want;
  } cases[] = {
      {now - 1h, "today"},
      {Local(2026, 3, 30, 0, 1), "today"},
      {now + 50h, "today"},  // after now
      {Local(2026, 3, 29, 23, 30), "yesterday"},
      {Local(2026, 3, 29, 8), "yesterday"},  // noon to noon is 23 hours in Berlin
      {Local(2026, 3, 28, 20), "on Saturday"},
      {Local(2026, 3, 24, 1), "on Tuesday"},  // six days
      {Local(2026, 3, 23, 12), "on Mar 23"},  // seven
      {Local(2026, 3, 5, 9), "on Mar 5"},
      {Local(2025, 12, 31, 23, 59), "on Dec 31, 2025"},
      {Local(2025, 3, 30, 10), "on Mar 30, 2025"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onDay(c.t, now), c.want) << GetParam() << " " << c.want;
  }
  // A day of 25 hours (clocks back) also counts as one.
  EXPECT_EQ(onDay(Local(2026, 10, 25, 8), Local(2026, 10, 26, 9)), "yesterday");
  EXPECT_EQ(onDay(Local(2026, 10, 24, 8), Local(2026, 10, 26, 9)), "on Saturday");
}

TEST_P(Zones, OnDayTheCalendarRefuses) {
  Zone z(GetParam());
  const std::time_t far = std::numeric_limits<std::time_t>::max();
  const std::time_t now = std::chrono::system_clock::to_time_t(Local(2026, 3, 30));
  EXPECT_EQ(onDay(far, now), "");
  EXPECT_EQ(onDay(now, far), "");
  EXPECT_EQ(onDay(base::Time::max(), base::Time::min()), "today");  // both still on the calendar
}

int64_t Ms(base::Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TEST_P(Zones, LastOnAndFriendLine) {
  Zone z(GetParam());
  const base::Time now = Local(2026, 3, 30, 10);
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {
      {0, ""},
      {Ms(now - 2h), "Last on today"},
      {Ms(Local(2026, 3, 29, 8)), "Last on yesterday"},      // across the clock change
      {Ms(Local(2025, 10, 26, 8)), "Last on Oct 26, 2025"},  // the one back, a year ago
      {Ms(Local(2026, 3, 27, 8)), "Last on Friday"},
      {Ms(Local(2026, 3, 5, 8)), "Last on Mar 5"},
      {Ms(Local(2024, 3, 5, 8)), "Last on Mar 5, 2024"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lastOn(c.ms, now), c.want) << GetParam() << " " << c.want;
  }
  // Across the clock going back: Sunday noon to Monday noon is 25 hours.
  EXPECT_EQ(lastOn(Ms(Local(2026, 10, 25, 8)), Local(2026, 10, 26, 9)), "Last on yesterday");

  worldsync::Friend f;
  f.LastSeen = Ms(Local(2026, 3, 27, 20));
  EXPECT_EQ(friendLine(f, now), "Last on Friday");
  f.State = "online";
  EXPECT_EQ(friendLine(f, now), "Online");
  f.State = "playing";
  EXPECT_EQ(friendLine(f, now), "Playing");
  f.World = "Island";
  EXPECT_EQ(friendLine(f, now), "Playing Island");
  f.State = "away";
  f.LastSeen = 0;
  EXPECT_EQ(friendLine(f, now), "");
}

INSTANTIATE_TEST_SUITE_P(Local, Zones, ::testing::Values("UTC", "Europe/Berlin"));

TEST(IsMe, ByUuidElseByName) {
  app::Snapshot s;
  s.Current = "Alex";
  s.UUIDs = std::map<std::string, std::string>{{"Alex", "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                                               {"Sam", "11112222333344445555666677778888"}};
  struct Case {
    const char* name;
    const char* uuid;
    bool want;
  } cases[] = {
      {"Alex", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", true},  // dashes and case aside
      {"Someone", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", true},
      {"Alex", "11112222333344445555666677778888", false},  // the UUID decides
      {"aLEX", "", true},                                   // no UUID: the name
      {"Alexa", "", false},
  };
  for (const Case& c : cases) {
    worldsync::Member m;
    m.Name = c.name;
    m.UUID = c.uuid;
    EXPECT_EQ(isMe(m, s), c.want) << c.name << " " << c.uuid;
  }
  // No UUID known for the current account: names, whatever the member has.
  s.Current = "Émile";
  worldsync::Member m;
  m.Name = "éMILE";
  m.UUID = "11112222333344445555666677778888";
  EXPECT_TRUE(isMe(m, s));
  s.UUIDs = std::map<std::string, std::string>{{"Émile", "----"}};
  EXPECT_TRUE(isMe(m, s));
  m.Name = "Emile";
  EXPECT_FALSE(isMe(m, s));
}

TEST(Joined, Counts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(joined(V{}, "and"), "");
  EXPECT_EQ(joined(V{"Ann"}, "and"), "Ann");
  EXPECT_EQ(joined(V{"Ann", "Bo"}, "and"), "Ann and Bo");
  EXPECT_EQ(joined(V{"Ann", "Bo", "Cy"}, "or"), "Ann, Bo or Cy");
  EXPECT_EQ(joined(V{"Ann", "Bo", "Cy", "Di"}, "and"), "Ann, Bo and 2 more");
  EXPECT_EQ(joined(V{"Ann", "Bo", "Cy", "Di", "Ed"}, "and"), "Ann, Bo and 3 more");
}

}  // namespace
}  // namespace ui
