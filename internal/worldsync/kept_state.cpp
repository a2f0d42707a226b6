#include "worldsync/kept_state.h"

#include <map>
#include <mutex>

namespace worldsync {
namespace {

std::mutex& keptMu() {
  static std::mutex mu;
  return mu;
}

// By state file path; states are moved in and copied out whole.
std::map<std::string, state>& kept() {
  static auto* table = new std::map<std::string, state>();
  return *table;
}

}  // namespace

state currentState(const std::string& state_dir, std::string_view world) {
  {
    std::lock_guard lock(keptMu());
    auto it = kept().find(statePath(state_dir, world));
    if (it != kept().end()) return it->second;
  }
  return loadState(state_dir, world);
}

base::Error storeState(state& s, const std::string& state_dir) {
  base::Error err = s.save(state_dir);
  std::string key = statePath(state_dir, s.World);
  std::lock_guard lock(keptMu());
  if (err) {
    state copy = s;
    copy.extra.clear();
    kept()[key] = std::move(copy);
  } else {
    kept().erase(key);
  }
  return err;
}

}  // namespace worldsync
