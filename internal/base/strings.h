// Small text helpers shared by readers of other programs' files.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text without leading and trailing white space: ASCII blanks and the
// other Unicode White_Space characters (U+0085, U+00A0, U+2000..U+200A, ...).
std::string_view TrimSpace(std::string_view s);

// The text with ASCII letters lowered; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);

// The text with &, ', <, > and " written as XML character references, fit
// for element text and attribute values alike.
std::string XmlEscape(std::string_view s);

}  // namespace base
