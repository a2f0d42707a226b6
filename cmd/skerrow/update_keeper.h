// The update loops of the two long-lived processes: the window's keeper,
// which confirms the running build, looks for updates and switches over
// to a waiting build when nothing is going on, and the agent's, which only
// looks for updates and puts them in place.
#pragma once

#include <string>

#include "base/context.h"
#include "selfup/selfup.h"

namespace skerrow {

// What the update keeper needs of the window process.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // The screen the window shows now (1 sign-in, 2 worlds, ...).
  virtual int Screen() = 0;
  // Whether a game, a start, a save or a shared-world check is under way.
  virtual bool Busy() = 0;
  // Closes the hub before the process image is replaced.
  virtual void Close() = 0;
  // Whether an agent holds the agent lock (it then does the checking).
  virtual bool AgentRunning() = 0;
  // Ends the process.
  virtual void Exit(int status) = 0;
};

// Runs until the context ends or the process switches over. `program` is
// the program's own path (empty when unknown: never switches).
void keepUpToDate(const base::Context& ctx, selfup::Updater& up, UpdateHost& host,
                  const std::string& program);

// The agent's loop: a check 2 minutes after the start, then every 10.
void agentUpdates(const base::Context& ctx, selfup::Updater& up);

}  // namespace skerrow
