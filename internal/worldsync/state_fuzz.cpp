// Reads arbitrary bytes as a world's sync state: never a crash, and what
// reads must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "worldsync/state_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = worldsync::decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  const std::string once = worldsync::encodeState(*s);
  auto again = worldsync::decodeState(once);
  if (!again || worldsync::encodeState(*again) != once) std::abort();
  return 0;
}
