// The look: the palette of colours by role, the avatar colours and the
// name hash that picks one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/oplist.h"

namespace ui {

// Palette roles.
enum Role : int {
  skyTop = 1,  // background top; the title bar
  skyMiddle,
  skyBottom,  // background bottom; dark text on light fills
  panel,
  tint,
  tintStrong,
  boxFill,
  ink,
  softInk,
  labelInk,
  accent,
  outline,
  green,
  greenHover,
  greenInk,
  darkInk,
  yellow,
  warn,
};
inline constexpr int kRoles = 18;

// The colour of a role (1 to 18), non-premultiplied.
const gfx::Colour& colour(int role);

// Fills the palette and records the look; runs once when the program starts.
void useLook();
// The name of the look in use.
const std::string& look();

inline constexpr std::array<gfx::Colour, 5> avatarColours = {{
    {0xe9, 0xa2, 0x3b, 255},
    {0x6f, 0xb6, 0xe8, 255},
    {0xc5, 0x8b, 0xe0, 255},
    {0x7c, 0xc8, 0x60, 255},
    {0xe8, 0x7a, 0x6f, 255},
}};

// h = h * 31 + code point over the name's characters, wrapping in signed
// 64 bits.
int64_t hash(std::string_view name);
// avatarColours[|hash| mod 5]; the magnitude of -2^63 is taken unsigned.
gfx::Colour avatarColour(std::string_view name);

}  // namespace ui
