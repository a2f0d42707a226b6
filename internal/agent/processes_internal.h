// What the agent's processes code shares with its tests and run loop, under
// the names the design gives them; callers outside the package use
// processes.h.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"

namespace agent {

// Opens (creating, mode 0644) and locks the file, exclusively and without
// waiting; not held() when either fails. The lock goes with the object.
base::FileLock lockOnce(const std::string& path);

// The app bundle holding the program (Bundle.app/Contents/MacOS/program),
// else empty.
std::string bundleOf(const std::string& program);

// WatchTrash on the context's clock.
void watchTrash(const base::Context& ctx, const std::string& program, const std::string& data);

// Whether the bundle went to the Trash: watched every 2 s on the context's
// clock for up to 10 minutes, ending early when an agent runs again.
bool trashed(const base::Context& ctx, const std::string& bundle, const std::string& data);

// WindowCommand with the opener named (empty: none).
std::vector<std::string> windowCommand(const std::string& program, const std::string& opener);

}  // namespace agent
