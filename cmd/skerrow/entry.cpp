#include "entry.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "base/error.h"
#include "selfup/selfup.h"
#include "shell.h"
#include "version.h"

namespace skerrow {

int Main(int argc, char** argv, const HubSetup& setup) {
  // Before anything else: an update may replace the program file later.
  selfup::AtStart(argc, argv);
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "-version") {
    std::printf("%s\n", kVersion);
    return 0;
  }
  const std::string data = dataDir();
  if (role == "-uninstall") return 1;
  const std::string program = ProgramPath();
  if (role == "-trash-watch") {
    agent::WatchTrash(program, data);
    return 0;
  }
  // Only the window process reports the move, in its own log.
  const std::string moved = moveOldData(data);
  // A failure shows where it matters: the agent cannot lock its file.
  IGNORE_ERROR(makeDataDir(data));
  if (role == "-background") return runBackground(data, program);
  return runWindow(data, moved, setup);
}

}  // namespace skerrow
