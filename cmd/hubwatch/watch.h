// The snapshot as JSON, and the fields that changed between two of them.
#pragma once

#include "app/snapshot.h"
#include "base/json.h"

namespace hubwatch {

// Every field but Now; lists of the world side's records as their sizes.
base::Json SnapshotJson(const app::Snapshot& s);

// The fields of `now` that differ from `before` (or are new in it).
base::Json Changed(const base::Json& before, const base::Json& now);

}  // namespace hubwatch
