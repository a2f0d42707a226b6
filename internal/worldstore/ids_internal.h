// World ids: 1 to 64 ASCII letters, digits, "-" or "_". They name state and
// lock files, so the rule also keeps them from reaching outside a folder.
#pragma once

#include <string_view>

#include "base/error.h"

namespace worldsync {

base::Error checkWorldID(std::string_view id);

}  // namespace worldsync
