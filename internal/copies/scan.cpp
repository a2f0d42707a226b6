#include "copies/scan.h"

#include <algorithm>
#include <set>

#include "base/file.h"
#include "copies/copies.h"

namespace copies {

base::Result<Scan> ScanWorld(const std::string& root,
                             const std::map<std::string, std::string>& extra) {
  Scan scan;
  base::Error err = base::Walk(root, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_dir()) {
      scan.dirs.push_back(rel);
    } else if (info.is_regular() && !LeftOut(rel)) {
      scan.files.push_back(
          Scanned{rel, info.size, info.mtime_ms, base::JoinPath(root, rel), false});
    }
    return base::WalkStep::kContinue;
  });
  if (!err.ok()) return base::Fail(err);

  if (!extra.empty()) {
    std::set<std::string> dirs(scan.dirs.begin(), scan.dirs.end());
    std::map<std::string, Scanned> files;
    for (Scanned& f : scan.files) files.emplace(f.path, std::move(f));
    for (const auto& [rel, source] : extra) {
      if (base::Error bad = CheckPath(rel); !bad.ok()) return base::Fail(bad);
      auto info = base::Stat(source);
      if (!info) return base::Fail(base::Wrap(info.error(), rel));
      files[rel] = Scanned{rel, info->size, info->mtime_ms, source, true};
      for (std::string dir = base::DirName(rel); dir != "."; dir = base::DirName(dir)) {
        dirs.insert(dir);
      }
    }
    scan.files.clear();
    for (auto& [rel, f] : files) scan.files.push_back(std::move(f));
    scan.dirs.assign(dirs.begin(), dirs.end());
    return scan;  // both came out of sorted containers
  }
  std::sort(scan.files.begin(), scan.files.end(),
            [](const Scanned& a, const Scanned& b) { return a.path < b.path; });
  std::sort(scan.dirs.begin(), scan.dirs.end());
  return scan;
}

}  // namespace copies
