// The folders the search starts from, and the launchers' settings that name
// more of them.
#pragma once

#include <string>
#include <vector>

#include "finder/finder.h"

namespace finder {

struct Root {
  std::string dir;  // cleaned
  std::string launcher;
  std::string edition;  // empty for a Java root
};

// The fixed roots of the platform, in the order that decides which root
// wins a world two of them reach.
std::vector<Root> FixedRoots(const Places& places);

// The roots named by the settings of the launchers behind `roots` (only
// roots with an empty edition), then $THESEUS_CONFIG_DIR.
std::vector<Root> CustomRoots(const std::vector<Root>& roots);

// The value of `key` in a key=value settings file: the first line holding
// "=" whose text before it, trimmed, is the key; the text after it, trimmed.
// A ".properties" file unescapes "\:" and "\\". Empty when missing.
std::string Setting(const std::string& path, const std::string& key);

// The folder names inside dir that are folders themselves (links are not).
std::vector<std::string> SubFolders(const std::string& dir);

}  // namespace finder
