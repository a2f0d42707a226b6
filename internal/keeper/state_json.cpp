#include <time.h>

#include <charconv>
#include <cstdio>

#include "keeper/keeper.h"

namespace keeper {

namespace {

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// Parses exactly n decimal digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string TimeText(base::Time t) {
  if (t == base::Time{}) return kZeroTime;
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  time_t tt = std::chrono::system_clock::to_time_t(secs);
  struct tm tm = {};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

base::Result<base::Time> ParseTimeText(std::string_view text) {
  auto bad = [&] { return base::Fail(base::Errorf("bad time %s", base::Quote(text).c_str())); };
  if (text == kZeroTime) return base::Time{};
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return bad();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    int frac;
    if (!Digits(text, start, n, frac)) return bad();
    nanos = frac;
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om)) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  // Times are kept in nanoseconds since 1970, which reach about 292 years
  // either way.
  if (year < 1700 || year > 2250 || month < 1 || month > 12 || hour > 23 || minute > 59 ||
      second > 60) {
    return bad();
  }
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                  std::chrono::day(day)};
  if (!ymd.ok()) return bad();
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second - offset);
  return base::Time(std::chrono::duration_cast<base::Duration>(t.time_since_epoch()) +
                    std::chrono::nanoseconds(nanos));
}

base::Json StateToJson(const State& s) {
  base::Json world = base::Json::object();
  world["Path"] = s.World.Path;
  world["Name"] = s.World.Name;
  world["Edition"] = s.World.Edition;
  world["Launcher"] = s.World.Launcher;
  world["Instance"] = s.World.Instance;
  base::Json j = base::Json::object();
  j["World"] = std::move(world);
  j["Copies"] = s.Copies;
  j["LastCopy"] = TimeText(s.LastCopy);
  j["Playing"] = s.Playing;
  j["Waiting"] = s.Waiting;
  j["Problem"] = s.Problem;
  return j;
}

State StateFromJson(const base::Json& j) {
  State s;
  if (const base::Json* w = base::Field(j, "World"); w && w->is_object()) {
    s.World.Path = base::GetString(*w, "Path");
    s.World.Name = base::GetString(*w, "Name");
    s.World.Edition = base::GetString(*w, "Edition");
    s.World.Launcher = base::GetString(*w, "Launcher");
    s.World.Instance = base::GetString(*w, "Instance");
  }
  s.Copies = static_cast<int>(base::GetInt(j, "Copies"));
  if (auto t = ParseTimeText(base::GetString(j, "LastCopy"))) s.LastCopy = *t;
  s.Playing = base::GetBool(j, "Playing");
  s.Waiting = base::GetString(j, "Waiting");
  s.Problem = base::GetString(j, "Problem");
  return s;
}

}  // namespace keeper
