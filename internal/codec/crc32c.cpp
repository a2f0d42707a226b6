#include "codec/crc32c.h"

#include <array>
#include <cstring>

#include "codec/hash.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace codec {

namespace crc32c {

namespace {

constexpr uint32_t kPoly = 0x82f63b78;  // Castagnoli, reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t Portable(uint32_t crc, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo =
        c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    c = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xff];
  return ~c;
}

#if defined(__x86_64__)

namespace {

// Large buffers run as three interleaved streams of kStride bytes each: the
// instruction's latency is three times its issue rate, so one stream leaves
// the unit two thirds idle. The streams' registers are joined with a shift
// by kStride zero bytes, done as four table lookups.
constexpr size_t kStride = 1024;

struct Shift {
  std::array<std::array<uint32_t, 256>, 4> t{};

  __attribute__((target("sse4.2"))) static uint32_t ByZeros(uint32_t reg) {
    uint64_t c = reg;
    for (size_t i = 0; i < kStride / 8; ++i) c = _mm_crc32_u64(c, 0);
    return static_cast<uint32_t>(c);
  }

  Shift() {
    // The shift is linear over GF(2): build it from the images of single bits.
    uint32_t bit_image[32];
    for (int b = 0; b < 32; ++b) bit_image[b] = ByZeros(uint32_t{1} << b);
    for (int k = 0; k < 4; ++k) {
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r = 0;
        for (int b = 0; b < 8; ++b) {
          if (v & (1u << b)) r ^= bit_image[8 * k + b];
        }
        t[k][v] = r;
      }
    }
  }

  uint32_t operator()(uint32_t reg) const {
    return t[0][reg & 0xff] ^ t[1][(reg >> 8) & 0xff] ^ t[2][(reg >> 16) & 0xff] ^ t[3][reg >> 24];
  }
};

const Shift& StrideShift() {
  static const Shift shift;
  return shift;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

bool HasHardware() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t crc, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  uint64_t c = ~crc;
  if (n >= 3 * kStride) {
    const Shift& shift = StrideShift();
    do {
      uint64_t a = c, b = 0, d = 0;
      for (size_t i = 0; i < kStride; i += 8) {
        a = _mm_crc32_u64(a, Load64(p + i));
        b = _mm_crc32_u64(b, Load64(p + kStride + i));
        d = _mm_crc32_u64(d, Load64(p + 2 * kStride + i));
      }
      // Register after A|B|C = shift(shift(a) ^ b) ^ d: the register is
      // linear in its starting value and in the data.
      c = shift(shift(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
          static_cast<uint32_t>(d);
      p += 3 * kStride;
      n -= 3 * kStride;
    } while (n >= 3 * kStride);
  }
  for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, Load64(p));
  for (; n > 0; --n, ++p) c = _mm_crc32_u8(static_cast<uint32_t>(c), *p);
  return ~static_cast<uint32_t>(c);
}

#else

bool HasHardware() { return false; }
uint32_t Hardware(uint32_t crc, const void* data, size_t n) { return Portable(crc, data, n); }

#endif

}  // namespace crc32c

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  static const bool hardware = crc32c::HasHardware();
  return hardware ? crc32c::Hardware(crc, data, n) : crc32c::Portable(crc, data, n);
}

}  // namespace codec
