// A SHA-256 held as its 32 bytes. The sync state names every content of a
// world up to three times; as 64 hex digits in a std::string each name
// costs a heap block of 80 bytes besides the string itself.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "worldsync/manifest.h"

namespace worldsync {

struct digest {
  std::array<uint8_t, 32> bytes{};

  // Of 64 lowercase hex digits (ValidSHA); nothing for any other text.
  static std::optional<digest> FromHex(std::string_view hex);
  std::string hex() const;
  std::string_view raw() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // Byte order, which is also the order of the hex texts.
  friend std::strong_ordering operator<=>(const digest& a, const digest& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) <=> 0;
  }
  friend bool operator==(const digest& a, const digest& b) { return a.bytes == b.bytes; }
};

// A listed file's hash. Those of a checked manifest and of hashing always
// read; any other text gives the zero digest, which no content has.
digest hashOf(const File& f);

}  // namespace worldsync
