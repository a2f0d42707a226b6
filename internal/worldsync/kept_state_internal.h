// The sync state as this process last knew it. When the store has moved on
// (a version committed, a fetch finished) but the state file could not be
// written, the newer state is kept in memory and preferred over the older
// file by every later save or fetch of this process, until a write of it
// succeeds. Without it the next save would start from a stale base.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "worldsync/state_internal.h"

namespace worldsync {

// The kept state of the world in this state folder, else loadState. With
// `on_disk`, it gets the storedDigest of what the state file holds as far as
// is known (empty, which no state matches, when the kept one is newer than
// the file). A digest, not a copy: a large world's state is many megabytes.
state currentState(const std::string& state_dir, std::string_view world,
                   std::string* on_disk = nullptr);

// save of the state; when it fails the state is kept in memory (and the
// error returned), when it succeeds a kept one is dropped. With `on_disk`,
// a state with that digest is not written again (a save of an unchanged
// world then costs no write and no fsync of a file of many megabytes), and
// a written one's digest becomes it.
base::Error storeState(state& s, const std::string& state_dir, std::string* on_disk = nullptr);

}  // namespace worldsync
