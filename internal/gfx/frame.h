// The layout context of one frame: the window's pixel size, the frame's
// time, pixels per unit, the operation list being recorded, and the earliest
// redraw the drawing asked for; the input of the frame and what the drawing
// hands back to the window.
#pragma once

#include <optional>
#include <vector>

#include "base/context.h"
#include "gfx/input.h"
#include "gfx/oplist.h"

namespace gfx {

struct Frame {
  int width = 1;  // pixels
  int height = 1;
  base::Time now{};
  double ppu = 1;  // pixels per unit, for sizes and for text
  OpList* ops = nullptr;
  std::optional<base::Time> redraw;  // the earliest redraw asked for
  std::vector<InputEvent> events;    // input since the previous frame, in order
  FrameResult result;                // filled by the drawing

  void RedrawAt(base::Time t) {
    if (!redraw || t < *redraw) redraw = t;
  }
};

}  // namespace gfx
