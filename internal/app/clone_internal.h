// Seams of the folder cloning, for tests.
#pragma once

#include <functional>
#include <string>

namespace app::internal {

struct CloneHooks {
  bool noClone = false;  // FICLONE is refused, as on ext4 or tmpfs
  // Runs before each file of a cloneWorld walk is opened, with its path
  // relative to the source.
  std::function<void(const std::string& rel)> beforeOpen = nullptr;
};

// The hooks in place (none unless a test set them).
CloneHooks CurrentCloneHooks();

// Puts hooks in place for the whole process while it lives.
class ScopedCloneHooksForTesting {
 public:
  explicit ScopedCloneHooksForTesting(CloneHooks hooks);
  ~ScopedCloneHooksForTesting();
  ScopedCloneHooksForTesting(const ScopedCloneHooksForTesting&) = delete;
  ScopedCloneHooksForTesting& operator=(const ScopedCloneHooksForTesting&) = delete;
};

}  // namespace app::internal
