// Time arithmetic that the clock and the contexts share.
#pragma once

#include <chrono>
#include <limits>

#include "base/context.h"

namespace base::internal_time {

// t + d, held at the ends of the range instead of overflowing (a "forever"
// wait is a huge duration).
template <class TimePoint>
TimePoint AddSaturated(TimePoint t, Duration d) {
  using Rep = typename TimePoint::rep;
  Rep base = std::chrono::duration_cast<typename TimePoint::duration>(t.time_since_epoch()).count();
  Rep add = std::chrono::duration_cast<typename TimePoint::duration>(d).count();
  Rep sum;
  if (__builtin_add_overflow(base, add, &sum)) {
    sum = add > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
  }
  return TimePoint(typename TimePoint::duration(sum));
}

}  // namespace base::internal_time
