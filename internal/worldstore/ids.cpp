#include "worldstore/ids_internal.h"

namespace worldsync {

base::Error checkWorldID(std::string_view id) {
  if (id.empty() || id.size() > 64) return base::Error::New("world id must be 1-64 characters");
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return base::Error::New("world id may only hold letters, digits, - and _");
  }
  return {};
}

}  // namespace worldsync
