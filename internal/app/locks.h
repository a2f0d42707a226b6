// The ranks of the hub's long-lived locks: a thread takes them only in
// increasing rank, so backupMu before ownMu before the leaf locks before
// App::mu; two leaf locks are never held together. Debug builds abort on a
// lock taken out of rank or taken again (base/ranked_mutex.h).
#pragma once

namespace app {

inline constexpr int kBackupRank = 1;  // backupMu: one backup, restore or give-back pass
inline constexpr int kOwnRank = 2;     // ownMu: own-worlds.json, the pending saves, borrowed.json
inline constexpr int kLeafRank = 3;    // sayMu, faceMu, modesMu, listMu: one file or table each
inline constexpr int kMuRank = 4;      // App::mu: the snapshot and the state beside it

}  // namespace app
