// The file list of one world version, as exchanged with the store, and the
// rules every listed path must keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace worldsync {

struct File {
  std::string Path;  // relative to the world folder, "/" between elements
  int64_t Size = 0;
  std::string SHA256;  // 64 lowercase hex digits
  int64_t Mtime = 0;   // Unix milliseconds

  bool operator==(const File&) const = default;
};

// The largest file a manifest may list (1 TiB).
inline constexpr int64_t kMaxFileSize = int64_t{1} << 40;

struct Manifest {
  std::vector<File> Files;        // sorted by path, byte order
  std::vector<std::string> Dirs;  // every folder, empty ones too, sorted

  // Sorts, then checks every path (none under a working name), duplicates,
  // sizes (0 to kMaxFileSize, adding up without overflow) and hashes, that
  // each file's folder is listed, and that there is a top-level "level.dat".
  base::Error Check();
  int64_t Size() const;

  bool operator==(const Manifest&) const = default;
};

// "bad path %q" for a path no manifest may hold: empty, ".", absolute, not
// clean, leaving the folder, holding "\", NUL or ":", or over 1024 bytes.
base::Error CheckPath(std::string_view path);

// Exactly 64 characters, each 0-9 or a-f.
bool ValidSHA(std::string_view s);

// {"files": [{"path", "size", "sha256", "mtime"}...], "dirs": [...]}; "dirs"
// is left out when empty.
base::Json ManifestToJson(const Manifest& m);
// The same object written straight as compact JSON text, without the tree:
// a large world's tree costs more than all else a save holds.
std::string ManifestText(const Manifest& m);
// Reads leniently (names without regard to case, unknown names ignored); a
// value of the wrong type is an error.
base::Result<Manifest> ManifestFromJson(const base::Json& j);

}  // namespace worldsync
