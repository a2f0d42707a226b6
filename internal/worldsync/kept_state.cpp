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

state currentState(const std::string& state_dir, std::string_view world, std::string* on_disk) {
  {
    std::lock_guard lock(keptMu());
    auto it = kept().find(statePath(state_dir, world));
    if (it != kept().end()) {
      if (on_disk) on_disk->clear();
      return it->second;
    }
  }
  state s = loadState(state_dir, world);
  if (on_disk) *on_disk = s.storedDigest();
  return s;
}

base::Error storeState(state& s, const std::string& state_dir, std::string* on_disk) {
  // Pruned first, so that the digest is of what would be written: one
  // digest for the check and the record.
  s.prune();
  std::string digest;
  if (on_disk) {
    digest = s.storedDigest();
    if (digest == *on_disk) return {};
  }
  base::Error err = s.write(state_dir);
  if (err.ok() && on_disk) *on_disk = std::move(digest);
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
