#include "ui/wording.h"

#include <glib.h>

#include <chrono>
#include <memory>

namespace ui {

namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Noon of the local calendar day of t; false when the calendar refuses.
bool Noon(std::time_t t, std::tm& day, std::time_t& noon) {
  if (!localtime_r(&t, &day)) return false;
  std::tm n = day;
  n.tm_hour = 12;
  n.tm_min = n.tm_sec = 0;
  n.tm_isdst = -1;  // whatever holds on that day
  noon = std::mktime(&n);
  return noon != static_cast<std::time_t>(-1);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring dashes and ASCII letter case.
bool SameUuid(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '-') ++i;
    while (j < b.size() && b[j] == '-') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (AsciiLower(a[i++]) != AsciiLower(b[j++])) return false;
  }
}

bool NotOnlyDashes(std::string_view s) {
  for (char c : s) {
    if (c != '-') return true;
  }
  return false;
}

bool Ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (Ascii(a) && Ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
  }
  std::unique_ptr<char, decltype(&g_free)> fa(
      g_utf8_casefold(a.data(), static_cast<gssize>(a.size())), g_free);
  std::unique_ptr<char, decltype(&g_free)> fb(
      g_utf8_casefold(b.data(), static_cast<gssize>(b.size())), g_free);
  return std::string_view(fa.get()) == std::string_view(fb.get());
}

}  // namespace

std::string onDay(std::time_t t, std::time_t now) {
  std::tm tDay{}, nowDay{};
  std::time_t tNoon = 0, nowNoon = 0;
  if (!Noon(t, tDay, tNoon) || !Noon(now, nowDay, nowNoon)) return "";
  // The hour added makes a day of 23 hours (a change of clock) count as one.
  const int64_t hours = (static_cast<int64_t>(nowNoon) - tNoon) / 3600 + 1;
  const int64_t days = hours / 24;
  if (days <= 0) return "today";
  if (days == 1) return "yesterday";
  if (days < 7) return std::string("on ") + kWeekdays[tDay.tm_wday];
  std::string out = std::string("on ") + kMonths[tDay.tm_mon] + " " + std::to_string(tDay.tm_mday);
  if (tDay.tm_year != nowDay.tm_year) out += ", " + std::to_string(tDay.tm_year + 1900);
  return out;
}

std::string onDay(base::Time t, base::Time now) {
  using std::chrono::system_clock;
  return onDay(system_clock::to_time_t(t), system_clock::to_time_t(now));
}

bool isMe(const worldsync::Member& m, const app::Snapshot& snap) {
  std::string_view mine;
  if (auto it = snap.UUIDs.find(snap.Current); it != snap.UUIDs->end()) mine = it->second;
  if (NotOnlyDashes(mine) && NotOnlyDashes(m.UUID)) return SameUuid(mine, m.UUID);
  return SameName(m.Name, snap.Current);
}

std::string lastOn(int64_t ms, base::Time now) {
  if (ms == 0) return "";
  // Whole seconds, rounded down also before 1970.
  const int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  std::string day =
      onDay(static_cast<std::time_t>(secs), std::chrono::system_clock::to_time_t(now));
  if (day.empty()) return "";
  if (day.starts_with("on ")) day.erase(0, 3);
  return "Last on " + day;
}

std::string friendLine(const worldsync::Friend& f, base::Time now) {
  if (f.State == "playing") return f.World.empty() ? "Playing" : "Playing " + f.World;
  if (f.State == "online") return "Online";
  return lastOn(f.LastSeen, now);
}

std::string joined(const std::vector<std::string>& items, const std::string& word) {
  const size_t n = items.size();
  if (n == 0) return "";
  if (n == 1) return items[0];
  if (n > 3) {
    return items[0] + ", " + items[1] + " " + word + " " + std::to_string(n - 2) + " more";
  }
  std::string out = items[0];
  for (size_t i = 1; i + 1 < n; ++i) out += ", " + items[i];
  return out + " " + word + " " + items[n - 1];
}

}  // namespace ui
