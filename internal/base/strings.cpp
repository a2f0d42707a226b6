#include "base/strings.h"

#include <cstdint>

namespace base {

namespace {

// Length of the white space character that starts s, or 0.
size_t SpaceAtStart(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || s.size() < 2) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[1]);
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (s.size() < 3) return 0;
  unsigned char c2 = static_cast<unsigned char>(s[2]);
  uint32_t r = ((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
  if ((c & 0xF0) != 0xE0 || (c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
  bool space = r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
               r == 0x202F || r == 0x205F || r == 0x3000;
  return space ? 3 : 0;
}

// Length of the white space character that ends s, or 0.
size_t SpaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); n++) {
    std::string_view tail = s.substr(s.size() - n);
    if (SpaceAtStart(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = SpaceAtStart(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = SpaceAtEnd(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string SingleSpaced(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  while (!s.empty()) {
    if (size_t n = SpaceAtStart(s); n > 0) {
      gap = true;
      s.remove_prefix(n);
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += s[0];
    s.remove_prefix(1);
  }
  return out;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string XmlEscape(std::string_view s, bool quotes) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += quotes ? "&#39;" : "'";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&#34;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace base
