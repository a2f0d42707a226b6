// Hashing a world folder into a manifest, reusing the hashes of files whose
// size and time are unchanged since they were last hashed.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "worldsync/manifest.h"
#include "worldsync/scan_internal.h"
#include "worldsync/state_internal.h"

namespace worldsync {

// "worldsync: the world changed while it was being saved": a file changed
// between the scan and its reading (the game may still be writing).
extern const base::Error ErrWorldChanged;

struct HashResult {
  Manifest manifest;  // sorted
  int files_hashed = 0;
  int64_t bytes_hashed = 0;
  std::vector<scanned> parts;  // what the scan found of downloads still being written
};

// Scans the folder (with the state's extras), takes cached hashes where the
// size and time match and the content keeps no block sums or its sums are
// known, and hashes the rest on 4 workers in one pass each (SHA-256 and
// block sums). The state's hash cache and block sums (of the contents that
// keep them) get the new hashes; cache entries of paths that are gone are
// dropped.
//
// A file inside the folder is opened without following links at any level
// and must still be the regular file of the size and time the scan saw, so
// that one swapped for a link meanwhile is never read from outside the world.
base::Result<HashResult> hashFolder(const base::Context& ctx, const std::string& world_dir,
                                    state& st);

// The hashing half of hashFolder, over what a scan (with extras) found.
base::Result<HashResult> hashScanned(const base::Context& ctx, const std::string& world_dir,
                                     ScanResult found, state& st);

}  // namespace worldsync
