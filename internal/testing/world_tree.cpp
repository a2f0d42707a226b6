#include "testing/world_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "base/file.h"
#include "codec/gzip.h"

namespace testkit {

namespace {

constexpr size_t kBlock = 4096;
constexpr int64_t kFirstMtimeMs = 1'700'000'000'000;

void fillRandom(std::mt19937_64& rng, char* p, size_t n) {
  while (n >= 8) {
    uint64_t v = rng();
    std::memcpy(p, &v, 8);
    p += 8;
    n -= 8;
  }
  for (uint64_t v = rng(); n > 0; n--, v >>= 8) *p++ = static_cast<char>(v);
}

std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  fillRandom(rng, s.data(), n);
  return s;
}

std::string uuid(std::mt19937_64& rng) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; i++) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += kHex[rng() & 15];
  }
  return s;
}

// Big-endian NBT pieces for a minimal level.dat: the game's world list and
// our own readers look for Data.LevelName and Data.LastPlayed.
void nbtName(std::string& out, std::string_view name) {
  out.push_back(static_cast<char>(name.size() >> 8));
  out.push_back(static_cast<char>(name.size()));
  out.append(name);
}

std::string levelDat(std::string_view level_name, int64_t last_played) {
  std::string nbt;
  nbt.push_back(10);  // compound ""
  nbtName(nbt, "");
  nbt.push_back(10);  // compound "Data"
  nbtName(nbt, "Data");
  nbt.push_back(8);  // string "LevelName"
  nbtName(nbt, "LevelName");
  nbtName(nbt, level_name);
  nbt.push_back(4);  // long "LastPlayed"
  nbtName(nbt, "LastPlayed");
  for (int i = 7; i >= 0; i--) nbt.push_back(static_cast<char>(last_played >> (8 * i)));
  nbt.push_back(3);  // int "version"
  nbtName(nbt, "version");
  nbt.append("\x00\x00\x4a\xbd", 4);
  nbt.push_back(0);  // end of Data
  nbt.push_back(0);  // end of root
  auto gz = codec::Gzip(nbt);
  return gz ? *gz : nbt;
}

// The two header sectors of a region file: a location table and time stamps
// for the chunks present, zeros for the rest.
std::string regionHeader(std::mt19937_64& rng, int chunks) {
  std::string h(2 * kBlock, '\0');
  for (int i = 0; i < std::min(chunks, 1024); i++) {
    uint32_t sector = 2 + static_cast<uint32_t>(i);
    h[4 * i] = static_cast<char>(sector >> 16);
    h[4 * i + 1] = static_cast<char>(sector >> 8);
    h[4 * i + 2] = static_cast<char>(sector);
    h[4 * i + 3] = 1;
    uint32_t t = 1'700'000'000u + static_cast<uint32_t>(rng() % 100000);
    for (int b = 0; b < 4; b++) h[kBlock + 4 * i + b] = static_cast<char>(t >> (24 - 8 * b));
  }
  return h;
}

std::string jsonText(std::mt19937_64& rng, size_t size) {
  static const char* kKeys[] = {
      "minecraft:play_time",  "minecraft:walk_one_cm", "minecraft:jump",
      "minecraft:mine_block", "minecraft:oak_log",     "minecraft:stone",
      "minecraft:deaths",     "minecraft:crafted",     "minecraft:sprint_one_cm"};
  std::string s = "{\n  \"stats\": {\n";
  while (s.size() + 40 < size) {
    s += "    \"";
    s += kKeys[rng() % std::size(kKeys)];
    s += "\": " + std::to_string(rng() % 1000000) + ",\n";
  }
  s += "    \"end\": 0\n  }\n}\n";
  return s;
}

}  // namespace

std::string WorldTree::RegionBlock(std::mt19937_64& rng) {
  std::string b(kBlock, '\0');
  int kind = static_cast<int>(rng() % 100);
  if (kind < 55) {
    fillRandom(rng, b.data(), kBlock);  // deflated chunk data
  } else if (kind < 80) {
    // Runs over a small palette: block states and light data that chunk
    // compression left patterned.
    char palette[4];
    fillRandom(rng, palette, sizeof palette);
    for (size_t i = 0; i < kBlock;) {
      uint64_t r = rng();
      size_t run = 1 + (r & 15);
      char c = palette[(r >> 4) & 3];
      for (; run > 0 && i < kBlock; run--) b[i++] = c;
    }
  } else {
    // The end of a chunk's last sector: a little data, then zero padding.
    fillRandom(rng, b.data(), 64 + rng() % 448);
  }
  return b;
}

