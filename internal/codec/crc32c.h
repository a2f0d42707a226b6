// The two CRC-32C implementations behind codec::Crc32c, visible so tests can
// check them against each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec::crc32c {

// Slicing-by-8 tables; runs anywhere.
uint32_t Portable(uint32_t crc, const void* data, size_t n);

// Whether the processor has the CRC-32C instruction (SSE4.2).
bool HasHardware();
// The CRC-32C instruction; call only when HasHardware().
uint32_t Hardware(uint32_t crc, const void* data, size_t n);

}  // namespace codec::crc32c
