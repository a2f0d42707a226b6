// What the pack codec's tests and fuzzer use besides its public header.
#pragma once

#include <cstdint>
#include <string_view>

namespace deltapack {

// The sum of one block: its CRC-32C in the high 32 bits, its CRC-32 in the
// low 32 bits.
uint64_t blockSum(std::string_view block);

}  // namespace deltapack
