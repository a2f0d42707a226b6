// World ids: 1 to 64 ASCII letters, digits, "-" or "_". They name state and
// lock files and request paths, so the rule also keeps them from reaching
// outside a folder; ids that come from the store or from disk are checked
// with it before they are used.
#pragma once

#include <string_view>

#include "base/error.h"

namespace worldsync {

base::Error checkWorldID(std::string_view id);

}  // namespace worldsync
