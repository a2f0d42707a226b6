#include "copies/store_lock.h"

#include <chrono>
#include <thread>

namespace copies {

base::Result<base::FileLock> LockStore(const base::Context& ctx, const std::string& dir) {
  // Real time, not the context's clock: the wait is on another process.
  constexpr auto kLookEvery = std::chrono::milliseconds(10);
  RETURN_IF_ERROR(base::MakeDirs(dir));
  const std::string path = base::JoinPath(dir, "store.lock");
  for (;;) {
    auto lock = base::FileLock::TryLock(path, base::kSharedFile);
    if (lock.has_value() || !lock.error().Is(base::ErrLocked)) return lock;
    if (ctx.Done()) return base::Fail(ctx.Err());
    std::this_thread::sleep_for(kLookEvery);
  }
}

}  // namespace copies
