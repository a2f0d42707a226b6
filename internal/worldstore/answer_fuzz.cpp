// Reads arbitrary bytes as the store's JSON answers: whatever parses as JSON
// becomes each kind of record without a crash, whatever its shape.
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "worldstore/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = base::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  (void)worldsync::FromJson<worldsync::WorldInfo>(*j);
  (void)worldsync::FromJson<worldsync::VersionInfo>(*j);
  (void)worldsync::FromJson<worldsync::Friends>(*j);
  (void)worldsync::FromJson<worldsync::Host>(*j);
  (void)worldsync::FromJson<worldsync::WorldList>(*j);
  (void)worldsync::FromJson<worldsync::PushResult>(*j);
  (void)worldsync::FromJson<worldsync::ClaimResult>(*j);
  return 0;
}
