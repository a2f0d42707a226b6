#include "worldsync/lock.h"

#include "worldstore/ids_internal.h"
#include "worldsync/lock_internal.h"
#include "worldsync/state_internal.h"

namespace worldsync {

const base::Error ErrBusy =
    base::Error::New("worldsync: this world is already being saved or fetched");

base::Result<base::FileLock> lockFile(const std::string& path) {
  auto lock = base::FileLock::TryLock(path, base::kPrivateFile);
  if (!lock && lock.error().Is(base::ErrLocked)) return base::Fail(ErrBusy);
  return lock;
}

base::Result<base::FileLock> lockWorld(const std::string& state_dir, std::string_view world) {
  // The id names a file: keep it from reaching outside the folder.
  if (base::Error err = checkWorldID(world); !err.ok()) return base::Fail(err);
  if (base::Error err = base::MakeDirs(state_dir); !err.ok()) return base::Fail(err);
  return lockFile(base::JoinPath(state_dir, std::string(world) + ".lock"));
}

int64_t At(const std::string& state_dir, std::string_view world) {
  if (!checkWorldID(world).ok()) return 0;
  return loadState(state_dir, world).Seq;
}

}  // namespace worldsync
