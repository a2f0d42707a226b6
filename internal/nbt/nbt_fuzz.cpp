// Reads arbitrary bytes; whatever reads must encode and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nbt/nbt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = nbt::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  auto once = nbt::Encode(r->root, r->name);
  if (!once) std::abort();
  auto again = nbt::Read(*once);
  if (!again) std::abort();
  auto twice = nbt::Encode(again->root, again->name);
  if (!twice || *twice != *once) std::abort();
  return 0;
}
