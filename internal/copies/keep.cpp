#include <time.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include "copies/copies.h"

namespace copies {

namespace {

constexpr base::Duration kWeek = std::chrono::seconds(604'800);
constexpr base::Duration kDayBand = std::chrono::seconds(3'196'800);  // 37 days

// The local calendar day and month of a time.
std::pair<int, int> LocalDayMonth(base::Time t) {
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  struct tm tm = {};
  localtime_r(&secs, &tm);
  int month = (tm.tm_year + 1900) * 12 + tm.tm_mon;
  return {month * 32 + tm.tm_mday, month};
}

}  // namespace

std::vector<bool> Keep(const std::vector<base::Time>& times, base::Time now, int least, int most) {
  const size_t n = times.size();
  std::vector<size_t> order(n);  // newest first; equal times keep input order
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return times[a] > times[b]; });

  std::vector<bool> keep(n, false);
  std::set<int> days, months;
  for (size_t i : order) {
    base::Duration age = now - times[i];
    if (age < kWeek) {
      keep[i] = true;
    } else if (age < kDayBand) {
      keep[i] = days.insert(LocalDayMonth(times[i]).first).second;
    } else {
      keep[i] = months.insert(LocalDayMonth(times[i]).second).second;
    }
  }

  if (most > 0) {
    const size_t start = static_cast<size_t>(std::max(least, 1));
    for (;;) {
      std::vector<size_t> kept;
      for (size_t i : order) {
        if (keep[i]) kept.push_back(i);
      }
      if (kept.size() <= static_cast<size_t>(most) || kept.size() < 2) break;
      // Drop the kept copy closest to its newer neighbour, never the newest,
      // the oldest or one of the first `least`.
      size_t pick = 0;
      base::Duration best{};
      for (size_t j = start; j + 2 <= kept.size(); ++j) {
        base::Duration gap = times[kept[j - 1]] - times[kept[j]];
        if (pick == 0 || gap < best) {
          pick = j;
          best = gap;
        }
      }
      if (pick == 0) break;
      keep[kept[pick]] = false;
    }
  }

  for (size_t i = 0; i < n && i < static_cast<size_t>(std::max(least, 0)); ++i)
    keep[order[i]] = true;
  return keep;
}

}  // namespace copies
