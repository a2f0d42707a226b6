// Copying world folders cheaply: a file is a clone sharing the source's
// blocks where the file system can (btrfs, xfs), else a copy in the kernel,
// else through a buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app {

// Folders under construction in "saves" begin with this: hidden, so no
// listing takes them for worlds, and left alone when a crash leaves one.
inline constexpr std::string_view kPartFolder = ".veltrin-part-";

// A fresh path for a folder under construction inside `parent`.
std::string partFolder(const std::string& parent);

// Removes the folders under construction that an earlier run left in
// `parent` (it crashed or was killed midway); the names removed.
std::vector<std::string> dropPartFolders(const std::string& parent);

// Copies the world folder `source` to `target`, which must not exist (an
// error that IsExist() when it does, before or after). Folders are made
// with mode 0755 and regular files cloned (cloneFile); links, pipes,
// sockets and devices are never opened and left out, as are the game's
// "session.lock" at the top and Distant Horizons' "DistantHorizons.sqlite*"
// files anywhere. The copy is built in a sibling ".veltrin-part-<id>" and
// renamed into place (never over anything); a failure removes it.
base::Error cloneWorld(const std::string& source, const std::string& target);

// Copies one regular file, not following a final link: a clone of it where
// the file system can, else copyFile.
base::Error cloneFile(const std::string& source, const std::string& target);

// Copies one regular file's bytes into `target`, created or truncated with
// mode 0644; a copy error and a close error come back joined. The target
// then gets the source's modification time as both its access and
// modification time.
base::Error copyFile(const std::string& source, const std::string& target);

}  // namespace app
