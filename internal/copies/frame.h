// Whether a content file is sound enough to be named by a copy.
#pragma once

#include <string>

namespace copies {

// Whether the file is exactly one whole Zstandard frame: its header, every
// block up to the last one and the checksum when the frame has one, ending
// at the file's end. Only the headers are read, so a frame cut short (as a
// crash or a full disk leaves one) is told apart without decoding it.
bool WholeZstdFrame(const std::string& path);

}  // namespace copies
