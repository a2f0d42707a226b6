// Data the benchmarks generate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace bench {

// n bytes of a xorshift stream from seed: nothing in them compresses, and
// the same seed gives the same bytes.
inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return s;
}

}  // namespace bench
