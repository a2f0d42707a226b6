#include <map>
#include <mutex>

#include "worldsync/kept_state_internal.h"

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

state currentState(const std::string& state_dir, std::string_view world, state* on_disk) {
  {
    std::lock_guard lock(keptMu());
    auto it = kept().find(statePath(state_dir, world));
    if (it != kept().end()) {
      if (on_disk) *on_disk = state{};  // World is empty: matches no state of a world
      return it->second;
    }
  }
  state s = loadState(state_dir, world);
  if (on_disk) *on_disk = s;
  return s;
}

base::Error storeState(state& s, const std::string& state_dir, state* on_disk) {
  if (on_disk && s.sameStored(*on_disk)) return {};
  base::Error err = s.save(state_dir);
  if (err.ok() && on_disk) {
    *on_disk = s;
    on_disk->extra.clear();
  }
  std::string key = statePath(state_dir, s.World);
  std::lock_guard lock(keptMu());
  if (!err.ok()) {
    state copy = s;
    copy.extra.clear();
    kept()[key] = std::move(copy);
  } else {
    kept().erase(key);
  }
  return err;
}

}  // namespace worldsync
