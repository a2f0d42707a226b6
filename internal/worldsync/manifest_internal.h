// What saves and fetches use of a manifest besides its public header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "worldsync/manifest.h"

namespace worldsync {

// Files by path, folders, both in byte order.
void sort(Manifest& m);

// Whether dir is in the sorted list (a binary search).
bool containsDir(const std::vector<std::string>& sorted_dirs, std::string_view dir);

}  // namespace worldsync