base::Result<WorldTree> WorldTree::Make(std::string root, const WorldTreeOptions& opt) {
  WorldTree t;
  t.root_ = std::move(root);
  t.rng_.seed(opt.seed);
  t.next_mtime_ms_ = kFirstMtimeMs;
  if (base::Error err = base::MakeDirs(t.root_); !err.ok()) return base::Fail(err);
  std::mt19937_64& rng = t.rng_;

  auto put = [&](const std::string& rel, std::string_view data) { return t.put(rel, data, true); };
  std::string level = levelDat(opt.name, kFirstMtimeMs);
  if (base::Error err = put("level.dat", level); !err.ok()) return base::Fail(err);
  if (base::Error err = put("level.dat_old", level); !err.ok()) return base::Fail(err);
  if (base::Error err = put("icon.png", "\x89PNG\r\n\x1a\n" + randomBytes(rng, 600)); !err.ok())
    return base::Fail(err);

  static const char* kDims[] = {"region", "DIM-1/region", "DIM1/region"};
  for (int i = 0; i < opt.regions; i++) {
    int q = i / 3;
    std::string rel = std::string(kDims[i % 3]) + "/r." + std::to_string(q % 32 - 16) + "." +
                      std::to_string(q / 32 - 8) + ".mca";
    std::string data;
    int blocks = opt.region_blocks;
    if (blocks >= 2) {
      data = regionHeader(rng, blocks - 2);
      blocks -= 2;
    }
    data.reserve(data.size() + static_cast<size_t>(blocks) * kBlock);
    for (int b = 0; b < blocks; b++) data += RegionBlock(rng);
    if (base::Error err = put(rel, data); !err.ok()) return base::Fail(err);
  }

  static const char* kSmall[] = {"playerdata", "stats", "advancements", "data"};
  for (int i = 0; i < opt.small_files; i++) {
    std::string dir = kSmall[i % 4];
    size_t size = static_cast<size_t>(
        opt.small_size / 2 + static_cast<int>(rng() % static_cast<uint64_t>(opt.small_size + 1)));
    std::string rel, data;
    if (dir == "stats" || dir == "advancements") {
      rel = dir + "/" + uuid(rng) + ".json";
      data = jsonText(rng, size);
    } else if (dir == "playerdata") {
      rel = dir + "/" + uuid(rng) + ".dat";
      data = "\x1f\x8b" + randomBytes(rng, size);
    } else {
      rel = dir + "/map_" + std::to_string(i) + ".dat";
      data = "\x1f\x8b" + randomBytes(rng, size);
    }
    if (base::Error err = put(rel, data); !err.ok()) return base::Fail(err);
  }

  if (opt.oddities) {
    // Listed, although they look like what is skipped.
    if (base::Error err = put("playerdata/session.lock", "not the top one"); !err.ok())
      return base::Fail(err);
    if (base::Error err =
            put("DistantHorizons.sqlite-old/notes.txt", "a folder of that name is kept");
        !err.ok()) {
      return base::Fail(err);
    }
    for (const char* rel : {"datapacks", "data/empty"}) {
      if (base::Error err = base::MakeDirs(t.path(rel)); !err.ok()) return base::Fail(err);
      t.dirs_.insert(rel);
    }
    // Passed over.
    for (const char* rel :
         {"session.lock", "data/DistantHorizons.sqlite", "data/DistantHorizons.sqlite-wal",
          "DistantHorizons.sqlite-shm", "region/.gravelin-part-l2k3j41"}) {
      if (base::Error err = t.put(rel, randomBytes(rng, 100), false); !err.ok())
        return base::Fail(err);
      t.skipped_.push_back(rel);
    }
    if (base::Error err = t.put(".gravelin-part-dir/inside.dat", "x", false); !err.ok())
      return base::Fail(err);
    t.skipped_.push_back(".gravelin-part-dir");
    for (auto [rel, target] :
         {std::pair{"link-to-level.dat", "level.dat"}, std::pair{"link-to-region", "region"},
          std::pair{"data/dangling", "nowhere"}}) {
      if (::symlink(target, t.path(rel).c_str()) != 0) {
        return base::Fail(base::Error::FromErrno("symlink " + t.path(rel), errno));
      }
      t.skipped_.push_back(rel);
    }
    if (::mkfifo(t.path("pipe").c_str(), 0644) != 0) {
      return base::Fail(base::Error::FromErrno("mkfifo " + t.path("pipe"), errno));
    }
    t.skipped_.push_back("pipe");
    std::sort(t.skipped_.begin(), t.skipped_.end());
  }
  return t;
}

