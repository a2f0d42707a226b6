// The program file's moves. The program path always holds a whole
// program: a build going away is first linked (or copied) to its new name,
// then the build coming in is renamed over the path.
#pragma once

#include <string>

#include "base/error.h"

namespace selfup::internal {

// <program>.new becomes the program; the program becomes <program>.prev.
base::Error SwapIn(const std::string& program);
// <program>.prev becomes the program; the program becomes <program>.bad.
base::Error GoBack(const std::string& program);
// Links from to to (replacing nothing), else copies it with its mode.
base::Error LinkOrCopy(const std::string& from, const std::string& to);
// Whether a file can be made in the folder.
bool Writable(const std::string& dir);

}  // namespace selfup::internal
