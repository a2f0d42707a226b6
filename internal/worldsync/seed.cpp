#include "base/file.h"
#include "worldstore/ids.h"
#include "worldsync/fetch.h"
#include "worldsync/kept_state_internal.h"
#include "worldsync/local_paths_internal.h"
#include "worldsync/lock_internal.h"

namespace worldsync {

base::Error SeedHashes(const Client& client, std::string_view from, std::string_view from_dir,
                       std::string_view to, std::string_view dir) {
  RETURN_IF_ERROR(checkWorldID(from));
  RETURN_IF_ERROR(checkWorldID(to));
  ASSIGN_OR_RETURN(std::string source_dir, absoluteFolder(from_dir));
  ASSIGN_OR_RETURN(std::string target_dir, absoluteFolder(dir));
  if (base::Exists(statePath(client.StateDir, to))) return {};
  state source = currentState(client.StateDir, from);
  if (source.Dir != source_dir) return {};
  // Only the cache: an entry vouches for a file of its size and time, which
  // the clone kept; what the store holds of `to` is learnt by its fetch.
  state seeded;
  seeded.World = std::string(to);
  seeded.Dir = std::move(target_dir);
  seeded.Files = std::move(source.Files);
  seeded.Blocks = std::move(source.Blocks);
  return storeState(seeded, client.StateDir);
}

base::Error FolderMoved(const Client& client, std::string_view world, std::string_view from_dir,
                        std::string_view dir) {
  RETURN_IF_ERROR(checkWorldID(world));
  ASSIGN_OR_RETURN(std::string from, absoluteFolder(from_dir));
  ASSIGN_OR_RETURN(std::string to, absoluteFolder(dir));
  ASSIGN_OR_RETURN(base::FileLock held, lockWorld(client.StateDir, world));
  state st = currentState(client.StateDir, world);
  if (st.Dir != from) return {};
  // The cache keys files by their place in the folder: it stays good.
  st.Dir = std::move(to);
  return storeState(st, client.StateDir);
}

}  // namespace worldsync
