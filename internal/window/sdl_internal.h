// SDL's input events as frame events: points become pixels, wheel notches
// become pixel distances, and the window losing the focus cancels the
// pointer. Apart from the window so tests can feed it events built in code.
#pragma once

#include <SDL.h>

#include <optional>

#include "gfx/input.h"

namespace window {

struct PointScale {
  float x = 1, y = 1;  // pixels per point (SDL_GetWindowSizeInPixels / SDL_GetWindowSize)
  float notch = 60;    // pixels one wheel notch scrolls
};

std::optional<gfx::InputEvent> Translate(const SDL_Event& e, const PointScale& k);

}  // namespace window
