// Small text helpers shared by readers of other programs' files.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text without leading and trailing white space: ASCII blanks and the
// other Unicode White_Space characters (U+0085, U+00A0, U+2000..U+200A, ...).
std::string_view TrimSpace(std::string_view s);

// The words of the text (split at white space as TrimSpace knows it)
// joined by single blanks: no space at either end, none doubled.
std::string SingleSpaced(std::string_view s);

// The number of characters of UTF-8 text: every byte but the 10xxxxxx ones
// that continue a character counts once.
size_t CodePoints(std::string_view s);

// The text with ASCII letters lowered; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);

// The text with &, <, > and, when quotes is set, ' and " written as XML
// character references: with quotes it fits attribute values too.
std::string XmlEscape(std::string_view s, bool quotes = true);

}  // namespace base
