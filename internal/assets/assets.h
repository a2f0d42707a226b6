// Files the program carries inside itself.
#pragma once

#include <string_view>

namespace assets {

// The application icon as an Apple icon file (ICNS): PNG images of 16 to
// 1024 pixels. The game's app bundle gets it as its icon.
std::string_view IconICNS();

}  // namespace assets
