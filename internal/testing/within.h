// Waiting in real time for what another thread or process does.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testkit {

// How many times slower this run is than a plain build: VELTRIN_TEST_SLOW
// (a whole number, set by the sanitizer runs), else 1. Deadlines are
// multiplied by it, never the waits a test sets for the code under test.
inline int SlowFactor() {
  const char* v = std::getenv("VELTRIN_TEST_SLOW");
  if (!v) return 1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && *end == '\0' && n > 0 && n < 1000 ? static_cast<int>(n) : 1;
}

// A deadline stretched by SlowFactor.
template <class Rep, class Period>
std::chrono::milliseconds Slow(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d) * SlowFactor();
}

// Polls pred every 50 ms for up to limit; true as soon as pred holds, else
// what pred says at the end.
template <class Pred>
bool Within(std::chrono::milliseconds limit, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace testkit
