// Taking the per-world lock: for saves and fetches only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "worldsync/lock.h"

namespace worldsync {

// Opens the lock file (mode 0600) and takes an exclusive, non-blocking lock
// on it; ErrBusy when another holder has it.
base::Result<base::FileLock> lockFile(const std::string& path);

// Makes the state folder and locks the world's lock file in it. The lock is
// released when the returned value goes.
base::Result<base::FileLock> lockWorld(const std::string& state_dir, std::string_view world);

}  // namespace worldsync