std::string WorldTree::path(std::string_view rel) const { return base::JoinPath(root_, rel); }

std::vector<std::string> WorldTree::regionFiles() const {
  std::vector<std::string> out;
  for (const std::string& f : files_) {
    if (f.ends_with(".mca")) out.push_back(f);
  }
  return out;
}

int64_t WorldTree::totalBytes() const {
  int64_t n = 0;
  for (const std::string& f : files_) {
    if (auto info = base::Stat(path(f))) n += info->size;
  }
  return n;
}

base::Error WorldTree::put(const std::string& rel, std::string_view data, bool listed) {
  std::string parent = base::DirName(rel);
  RETURN_IF_ERROR(base::MakeDirs(path(parent)));
  RETURN_IF_ERROR(base::WriteFileStraight(path(rel), data));
  RETURN_IF_ERROR(base::SetMtime(path(rel), next_mtime_ms_));
  next_mtime_ms_ += 1000;
  if (!listed) return {};
  files_.insert(rel);
  for (; parent != "."; parent = base::DirName(parent)) dirs_.insert(parent);
  return {};
}

base::Error WorldTree::bumpTime(const std::string& rel) {
  ASSIGN_OR_RETURN(auto info, base::Stat(path(rel)));
  return base::SetMtime(path(rel), info.mtime_ms + 1000);
}

base::Error WorldTree::Touch(std::string_view rel) { return bumpTime(std::string(rel)); }

base::Error WorldTree::RewriteBlocks(std::string_view rel_view, int k) {
  std::string rel(rel_view);
  ASSIGN_OR_RETURN(auto info, base::Stat(path(rel)));
  ASSIGN_OR_RETURN(auto data, base::ReadFile(path(rel), size_t{1} << 31));
  size_t blocks = (data.size() + kBlock - 1) / kBlock;
  std::vector<size_t> order(blocks);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), rng_);
  order.resize(std::min(blocks, static_cast<size_t>(std::max(k, 0))));
  for (size_t b : order) {
    size_t off = b * kBlock;
    size_t n = std::min(kBlock, data.size() - off);
    // Random bytes: a rewritten chunk never matches any other block.
    fillRandom(rng_, data.data() + off, n);
  }
  RETURN_IF_ERROR(base::WriteFileStraight(path(rel), data));
  return base::SetMtime(path(rel), info.mtime_ms + 1000);
}

base::Error WorldTree::Append(std::string_view rel_view, int64_t n) {
  std::string rel(rel_view);
  ASSIGN_OR_RETURN(auto info, base::Stat(path(rel)));
  ASSIGN_OR_RETURN(auto data, base::ReadFile(path(rel), size_t{1} << 31));
  data += randomBytes(rng_, static_cast<size_t>(n));
  RETURN_IF_ERROR(base::WriteFileStraight(path(rel), data));
  return base::SetMtime(path(rel), info.mtime_ms + 1000);
}

base::Error WorldTree::Truncate(std::string_view rel_view, int64_t size) {
  std::string rel(rel_view);
  ASSIGN_OR_RETURN(auto info, base::Stat(path(rel)));
  if (::truncate(path(rel).c_str(), size) != 0)
    return base::Error::FromErrno("truncate " + path(rel), errno);
  return base::SetMtime(path(rel), info.mtime_ms + 1000);
}

base::Error WorldTree::Delete(std::string_view rel_view) {
  std::string rel(rel_view);
  if (::unlink(path(rel).c_str()) != 0) return base::Error::FromErrno("remove " + path(rel), errno);
  files_.erase(rel);
  return {};
}

base::Error WorldTree::Write(std::string_view rel, std::string_view data) {
  return put(std::string(rel), data, true);
}

}  // namespace testkit
