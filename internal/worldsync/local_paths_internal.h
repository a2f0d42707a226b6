// Paths that saves and fetches make: the absolute world folder and the
// names of downloads still being written.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace worldsync {

// The folder made absolute against the working folder and cleaned.
base::Result<std::string> absoluteFolder(std::string_view folder);

// The current Unix time in nanoseconds in base 36, then a process-wide
// counter in decimal (the first name of a process ends in "1").
std::string randName();

// kPartPrefix + randName(): a name the scan passes over.
std::string partName();

}  // namespace worldsync
