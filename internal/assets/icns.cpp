#include "assets/icns.h"

#include <cstdint>

namespace assets {

namespace {

void PutHeader(std::string& out, std::string_view type, uint64_t length) {
  out.append(type.substr(0, 4));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((length >> shift) & 0xff));
  }
}

uint32_t BigEndian32(std::string_view at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(at[i]);
  return v;
}

}  // namespace

std::string PackICNS(const std::vector<IconEntry>& entries) {
  uint64_t total = 8;
  for (const IconEntry& e : entries) total += 8 + e.data.size();
  std::string out;
  out.reserve(total);
  PutHeader(out, "icns", total);
  for (const IconEntry& e : entries) {
    PutHeader(out, e.type, 8 + e.data.size());
    out.append(e.data);
  }
  return out;
}

base::Result<std::vector<IconEntry>> ReadICNS(std::string_view file) {
  if (file.size() < 8 || file.substr(0, 4) != "icns") {
    return base::Fail(base::Errorf("icns: no icon file header"));
  }
  if (BigEndian32(file.substr(4)) != file.size()) {
    return base::Fail(base::Errorf("icns: the header says %u bytes, the file has %zu",
                                   BigEndian32(file.substr(4)), file.size()));
  }
  std::vector<IconEntry> out;
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 8) return base::Fail(base::Errorf("icns: a cut entry at %zu", at));
    const uint32_t length = BigEndian32(file.substr(at + 4));
    if (length < 8 || length > file.size() - at) {
      return base::Fail(base::Errorf("icns: entry at %zu claims %u bytes", at, length));
    }
    out.push_back({std::string(file.substr(at, 4)), std::string(file.substr(at + 8, length - 8))});
    at += length;
  }
  return out;
}

}  // namespace assets
