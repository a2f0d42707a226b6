// The keeper as the agent drives it, so that tests can stand in for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"

namespace agent {

class Keeping {
 public:
  virtual ~Keeping() = default;
  virtual void Run(const base::Context& ctx) = 0;
  virtual std::vector<keeper::State> States() = 0;
  virtual std::string Busy() = 0;
};

// Makes the keeper; changed must be called whenever the states or the busy
// id may have changed.
using KeeperMaker = std::function<std::unique_ptr<Keeping>(const Config& cfg, base::Clock& clock,
                                                           std::function<void()> changed)>;

// The keeper over the copy store in the data directory.
std::unique_ptr<Keeping> MakeKeeper(const Config& cfg, base::Clock& clock,
                                    std::function<void()> changed);

// Run with the keeper made by make.
Ended runWith(const base::Context& ctx, const Config& cfg, const KeeperMaker& make);

}  // namespace agent
