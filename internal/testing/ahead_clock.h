// The real clock set ahead by a given amount, for tools that run a real
// program "later" (the fakestore's `clock +D`, hubwatch's --clock-offset),
// and the durations they are given ("90s", "30m", "721h", "1h30m", "500ms").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"

namespace testkit {

class AheadClock : public base::Clock {
 public:
  base::Time Now() override;
  // Timers wait real time: only the reading of the clock is ahead.
  std::shared_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override;
  // Moves the clock further ahead; returns the whole offset in milliseconds.
  int64_t Add(int64_t ms) { return ahead_ms_ += ms; }

 private:
  std::atomic<int64_t> ahead_ms_{0};
};

// A duration made of whole numbers with units (ms, s, m, h, d), such as
// "1h30m": milliseconds, or -1 when it is not one.
int64_t ParseMillis(std::string_view text);

}  // namespace testkit
