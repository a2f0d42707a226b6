// Waiting in real time for what another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace testkit {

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
