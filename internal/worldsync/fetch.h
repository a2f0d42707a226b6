// Bringing a world folder to a stored version: Fetch keeps every file already in place, downloads
// the rest through
// ".gravelin-part-" files checked by SHA-256, deletes what the version does
// not list and records the sync state, so the next save starts from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "worldstore/client.h"

namespace worldsync {

// "worldsync: the folder isn't empty and isn't this world"
extern const base::Error ErrNotThisWorld;
// "worldsync: the folder has play that isn't saved yet": save it first,
// then fetch again.
extern const base::Error ErrUnsavedPlay;
// "worldsync: the world's last fetch didn't finish; fetch it again": a save
// of a folder that holds part of one version and part of another.
extern const base::Error ErrFetchUnfinished;

struct FetchResult {
  std::string World;
  int64_t Version = 0;   // the version the store answered (head's number for head)
  int Files = 0;         // files the version lists
  int64_t Size = 0;      // their total size
  int Got = 0;           // files downloaded
  int64_t GotBytes = 0;  // bytes off the wire for them
  int Packed = 0;        // downloads that came as delta packs
  int Removed = 0;       // local files the version does not list, deleted
  int Kept = 0;          // listed files already in place
  int64_t TotalMs = 0;

  bool operator==(const FetchResult&) const = default;
};

base::Json ToJson(const FetchResult& v);

struct FetchOptions {
  int64_t Version = 0;  // 0 or less: the head
  bool Play = false;    // tells the store the version is fetched to be played
  bool Force = false;   // turns any folder into the version (no ErrNotThisWorld or ErrUnsavedPlay)
};

// Brings the folder to a version of the world. `result` (may be null)
// carries the counts reached, also when it fails. ErrBusy while another
// save or fetch of the world runs.
base::Error Fetch(const base::Context& ctx, const Client& client, std::string_view world,
                  std::string_view folder, const FetchOptions& opts = {},
                  FetchResult* result = nullptr);

// Gives the world `to`, whose folder `dir` was just cloned (sizes and
// times kept) from the folder `from_dir` of the world `from`, the hash cache
// of `from`, so that its first fetch hashes only the files that differ.
// Nothing when `to` has a sync state already or `from`'s names another
// folder; no version of `to` is taken as saved.
base::Error SeedHashes(const Client& client, std::string_view from, std::string_view from_dir,
                       std::string_view to, std::string_view dir);

// The world's folder was renamed from `from_dir` to `dir` (its files and
// times as they were): the sync state follows it, so the next fetch and
// save take the folder for the world's own. Nothing when the state names
// another folder.
base::Error FolderMoved(const Client& client, std::string_view world, std::string_view from_dir,
                        std::string_view dir);

// Downloads one stored file to dest, through a temporary file renamed over
// it once its size and SHA-256 are right.
base::Error FetchFile(const base::Context& ctx, const Client& client, std::string_view sha,
                      int64_t size, const std::string& dest);

}  // namespace worldsync
