// Controller presses, and the bounded queue the controller pipe fills and
// the frame drains without waiting.
#pragma once

#include "base/queue.h"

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

inline constexpr size_t kPadCapacity = 16;
using PadQueue = base::BoundedQueue<Pad>;

}  // namespace ui
