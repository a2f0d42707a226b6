// The agent's status file, copies/status.json: when it was written, the
// world being copied and every world's state. The window process reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "keeper/keeper.h"

namespace agent {

struct Status {
  base::Time Written{};
  std::string Busy;                   // id of the world being copied, or empty
  std::vector<keeper::State> Worlds;  // in the keeper's display order
};

// Compact JSON: "written" (RFC 3339, local time), "busy" (left out when
// empty), "worlds".
std::string EncodeStatus(const Status& status);

// Writes the status file through a temporary file and a rename, making the copies
// folder first; failures are ignored (the next change writes again).
void WriteStatus(const std::string& data, const Status& status);

// The status file of the data directory; none when it cannot be read or is
// not JSON.
std::optional<Status> ReadStatus(const std::string& data);

// The menu-bar status line and whether it tells of a problem. Only worlds
// that all have a copy are called backed up.
std::pair<std::string, bool> Line(const std::vector<keeper::State>& worlds,
                                  const std::string& busy);

}  // namespace agent
