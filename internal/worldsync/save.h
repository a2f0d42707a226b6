// Saving a world folder as a new version: what the caller asks for and what
// one save did. Save does the work: it hashes the folder
// with the index's cache, asks the store which contents it lacks, sends each
// of them once (as a delta pack against the version last saved here when that
// pays, else whole), commits the file list and records the sync state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json.h"
#include "worldstore/client.h"
#include "worldstore/records.h"

namespace worldsync {

struct SaveOptions {
  std::string Name;      // the world's display name; "name" when not empty
  int64_t PlaySecs = 0;  // seconds of play the version covers; always sent
  std::string Claim;     // the hosting claim the version is saved under
  bool Release = false;  // release the claim with this version (only with a claim)
  // Origin of a world copy: with a World the version is the copy's first.
  worldsync::CopyOf CopyOf;
  // Files from outside the folder saved under a relative path (relative ->
  // absolute): the backup sender passes the world's mod set this way.
  std::map<std::string, std::string> Extra;
  // The version to commit on in place of the one the folder was last saved
  // as or fetched at. The only writer of a world passes the store's head
  // after a save came back "lost", so that the head is the folder again.
  std::optional<int64_t> Base;
};

// What one save did, filled as far as it got (also when it failed).
struct SaveResult {
  std::string World;
  int64_t Base = 0;  // the version the folder was at before (0: none)
  PushResult Push;   // the store's answer to the commit: the new version, its verdict
  int Files = 0;     // files in the version
  int64_t Size = 0;
  int Read = 0;  // files hashed anew
  int64_t ReadBytes = 0;
  int Sent = 0;           // uploads
  int64_t SentWhole = 0;  // their files' sizes
  int64_t SentBytes = 0;  // bytes over the wire
  int Packed = 0;         // uploads sent as delta packs
  int64_t ReadMs = 0;
  int64_t SendMs = 0;
  int64_t TotalMs = 0;
};

// Saves the folder as a new version of the world, sending only what the
// store lacks. `result` (may be null) is filled as far as the save got,
// also when it fails; its Push.State is the store's verdict (kLost when
// another save won). ErrBusy while another save or fetch of the world
// runs; ErrWorldChanged when the folder changed under the save.
base::Error Save(const base::Context& ctx, const Client& client, std::string_view world,
                 std::string_view folder, const SaveOptions& opts = {},
                 SaveResult* result = nullptr);

// The store's verdict on a version saved on a base that was no longer its
// head: it is kept, but the head stays another save's.
inline constexpr std::string_view kLost = "lost";

// Files at or below this size always go whole: a pack would not pay.
inline constexpr int64_t kPackMinSize = 8192;
// Whole files below this size go as they are; larger ones as zstd.
inline constexpr int64_t kZstdMinSize = 4096;

// The largest delta pack worth sending for a file of this size: three
// quarters of it, at most 64 MiB.
int64_t PackLimit(int64_t size);

}  // namespace worldsync
