// The program shell's pieces that the process roles share: the data
// directory, the places to search for worlds, the program's own path, and
// the agent and Trash watcher roles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/context.h"
#include "base/log.h"
#include "finder/finder.h"

namespace skerrow {

// The environment value, empty when unset.
std::string Env(const char* name);

// SKERROW_DATA when non-empty, else "Veltrin" in the user's
// Library/Application Support.
std::string dataDir();

// The older product names, in order: they name older data folders beside
// the data directory and older app bundles.
inline constexpr const char* kOldNames[] = {"Marrowby", "Dovrel Minecraft"};

// Moves the data folder of an older product name into place when
// SKERROW_DATA is empty and the data directory is not there; leaves a link
// at the old path. Returns the old path, or empty when nothing moved.
std::string moveOldData(const std::string& data);

// Where the world search looks: the home folder (APPDATA, LOCALAPPDATA,
// SKERROW_GAME_DIR as an extra place), or everything below
// VELTRIN_FIND_HOME when that is set.
finder::Places places();

// The program file as the system reported it at start; empty when unknown.
std::string ProgramPath();

// The window process's update server: SKERROW_UPDATE_BASE, else the
// built-in one.
std::string updateBase();
// Where usage reports go: SKERROW_REPORT_URL, else the built-in address.
std::string reportURL();

// The window's answer when asked to leave.
enum class LeaveAnswer {
  kNoWindow,  // no window port is recorded
  kLeaves,
  kStays,   // it refused: it is busy (Minecraft is open)
  kFailed,  // no answer came
};

// The agent role, "-background": runs the agent until it quits, then acts on
// its outcome. Returns the exit status: 1 when the agent could not start
// (the cause printed and logged), else 0.
int runBackground(const std::string& data, const std::string& program);

// What the agent role and the window's agent check do to the system; tests
// give their own.
struct AgentOps {
  std::function<bool(const std::string& data)> Running = agent::Running;
  std::function<base::Error(const std::string& program)> StartWithComputer =
      agent::StartWithComputer;
  std::function<base::Error(const std::string& program)> StartBackground = agent::StartBackground;
  std::function<base::Error(const std::string& program)> RestartBackground =
      agent::RestartBackground;
  std::function<base::Error(const std::string& program)> StartTrashWatch = agent::StartTrashWatch;
  std::function<LeaveAnswer(const std::string& data)> AskLeave;  // empty: skerrow::AskLeave
};

// What the agent role does once the agent has ended; the exit status.
int afterAgent(const agent::Ended& end, const std::string& data, const std::string& program,
               base::Logger& log, bool log_to_file, const AgentOps& ops = {});

// The window process's agent check: installs the login item (not with
// SKERROW_DATA) and starts the agent unless one runs. Nothing without the
// program's own path.
void ensureBackground(const std::string& data, const std::string& program, base::Logger& log,
                      const AgentOps& ops = {});

// Runs a program to its end, for renameMacApp's signing.
class Runner {
 public:
  virtual ~Runner() = default;
  // The error (none when it exited 0) and its standard output and error.
  virtual base::Error Run(const std::vector<std::string>& argv, std::string& output) = 0;
};
std::unique_ptr<Runner> NewRunner();

// An app bundle of an older product name (the program in
// <bundle>/Contents/MacOS) is named anew in its Info.plist, signed again ad
// hoc and renamed "Veltrin.app" unless that is there already.
void renameMacApp(const std::string& program, base::Logger& log, Runner& run);

// The agent's backup sender over the connection in the data directory
// (storage.json).
std::function<void(const base::Context&, const agent::SenderFeed&)> BackupSender(
    const std::string& data, std::shared_ptr<base::Logger> log);

// The window's loopback port from running.port; 0 when unreadable or not a
// plain decimal number.
int WindowPort(const std::string& data);

// Asks a window process of this data directory to leave.
LeaveAnswer AskLeave(const std::string& data);

// Makes the data directory owner-only (0700), since copies keep files the
// game made private, with its missing parents (0755).
base::Error makeDataDir(const std::string& data);

}  // namespace skerrow
