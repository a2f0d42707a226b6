// What a world folder holds: its regular files and folders, without the
// game's lock file, Distant Horizons' databases, downloads still being
// written, links and other irregular entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace worldsync {

// Prefix of a download still being written into a world folder.
inline constexpr std::string_view kPartPrefix = ".gravelin-part-";

struct scanned {
  std::string Path;  // relative, "/" between elements
  int64_t Size = 0;
  int64_t Mtime = 0;  // Unix milliseconds

  bool operator==(const scanned&) const = default;
};

struct ScanResult {
  std::vector<scanned> files;
  std::vector<std::string> dirs;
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
