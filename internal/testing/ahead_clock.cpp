#include "testing/ahead_clock.h"

#include <regex>
#include <string>

namespace testkit {

base::Time AheadClock::Now() {
  return base::RealClock().Now() + std::chrono::milliseconds(ahead_ms_.load());
}

std::shared_ptr<base::Timer> AheadClock::AfterFunc(base::Duration d, std::function<void()> fn) {
  return base::RealClock().AfterFunc(d, std::move(fn));
}

int64_t ParseMillis(std::string_view view) {
  static const std::regex part("([0-9]{1,9})(ms|s|m|h|d)");
  const std::string text(view);
  int64_t total = 0;
  size_t at = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), part), end; it != end; ++it) {
    if (static_cast<size_t>(it->position()) != at) return -1;
    at += static_cast<size_t>(it->length());
    const std::string unit = (*it)[2];
    const int64_t per = unit == "ms"  ? 1
                        : unit == "s" ? 1000
                        : unit == "m" ? 60'000
                        : unit == "h" ? 3'600'000
                                      : 86'400'000;
    total += std::stoll((*it)[1]) * per;
  }
  return at == text.size() && at > 0 ? total : -1;
}

}  // namespace testkit
