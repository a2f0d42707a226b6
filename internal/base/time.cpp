// Unix milliseconds to and from Time.
#include <limits>

#include "base/context.h"

namespace base {

int64_t UnixMillis(Time t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Time FromUnixMillis(int64_t ms) {
  // Stored times come from files and peers; clamp instead of overflowing.
  constexpr int64_t kPerMs = 1'000'000;
  constexpr int64_t kMax = std::numeric_limits<Time::rep>::max() / kPerMs;
  if (ms > kMax) return Time::max();
  if (ms < -kMax) return Time::min();
  return Time(std::chrono::milliseconds(ms));
}

}  // namespace base
