#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "selfup/selfup.h"

namespace selfup {
namespace {

std::optional<uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// year, month, day and build of "2026.12.17-118".
std::optional<std::array<uint64_t, 4>> parts(std::string_view v) {
  size_t hyphen = v.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  std::string_view date = v.substr(0, hyphen);
  std::array<uint64_t, 4> out;
  for (int i = 0; i < 3; i++) {
    size_t dot = date.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = Number(date.substr(0, dot));
    if (!n) return std::nullopt;
    out[i] = *n;
    date = dot == std::string_view::npos ? std::string_view() : date.substr(dot + 1);
  }
  auto build = Number(v.substr(hyphen + 1));
  if (!build) return std::nullopt;
  out[3] = *build;
  return out;
}

}  // namespace

bool Newer(const std::string& a, const std::string& b) {
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return false;
  return *pa > *pb;
}

}  // namespace selfup
