// What one look at a world folder tells the keeper: its newest change and a
// cheap fingerprint of the files a copy would hold, so that a deleted file or
// one given an older time also counts as a change.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "copies/copies.h"

namespace keeper {

// The count, total size and a mix of (path, size, time) of a set of files;
// equal prints mean, short of a hash collision, equal file lists.
struct Fingerprint {
  int64_t count = 0;
  int64_t bytes = 0;
  uint64_t mix = 0;
  void Add(std::string_view path, int64_t size, int64_t mtime_ms);
  bool operator==(const Fingerprint&) const = default;
};

struct Look {
  int64_t newest_ms = 0;  // the latest time of anything but folders; 0 when none
  Fingerprint files;
};

// Walks the world folder reading only folder entries; the print leaves out
// the paths that extra files take in a copy. Errors below the folder are
// passed over; one at the folder itself (also when it is gone by the end) is
// the error.
base::Result<Look> LookAt(const std::string& world_folder, const std::set<std::string>& extras);

// The print of a record's files, leaving out the extra files added from
// outside the world folder.
Fingerprint PrintOf(const copies::Copy& copy, const std::set<std::string>& extras);

}  // namespace keeper
