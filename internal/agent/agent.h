// The background agent: the second process of the program, started with
// "-background". It holds background.lock in the data directory, keeps
// local copies of every world (the keeper), runs the backup sender, writes
// the status file the window process reads, shows the menu-bar item and
// notices when its own program file is replaced.
//
//   agent::Config cfg{.Data = data, .Places = places, .Log = log, ...};
//   agent::Ended end = agent::Run(base::Context::Background(), cfg);
//   switch (end.outcome) {
//     case agent::Outcome::kOtherAgent: ...  // log "already running"
//     case agent::Outcome::kQuit: ...        // ask the window to leave, watch the Trash
//     case agent::Outcome::kNewProgram: ...  // RestartBackground(program)
//     case agent::Outcome::kFailed: ...      // report end.cause, exit non-zero
//   }
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/login_item.h"
#include "agent/processes.h"
#include "agent/status.h"
#include "base/context.h"
#include "base/log.h"
#include "finder/finder.h"
#include "keeper/keeper.h"
#include "tray/backend.h"

namespace agent {

enum class Outcome {
  kOtherAgent,  // another agent holds the lock
  kQuit,        // quit from the menu bar, or the context ended
  kNewProgram,  // the program file changed
  kFailed,      // the agent could not start: its lock file cannot be used
};

// How Run ended, and for kFailed why.
struct Ended {
  Outcome outcome = Outcome::kQuit;
  base::Error cause;
};

// What the backup sender gets from the agent.
struct SenderFeed {
  std::function<std::vector<keeper::State>()> States;  // the keeper's current states
  keeper::ExtraFiles Extra;                            // may be empty
};

struct Config {
  std::string Data;                   // the data directory
  finder::Places Places;              // where the keeper finds worlds
  std::shared_ptr<base::Logger> Log;  // the agent's log; null: none
  std::function<void()> OpenWindow;   // behind "Open Veltrin"
  std::string Exe;                    // the program file, watched; empty: not watched
  bool NoTray = false;                // run without the menu-bar item

  // The mod-set files of a world, given to the keeper and the sender (one
  // gatherer for both; it must serialise its own calls). Empty: none.
  keeper::ExtraFiles Extra;
  // Runs the backup sender until the context ends. Empty: no sender.
  std::function<void(const base::Context&, const SenderFeed&)> Send;
  // The menu bar; null: the platform's.
  tray::Backend* Tray = nullptr;
};

// Runs the agent until the user quits from the menu bar, the context ends
// or the program file changes; every task has ended when it returns. Time
// comes from the context's clock. Only a lock held by another process means
// another agent; a data directory where the lock cannot be made fails.
Ended Run(const base::Context& ctx, const Config& cfg);

}  // namespace agent
