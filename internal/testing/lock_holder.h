// Which process holds a file's whole-file lock, from the system's lock
// table: tests end a detached agent by the pid that holds its
// background.lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testkit {

// The holder of the flock on path; 0 when none does (or the file is gone).
pid_t LockHolder(const std::string& path);

// Ends the agent of a data directory, if one holds its lock, and waits up to
// 10 s for it to be gone. A late agent (one starting now) is waited for up to
// `settle` first.
void EndAgent(const std::string& data, std::chrono::milliseconds settle = std::chrono::seconds(0));

}  // namespace testkit
