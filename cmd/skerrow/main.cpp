// skerrow: the program's entry. The first argument alone chooses the role:
// none the window, "-background" the agent, "-trash-watch" the Trash
// watcher; "-version" and "-uninstall" answer at once.
#include <cstdio>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "base/file.h"
#include "selfup/selfup.h"
#include "shell.h"
#include "window_role.h"

int main(int argc, char** argv) {
  // Before anything else: an update may replace the program file later.
  selfup::AtStart(argc, argv);
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "-version") {
    std::printf("%s\n", VELTRIN_VERSION);
    return 0;
  }
  const std::string data = skerrow::dataDir();
  if (role == "-uninstall") return 1;
  const std::string program = skerrow::ProgramPath();
  if (role == "-trash-watch") {
    agent::WatchTrash(program, data);
    return 0;
  }
  // Only the window process reports the move, in its own log.
  const std::string moved = skerrow::moveOldData(data);
  // A failure shows where it matters: the agent cannot lock its file.
  IGNORE_ERROR(skerrow::makeDataDir(data));
  if (role == "-background") return skerrow::runBackground(data, program);
  return skerrow::runWindow(data, moved);
}
