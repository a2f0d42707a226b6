#include "codec/hash.h"
#include "worldsync/digest_internal.h"

namespace worldsync {

std::optional<digest> digest::FromHex(std::string_view hex) {
  if (!ValidSHA(hex)) return std::nullopt;
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  digest d;
  for (size_t i = 0; i < d.bytes.size(); i++) {
    d.bytes[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return d;
}

std::string digest::hex() const { return codec::Hex(raw()); }

digest hashOf(const File& f) { return digest::FromHex(f.SHA256).value_or(digest{}); }

}  // namespace worldsync
