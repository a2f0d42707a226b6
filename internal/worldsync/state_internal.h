// The sync state of one world: where it was last saved from or fetched into,
// at which store version, that version's file list, a hash cache of the
// folder and the block sums of contents hashed or fetched here. One file
// "<id>.state" per world in a state folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "worldsync/digest_internal.h"
#include "worldsync/save.h"

namespace worldsync {

// One hash cache entry: the file's size and time when it was hashed.
struct cached {
  int64_t Size = 0;
  int64_t Mtime = 0;  // Unix milliseconds
  digest SHA256;

  bool operator==(const cached&) const = default;
};

// Whether block sums are kept for a content of this size. Smaller ones never
// travel as packs, either way (kPackMinSize), so their sums would never be
// read, and a world has thousands of them; their hash cache entry alone
// vouches for them.
inline bool keepsSums(int64_t size) { return size > kPackMinSize; }

struct state {
  std::string World;
  std::string Dir;                      // absolute folder last saved from or fetched into
  int64_t Seq = 0;                      // store version of that save or fetch; 0 when none
  std::map<std::string, digest> Saved;  // path -> hash of that version
  std::map<std::string, cached> Files;  // hash cache by path
  std::map<digest, std::vector<uint64_t>> Blocks;  // hash -> block sums (keepsSums contents)
  std::string PackSent;                            // hash of the mods file last sent to the store
  // Files from outside the folder that count as part of the world for one
  // run (relative path -> absolute path); never stored.
  std::map<std::string, std::string> extra;

  // The file to read for a manifest path.
  std::string src(const std::string& folder, const std::string& path) const;

  // Drops block sums no saved or cached hash names.
  void prune();
  // Writes the state as it is through "<id>.state.tmp", fsync and rename.
  base::Error write(const std::string& state_dir) const;
  // prune, then write.
  base::Error save(const std::string& state_dir) {
    prune();
    return write(state_dir);
  }

  // Every stored field; `extra` is not compared.
  bool sameStored(const state& o) const;
  // A SHA-256 of every stored field: equal digests, equal stored fields.
  std::string storedDigest() const;
};

std::string statePath(const std::string& state_dir, std::string_view world);

// The stored state of the world, or a fresh one when the file is missing,
// unreadable, damaged, of another format or of another world.
state loadState(const std::string& state_dir, std::string_view world);

// The file's bytes: a magic, a format version, the fields, and a CRC-32C
// of all that. Written to `out` a piece at a time, as they are made: the
// file of a large world is many megabytes.
base::Error encodeState(const state& s, base::Writer& out);
std::string encodeState(const state& s);
base::Result<state> decodeState(std::string_view data);

}  // namespace worldsync
