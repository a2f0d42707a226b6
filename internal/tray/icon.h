// The menu-bar glyph and its problem dot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/png.h"

namespace tray {

inline constexpr codec::Rgba kDotColour{0, 0, 0, 255};

// The built-in 36 by 36 template icon: the program's glyph, a block seen
// from above, its three faces told apart only by their alpha (the menu bar
// uses nothing else of a template image).
const std::string& Icon();

// The icon with the problem dot in its top right corner, a clear ring
// between the dot and the glyph. An icon that cannot be decoded comes back
// unchanged.
std::string withDot(std::string_view png, codec::Rgba colour);

}  // namespace tray
