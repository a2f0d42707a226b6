// What saves and fetches use of a manifest besides its public header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "worldsync/manifest.h"

namespace worldsync {

// Files by path, folders, both in byte order.
void sort(Manifest& m);

// ManifestText in pieces, for sending a large manifest without its text
// ever held whole: ManifestPiece appends the i-th of ManifestPieces(m).
size_t ManifestPieces(const Manifest& m);
void ManifestPiece(const Manifest& m, size_t i, std::string& out);

// Whether dir is in the sorted list (a binary search).
bool containsDir(const std::vector<std::string>& sorted_dirs, std::string_view dir);

}  // namespace worldsync
