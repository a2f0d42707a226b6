// Base64 in the URL-safe alphabet without padding ("-" and "_" for "+" and
// "/"), as JSON Web Tokens carry their parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codec {

std::string Base64UrlEncode(std::string_view bytes);
// The bytes; none when the text holds a character outside the alphabet,
// padding or white space, or has an impossible length.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace codec
