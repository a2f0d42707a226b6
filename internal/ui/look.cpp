#include "ui/look.h"

#include "gfx/shaper.h"

namespace ui {

namespace {

std::array<gfx::Colour, kRoles + 1> palette;
std::string look_name;

// Filled while the package starts, before any window exists.
const bool filled = (useLook(), true);

}  // namespace

const gfx::Colour& colour(int role) {
  if (role < 1 || role > kRoles) return palette[0];
  return palette[role];
}

void useLook() {
  auto rgb = [](uint32_t v, uint8_t a) {
    return gfx::Colour{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v), a};
  };
  palette = {{
      {},
      rgb(0x2d9fe0, 255),  // skyTop
      rgb(0x126a9e, 255),  // skyMiddle
      rgb(0x0b4a72, 255),  // skyBottom
      rgb(0x8fd4ff, 28),   // panel
      rgb(0x8fd4ff, 28),   // tint
      rgb(0x8fd4ff, 46),   // tintStrong
      rgb(0x0f5a8a, 255),  // boxFill
      rgb(0xffffff, 255),  // ink
      rgb(0xcfe9f8, 255),  // softInk
      rgb(0xcfe9f8, 255),  // labelInk
      rgb(0xffffff, 255),  // accent
      rgb(0xffffff, 64),   // outline
      rgb(0x5fd34a, 255),  // green
      rgb(0x78e063, 255),  // greenHover
      rgb(0x0c2f08, 255),  // greenInk
      rgb(0x0b2a40, 255),  // darkInk
      rgb(0xffe08a, 255),  // yellow
      rgb(0xffd08a, 255),  // warn
  }};
  for (int role = 1; role <= kRoles; ++role) palette[role].role = static_cast<uint8_t>(role);
  look_name = "sky";
  (void)filled;
}

const std::string& look() { return look_name; }

int64_t hash(std::string_view name) {
  uint64_t h = 0;  // unsigned arithmetic wraps as the signed one is asked to
  for (char32_t cp : gfx::DecodeUtf8(name)) h = h * 31 + cp;
  return static_cast<int64_t>(h);
}

gfx::Colour avatarColour(std::string_view name) {
  const int64_t h = hash(name);
  const uint64_t magnitude = h < 0 ? 0 - static_cast<uint64_t>(h) : static_cast<uint64_t>(h);
  return avatarColours[magnitude % avatarColours.size()];
}

}  // namespace ui
