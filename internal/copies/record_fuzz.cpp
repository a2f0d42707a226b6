// Reads arbitrary bytes as a copy record and as a world record: never a
// crash, and what reads must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "copies/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto copy = copies::DecodeCopy(text)) {
    const std::string once = copies::EncodeCopy(*copy);
    auto again = copies::DecodeCopy(once);
    if (!again || copies::EncodeCopy(*again) != once) std::abort();
  }
  if (auto info = copies::DecodeInfo(text)) {
    const std::string once = copies::EncodeInfo(*info);
    auto again = copies::DecodeInfo(once);
    if (!again || copies::EncodeInfo(*again) != once) std::abort();
  }
  return 0;
}
