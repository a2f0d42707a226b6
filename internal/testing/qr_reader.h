// Reads a QR code back from a drawn frame with the outside reader zbarimg
// (package zbar-tools): a pixel box of the image is cut out, framed in white
// for the quiet zone the reader needs, and decoded.
#pragma once

#include <string>

#include "base/error.h"
#include "codec/png.h"
#include "gfx/oplist.h"

namespace testkit {

// Whether zbarimg is on PATH.
bool HaveQrReader();

// The text of the one code inside `pixels` (a box of `image`, whole pixels),
// as `zbarimg --raw -q` prints it without its last line feed; an error when
// the reader finds none or fails.
base::Result<std::string> ReadQr(const codec::Image& image, gfx::Box pixels, int margin = 64);

}  // namespace testkit
