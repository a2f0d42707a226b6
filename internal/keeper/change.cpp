#include "keeper/change.h"

#include <algorithm>

#include "base/file.h"

namespace keeper {

namespace {

std::string_view NameOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// The game's lock files change whenever a world is opened, at any depth;
// Distant Horizons' database and the working files of restores and fetches
// are left out of copies: none of them is a change.
bool NotAChange(std::string_view name) {
  return name == "session.lock" || name.starts_with("DistantHorizons.sqlite") ||
         name.starts_with(".veltrin-part-") || name.starts_with(".gravelin-part-");
}

uint64_t Mix64(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xff;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

void Fingerprint::Add(std::string_view path, int64_t size, int64_t mtime_ms) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h = Mix64(Mix64(h, static_cast<uint64_t>(size)), static_cast<uint64_t>(mtime_ms));
  ++count;
  bytes += size;
  mix += h;  // a sum: the order of the files does not matter
}

base::Result<Look> LookAt(const std::string& world_folder, const std::set<std::string>& extras) {
  Look look;
  base::Error err = base::Walk(
      world_folder,
      [&](const std::string& rel, const base::FileInfo& info) {
        if (info.is_dir()) return base::WalkStep::kContinue;
        if (NotAChange(info.name)) return base::WalkStep::kContinue;
        look.newest_ms = std::max(look.newest_ms, info.mtime_ms);
        if (info.is_regular() && !copies::LeftOut(rel) && !extras.contains(rel))
          look.files.Add(rel, info.size, info.mtime_ms);
        return base::WalkStep::kContinue;
      },
      [](const std::string&, const base::Error&) { return base::WalkStep::kContinue; });
  if (!err.ok()) return base::Fail(err);
  ASSIGN_OR_RETURN(auto root, base::Lstat(world_folder));
  if (!root.is_dir()) return base::Fail(base::Error::New(world_folder + ": not a folder"));
  return look;
}

Fingerprint PrintOf(const copies::Copy& copy, const std::set<std::string>& extras) {
  Fingerprint print;
  for (const copies::File& f : copy.Files) {
    if (extras.contains(f.Path) || NotAChange(NameOf(f.Path))) continue;
    print.Add(f.Path, f.Size, f.Mtime);
  }
  return print;
}

}  // namespace keeper
