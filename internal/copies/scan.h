// Which files and folders a copy holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace copies {

struct Scanned {
  std::string path;  // relative, "/" separators
  int64_t size = 0;
  int64_t mtime = 0;   // Unix milliseconds
  std::string source;  // the absolute file to read
  bool extra = false;  // from outside the world folder
};

struct Scan {
  std::vector<Scanned> files;     // by path, in byte order
  std::vector<std::string> dirs;  // in byte order
};

// Walks the world folder (links not followed) and adds the extra files.
base::Result<Scan> ScanWorld(const std::string& root,
                             const std::map<std::string, std::string>& extra);

}  // namespace copies
