// QR codes of the sign-in address: the encoder seam over qrcodegen (no
// exception leaves it) and the code's one-pixel-per-module image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/png.h"

namespace ui {

// The modules of an encoded code, Size x Size, row by row.
struct QrCode {
  int version = 0;  // 1 to 40
  int size = 0;     // modules a side: 17 + 4 x version
  std::vector<uint8_t> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x] != 0; }
};

// The most bytes a code at level M holds (version 40).
inline constexpr size_t kQrMaxBytes = 2331;

// Encodes every byte of `text` (NULs too) as one byte segment at level M,
// in the smallest version that holds it, with the level never raised and
// the mask chosen by the encoder. A text over kQrMaxBytes is an error.
base::Result<QrCode> EncodeQr(std::string_view text);

// The code as an image of Size x Size pixels, one a module and no quiet
// zone: dark #10210f, light #ffffff, both opaque.
codec::Image QrImage(const QrCode& code);

}  // namespace ui
