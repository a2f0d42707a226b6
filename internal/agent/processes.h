// The helpers around the agent process that the window process uses too:
// whether an agent runs, starting one, the Trash watcher and the command
// that opens the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/log.h"

namespace agent {

// The copy store's folder, "copies" under the data directory, and the
// agent's status file in it.
std::string CopiesDir(const std::string& data);
std::string StatusFile(const std::string& data);

// Whether an agent holds background.lock in the data directory (also when
// the file cannot be opened).
bool Running(const std::string& data);

// Start the program with "-background" in a session of its own; only a
// failure to start is reported.
base::Error StartBackground(const std::string& program);
base::Error RestartBackground(const std::string& program);

// Inside an app bundle, starts the program with "-trash-watch" in "/" and a
// session of its own; outside one, does nothing.
base::Error StartTrashWatch(const std::string& program);

// The Trash watcher's whole run: for up to 10 minutes, watches whether the
// program's bundle goes to the Trash while no agent runs, and then removes
// the login item.
void WatchTrash(const std::string& program, const std::string& data);
// Whether a path lies in a Trash folder: macOS's ".Trash" and ".Trashes",
// and the freedesktop ones (the home Trash and "$topdir/.Trash-$uid").
bool InTrash(const std::string& path);

// The command that opens the window: "/usr/bin/open -n <bundle>" inside an
// app bundle where that program exists, else the program itself.
std::vector<std::string> WindowCommand(const std::string& program);

// The shell's open-window callback: starts WindowCommand of the program,
// logging "open window: %s" when that fails (log may be null).
std::function<void()> WindowOpener(const std::string& program, std::shared_ptr<base::Logger> log);

}  // namespace agent
