// Controller presses, and the bounded queue the controller pipe fills and
// the frame drains without blocking.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace ui {

enum Pad : int {
  PadA = 0,
  PadB = 1,
  PadY = 2,
  PadStart = 3,
  PadUp = 4,
  PadDown = 5,
  PadLeft = 6,
  PadRight = 7,
};

class PadQueue {
 public:
  explicit PadQueue(size_t capacity = 16) : capacity_(capacity) {}
  // False when the queue is full (the press is dropped).
  bool TryPush(Pad p) {
    std::lock_guard lock(mu_);
    if (q_.size() >= capacity_) return false;
    q_.push_back(p);
    return true;
  }
  std::optional<Pad> TryPop() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    Pad p = q_.front();
    q_.pop_front();
    return p;
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::deque<Pad> q_;
};

}  // namespace ui
