// The lock that keeps the processes using one copy store apart: the agent
// takes and thins while the window restores, and a sweep must never see the
// content of a copy that is still being taken as unnamed.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"

namespace copies {

// "store.lock" in the store folder (both made when missing), locked
// exclusively; waits while another holder has it, until the context ends.
// Two locks of one store within one process also wait for each other.
base::Result<base::FileLock> LockStore(const base::Context& ctx, const std::string& dir);

}  // namespace copies
