// PNG images, decoded to and encoded from plain RGBA pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace codec {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// A non-premultiplied RGBA image, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // width * height

  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The size a PNG's header gives, read without decoding the pixels: for
// callers that want only certain sizes and should not pay for others.
struct PngSize {
  int width = 0;
  int height = 0;
};
base::Result<PngSize> ReadPngSize(std::string_view png);

// Any PNG the library reads, as RGBA; images over 4096 x 4096 pixels are refused.
base::Result<Image> DecodePng(std::string_view png);
base::Result<std::string> EncodePng(const Image& image);

}  // namespace codec
