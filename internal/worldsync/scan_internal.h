// What a world folder holds: its regular files and folders, without the
// game's lock file, Distant Horizons' databases, the program's working files
// (downloads and restores still being written), links and other irregular
// entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace worldsync {

// Prefix of a download still being written into a world folder.
inline constexpr std::string_view kPartPrefix = ".gravelin-part-";
// Prefix of the working folders and files of a restore from the copy store.
inline constexpr std::string_view kRestorePartPrefix = ".veltrin-part-";

// Whether a path element is one of the program's working names: never part
// of a world, passed over by the scan and refused in a manifest.
inline bool isWorkingName(std::string_view name) {
  return name.starts_with(kPartPrefix) || name.starts_with(kRestorePartPrefix);
}

struct scanned {
  std::string Path;  // relative, "/" between elements
  int64_t Size = 0;
  int64_t Mtime = 0;  // Unix milliseconds

  bool operator==(const scanned&) const = default;
};

struct ScanResult {
  std::vector<scanned> files;
  std::vector<std::string> dirs;
  std::vector<scanned> parts;  // regular files of downloads still being written (passed over)
};

// Walks the world folder in name order. The first error reaching an entry
// (a missing folder included) ends the scan.
base::Result<ScanResult> scan(const std::string& world_dir);

// Adds files from outside the folder under their relative paths (replacing
// scanned files of the same path) with the folders above them, then sorts
// files by path and folders in byte order.
base::Error withExtra(ScanResult& scan, const std::map<std::string, std::string>& extra);

struct FileStat {
  int64_t size = 0;
  int64_t mtime = 0;  // Unix milliseconds
};
// Size and time of a path, links followed.
base::Result<FileStat> statFile(const std::string& path);

}  // namespace worldsync
