// The two ways a mod link fails before any download: the link names no mod,
// or the mod has no version the program can run. Compared by identity.
#pragma once

#include "base/error.h"

namespace minipack {

extern const base::Error ErrNotModLink;  // "that link isn't a mod on Modrinth"
extern const base::Error ErrNoVersion;   // "no version of this mod that Veltrin can run"

}  // namespace minipack
