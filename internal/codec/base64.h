// Standard Base64 (RFC 4648 section 4, with "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace codec {

std::string EncodeBase64(std::string_view data);

// Strict: the length is a multiple of four, padding only at the end, no
// white space, and the bits a padded quantum leaves over are zero. Anything
// else fails with "base64: illegal data at input byte <n>".
base::Result<std::string> DecodeBase64(std::string_view text);

// Lenient, for the game's own files: line breaks are skipped and decoding
// stops at the first bad quantum, keeping what came before.
std::string DecodeBase64Prefix(std::string_view text);

}  // namespace codec
