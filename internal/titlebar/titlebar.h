// The title bar's tint: on macOS the window's title bar takes the colour
// behind the interface; elsewhere the bar does nothing.
#pragma once

#include <memory>

#include "gfx/oplist.h"
#include "window/window.h"

namespace titlebar {

// The native side: tints the title bar of the window behind a view with
// red, green and blue from 0 to 1.
class Bar {
 public:
  virtual ~Bar() = default;
  virtual void veltrinBar(void* view, double r, double g, double b) = 0;
};

// The bar of this platform. Linux windows keep the window manager's title
// bar, so it does nothing.
std::unique_ptr<Bar> Native();

// Tints the bar behind a view event with the colour (its alpha unused);
// other events and events without a view are ignored.
void Match(const window::Event& e, gfx::Colour c, Bar& bar);

}  // namespace titlebar
