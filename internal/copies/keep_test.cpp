#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "copies/copies.h"

namespace copies {
namespace {

using std::chrono::hours;

// A zone with daylight saving: spring forward on 2026-03-29, 02:00 to 03:00.
class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

base::Time Local(int year, int month, int day, int hour, int minute) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(::mktime(&tm));
}

// Read in the test's zone, so only once a test runs.
base::Time Now() { return Local(2026, 4, 10, 12, 0); }

std::vector<base::Time> HoursAgo(int from, int to) {
  std::vector<base::Time> out;
  for (int h = from; h <= to; ++h) out.push_back(Now() - hours(h));
  return out;
}

std::vector<base::Time> operator+(std::vector<base::Time> a, const std::vector<base::Time>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The kept times, newest first, as hours before now.
std::vector<int> KeptHours(const std::vector<base::Time>& times, int least, int most) {
  std::vector<bool> keep = Keep(times, Now(), least, most);
  EXPECT_EQ(keep.size(), times.size());
  std::vector<int> out;
  for (size_t i = 0; i < times.size(); ++i) {
    if (keep[i]) out.push_back(std::chrono::duration_cast<hours>(Now() - times[i]).count());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(KeepTest, Rule) {
  const auto today = HoursAgo(1, 3);
  struct Case {
    const char* name;
    std::vector<base::Time> times;
    int least;
    int most;
    std::vector<int> kept;  // hours before now
  };
  const Case cases[] = {
      {"twelve hourly", HoursAgo(1, 12), 3, 10, {1, 2, 3, 5, 7, 8, 9, 10, 11, 12}},
      {"fourteen hourly", HoursAgo(1, 14), 3, 10, {1, 2, 3, 5, 7, 9, 11, 12, 13, 14}},
      {"no cap", HoursAgo(1, 14), 3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"no floor: the newest still stays",
       HoursAgo(1, 12),
       0,
       10,
       {1, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"five in a week",
       {Now() - hours(20), Now() - hours(50), Now() - hours(80), Now() - hours(110),
        Now() - hours(160)},
       3,
       10,
       {20, 50, 80, 110, 160}},
      {"after now is kept", {Now() + hours(5), Now() - hours(24 * 50)}, 0, 0, {-5, 24 * 50}},
      // 2026-03-31 is 10 days back.
      {"same day at 10 days: the newer",
       today + std::vector{Local(2026, 3, 31, 8, 0), Local(2026, 3, 31, 7, 0)},
       3,
       10,
       {1, 2, 3, 244}},
      {"two days at 10 days",
       today + std::vector{Local(2026, 3, 31, 8, 0), Local(2026, 3, 30, 23, 0)},
       3,
       10,
       {1, 2, 3, 244, 253}},
      {"same day, floor only",
       {Local(2026, 3, 31, 8, 0), Local(2026, 3, 31, 7, 0)},
       3,
       10,
       {244, 245}},
      // The short day of the clock change is one local day of 23 hours.
      {"one local day across the change",
       today + std::vector{Local(2026, 3, 29, 23, 30), Local(2026, 3, 29, 0, 30)},
       3,
       10,
       {1, 2, 3, 276}},
      {"midnight splits days",
       today + std::vector{Local(2026, 3, 29, 0, 30), Local(2026, 3, 28, 23, 59)},
       3,
       10,
       {1, 2, 3, 298, 299}},
      {"one month, all old: the floor keeps three",
       {Local(2026, 2, 20, 9, 0), Local(2026, 2, 15, 9, 0), Local(2026, 2, 10, 9, 0),
        Local(2026, 2, 5, 9, 0)},
       3,
       10,
       {1178, 1298, 1418}},
      {"36 and 38 days in one month: a day copy and the month's copy",
       today + std::vector{Now() - hours(24 * 36), Now() - hours(24 * 38)},
       3,
       10,
       {1, 2, 3, 864, 912}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptHours(c.times, c.least, c.most), c.kept) << c.name;
  }
}

TEST_F(KeepTest, FlagsFollowTheInputOrder) {
  const base::Time old = Now() - hours(24 * 10);
  // Equal times keep their input order: the first one is the day's copy.
  EXPECT_THAT(Keep({old, Now() - hours(1), old}, Now(), 0, 0),
              ::testing::ElementsAre(true, true, false));
  EXPECT_TRUE(Keep({}, Now(), 3, 10).empty());
}

}  // namespace
}  // namespace copies
