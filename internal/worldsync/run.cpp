#include "worldstore/ids_internal.h"
#include "worldsync/kept_state_internal.h"
#include "worldsync/local_paths_internal.h"
#include "worldsync/lock_internal.h"
#include "worldsync/run_internal.h"

namespace worldsync {

base::Result<runStart> beginRun(const Client& client, std::string_view world,
                                std::string_view folder) {
  RETURN_IF_ERROR(checkWorldID(world));
  runStart r;
  r.world = std::string(world);
  ASSIGN_OR_RETURN(r.dir, absoluteFolder(folder));
  ASSIGN_OR_RETURN(r.held, lockWorld(client.StateDir, world));
  r.st = currentState(client.StateDir, world, &r.on_disk);
  return r;
}

hashMap hashesOf(const std::vector<File>& files) {
  hashMap out;
  for (const File& f : files) out.emplace_hint(out.end(), f.Path, hashOf(f));
  return out;
}

hashMap hashesOf(std::vector<File>&& files) {
  hashMap out;
  for (File& f : files) {
    const digest h = hashOf(f);
    // Each file's hash text goes at once: the list and the map are held
    // together only as paths.
    std::string().swap(f.SHA256);
    out.emplace_hint(out.end(), std::move(f.Path), h);
  }
  files = {};
  return out;
}

}  // namespace worldsync
