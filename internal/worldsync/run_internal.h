// What a save and a fetch of one world share: their first step (the
// checked id, the folder made absolute, the world's lock and its sync
// state) and the path-to-hash map of a file list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "worldstore/client.h"
#include "worldsync/fetch_record_internal.h"
#include "worldsync/manifest.h"
#include "worldsync/state_internal.h"

namespace worldsync {

struct runStart {
  std::string world;
  std::string dir;      // the folder, absolute
  base::FileLock held;  // the world's lock, until the run ends
  state st;             // the state as this process last knew it
  std::string on_disk;  // storedDigest of what the state file holds, as far as is known
};

// Checks the id, makes the folder absolute, takes the world's lock (ErrBusy
// while another save or fetch holds it) and reads the state.
base::Result<runStart> beginRun(const Client& client, std::string_view world,
                                std::string_view folder);

// Every file's path with its hash.
hashMap hashesOf(const std::vector<File>& files);
// The same, taking the paths instead of copying them.
hashMap hashesOf(std::vector<File>&& files);

}  // namespace worldsync
