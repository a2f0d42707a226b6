// A generated Minecraft-like world folder for tests and benchmarks: a
// gzipped NBT level.dat, region files of 4 KiB blocks with the mix of
// incompressible chunk data, patterned data and zero padding that real ones
// have, small player, stats and data files, and (optionally) everything a
// world scan must pass over: the game's session.lock, Distant Horizons'
// database files, a download still being written, links to a file and to a
// folder, and empty folders. Mutators change files the way play does and move
// their times forward, so that a cache keyed on size and time sees each
// change.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testkit {

struct WorldTreeOptions {
  int regions = 4;         // region files, spread over the three dimensions
  int region_blocks = 16;  // 4 KiB blocks per region file
  int small_files = 8;     // player, stats, advancement and data files
  int small_size = 2048;   // their mean size in bytes
  bool oddities = true;    // the entries a scan passes over, links, empty folders
  uint64_t seed = 1;
  std::string name = "Generated World";
};

class WorldTree {
 public:
  // Makes the world in root (created with its parents).
  static base::Result<WorldTree> Make(std::string root, const WorldTreeOptions& options = {});

  const std::string& root() const { return root_; }
  std::string path(std::string_view rel) const;

  // What a scan of the folder lists, sorted in byte order, and what it
  // passes over (files, links and folders with their contents).
  std::vector<std::string> listedFiles() const { return {files_.begin(), files_.end()}; }
  std::vector<std::string> listedDirs() const { return {dirs_.begin(), dirs_.end()}; }
  const std::vector<std::string>& skipped() const { return skipped_; }
  std::vector<std::string> regionFiles() const;
  int64_t totalBytes() const;  // of the listed files

  // Sets a new time, one second past the file's current one.
  base::Error Touch(std::string_view rel);
  // Gives k distinct blocks of the file new content (k is capped at the
  // number of blocks).
  base::Error RewriteBlocks(std::string_view rel, int k);
  base::Error Append(std::string_view rel, int64_t n);
  base::Error Truncate(std::string_view rel, int64_t size);
  base::Error Delete(std::string_view rel);
  // Writes a new or replaced listed file (making its folders).
  base::Error Write(std::string_view rel, std::string_view data);

  // One 4 KiB block of region-like content.
  static std::string RegionBlock(std::mt19937_64& rng);

 private:
  WorldTree() = default;
  base::Error put(const std::string& rel, std::string_view data, bool listed);
  base::Error bumpTime(const std::string& rel);

  std::string root_;
  std::mt19937_64 rng_;
  int64_t next_mtime_ms_ = 0;
  std::set<std::string> files_, dirs_;
  std::vector<std::string> skipped_;
};

}  // namespace testkit
