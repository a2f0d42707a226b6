// Apple icon files (ICNS) of PNG images: the header "icns" and the file's
// length, then one entry per image, each its four-letter type and its length
// (both lengths big-endian and counting their own 8-byte headers).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace assets {

struct IconSize {
  const char* type;
  int pixels;
};

// The PNG entry types of the icon's sizes, smallest first.
inline constexpr IconSize kIconSizes[] = {
    {"icp4", 16},  {"icp5", 32},  {"icp6", 64},   {"ic07", 128},
    {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
};

struct IconEntry {
  std::string type;  // four characters
  std::string data;  // a PNG
};

// The icon file of these entries, in their order.
std::string PackICNS(const std::vector<IconEntry>& entries);

// The entries of an icon file; an error for anything that is not one whole
// file (wrong header, a length past the end or shorter than its header).
base::Result<std::vector<IconEntry>> ReadICNS(std::string_view file);

}  // namespace assets
