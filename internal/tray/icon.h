// The menu-bar glyph and its problem dot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tray {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kDotColour{0, 0, 0, 255};

// A non-premultiplied RGBA image, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // width * height

  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

base::Result<Image> DecodePng(std::string_view png);
base::Result<std::string> EncodePng(const Image& image);

// The built-in 36 by 36 template icon: the program's glyph, a block seen
// from above, its three faces told apart only by their alpha (the menu bar
// uses nothing else of a template image).
const std::string& Icon();

// The icon with the problem dot in its top right corner, a clear ring
// between the dot and the glyph. An icon that cannot be decoded comes back
// unchanged.
std::string withDot(std::string_view png, Rgba colour);

}  // namespace tray
