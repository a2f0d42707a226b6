#include <algorithm>
#include <set>

#include "base/file.h"
#include "worldsync/manifest.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

namespace {

bool leftOut(std::string_view name) { return isWorkingName(name); }

// The game's lock at the top of the world and Distant Horizons' database
// with its journals anywhere: both change under a running game and mean
// nothing on another computer.
bool skippedFile(std::string_view rel, std::string_view name) {
  return rel == "session.lock" || name.starts_with("DistantHorizons.sqlite");
}

}  // namespace

base::Result<ScanResult> scan(const std::string& world_dir) {
  ScanResult out;
  base::Error err = base::Walk(world_dir, [&](const std::string& rel, const base::FileInfo& info) {
    if (leftOut(info.name)) {
      if (info.is_regular() && info.name.starts_with(kPartPrefix)) {
        out.parts.push_back(scanned{rel, info.size, info.mtime_ms});
      }
      // A folder of that name is skipped with its contents; on a file kSkipDir
      // would skip the rest of its folder.
      return info.is_dir() ? base::WalkStep::kSkipDir : base::WalkStep::kContinue;
    }
    if (info.is_dir()) {
      out.dirs.push_back(rel);
    } else if (info.is_regular() && !skippedFile(rel, info.name)) {
      out.files.push_back(scanned{rel, info.size, info.mtime_ms});
    }
    return base::WalkStep::kContinue;
  });
  if (!err.ok()) return base::Fail(err);
  return out;
}

base::Error withExtra(ScanResult& s, const std::map<std::string, std::string>& extra) {
  if (extra.empty()) return {};
  std::erase_if(s.files, [&](const scanned& f) { return extra.contains(f.Path); });
  std::set<std::string> dirs(s.dirs.begin(), s.dirs.end());
  for (const auto& [rel, abs] : extra) {
    RETURN_IF_ERROR(CheckPath(rel));
    auto st = statFile(abs);
    if (!st) return base::Wrapf(st.error(), "%s", rel.c_str());
    s.files.push_back(scanned{rel, st->size, st->mtime});
    for (size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
         slash = rel.rfind('/', slash - 1)) {
      if (!dirs.insert(rel.substr(0, slash)).second) break;  // its parents are there too
    }
  }
  std::sort(s.files.begin(), s.files.end(),
            [](const scanned& a, const scanned& b) { return a.Path < b.Path; });
  s.dirs.assign(dirs.begin(), dirs.end());
  return {};
}

base::Result<FileStat> statFile(const std::string& path) {
  ASSIGN_OR_RETURN(auto info, base::Stat(path));
  return FileStat{info.size, info.mtime_ms};
}

}  // namespace worldsync
