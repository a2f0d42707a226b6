// Unsigned LEB128 varints: 7 bits a byte, least significant group first,
// the high bit set on every byte but the last. At most 10 bytes carry 64
// bits; anything longer, or a tenth byte with bits past the 64th, is refused
// so that a hostile stream cannot wrap a length around.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

inline constexpr int kMaxVarintBytes = 10;

inline void AppendUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Signed numbers as zigzag varints: small magnitudes of either sign stay short.
inline uint64_t Zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t Unzigzag(uint64_t u) {
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

// Steps through the bytes of one varint. Feed bytes until it reports done
// or failed.
class VarintParser {
 public:
  enum Step { kMore, kDone, kTooLong };
  Step Feed(uint8_t b) {
    // The tenth byte holds bit 63 alone and must end the varint.
    if (n_ == kMaxVarintBytes - 1 && b > 1) return kTooLong;
    value_ |= uint64_t{b & 0x7fu} << (7 * n_);
    n_++;
    return (b & 0x80) ? kMore : kDone;
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0;
  int n_ = 0;
};

// Takes one varint off the front of `in`; false when it is cut short or
// malformed (in is then left in an unspecified position).
inline bool TakeUvarint(std::string_view& in, uint64_t* v) {
  VarintParser p;
  while (!in.empty()) {
    uint8_t b = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    switch (p.Feed(b)) {
      case VarintParser::kMore:
        continue;
      case VarintParser::kDone:
        *v = p.value();
        return true;
      case VarintParser::kTooLong:
        return false;
    }
  }
  return false;
}

}  // namespace codec
