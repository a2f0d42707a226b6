// A SHA-256 held as its 32 bytes. The sync state names every content of a
// world up to three times; as 64 hex digits in a std::string each name
// costs a heap block of 80 bytes besides the string itself.
#pragma once

#include <array>
#include <bit>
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

  // Byte order, which is also the order of the hex texts. The first eight
  // bytes as one number settle nearly every comparison of two hashes
  // without a call: the state's maps and sorts make millions.
  friend std::strong_ordering operator<=>(const digest& a, const digest& b) {
    const uint64_t x = a.lead(), y = b.lead();
    if (x != y) return x <=> y;
    return std::memcmp(a.bytes.data() + 8, b.bytes.data() + 8, a.bytes.size() - 8) <=> 0;
  }
  friend bool operator==(const digest& a, const digest& b) { return a.bytes == b.bytes; }

 private:
  // The first eight bytes as a number in their byte order.
  uint64_t lead() const {
    uint64_t v;
    std::memcpy(&v, bytes.data(), sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
};

// A listed file's hash. Those of a checked manifest and of hashing always
// read; any other text gives the zero digest, which no content has.
digest hashOf(const File& f);

}  // namespace worldsync
