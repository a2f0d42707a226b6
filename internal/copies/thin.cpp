#include <unistd.h>

#include <unordered_set>

#include "base/file.h"
#include "copies/copies.h"
#include "copies/record.h"

namespace copies {

Thinned Store::Thin(int least, int most) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  Thinned out;
  for (const std::string& id : Worlds()) {
    std::vector<Copy> records = Copies(id);
    std::vector<base::Time> times;
    times.reserve(records.size());
    for (const Copy& c : records) times.push_back(base::FromUnixMillis(c.Taken));
    std::vector<bool> keep = Keep(times, now, least, most);
    for (size_t i = 0; i < records.size(); ++i) {
      if (!keep[i] && ::unlink(RecordPath(id, records[i].Taken).c_str()) == 0) ++out.dropped;
    }
  }
  if (out.dropped > 0 || sweep_owed_) {
    out.sweep_error = Sweep();
    sweep_owed_ = !out.sweep_error.ok();
  }
  return out;
}

// Deletes content files that no record names. Every record is read strictly:
// one that cannot be read or decoded might name live content, so the sweep
// then deletes nothing at all.
base::Error Store::Sweep() {
  std::unordered_set<std::string> named;
  auto worlds = base::ReadDir(dir_ + "/worlds");
  if (!worlds) return base::Wrap(worlds.error(), "sweep");
  for (const base::FileInfo& world : *worlds) {
    if (!world.is_dir()) continue;
    auto entries = base::ReadDir(WorldDir(world.name));
    if (!entries) {
      if (entries.error().IsNotExist()) continue;  // forgotten meanwhile
      return base::Wrap(entries.error(), "sweep");
    }
    for (const base::FileInfo& e : *entries) {
      if (e.is_dir() || !RecordName(e.name)) continue;
      const std::string path = WorldDir(world.name) + "/" + e.name;
      auto text = base::ReadFile(path);
      if (!text) {
        if (text.error().IsNotExist()) continue;
        return base::Wrap(text.error(), "sweep");
      }
      auto copy = DecodeCopy(*text);
      base::Error bad = copy ? CheckHashes(*copy) : copy.error();
      if (!bad.ok()) return base::Wrapf(bad, "sweep: %s", path.c_str());
      for (File& f : copy->Files) named.insert(std::move(f.SHA256));
    }
  }

  IGNORE_ERROR(base::Walk(
      dir_ + "/files",
      [&](const std::string& rel, const base::FileInfo& info) {
        constexpr std::string_view kSuffix = ".zst";
        if (info.is_dir()) return base::WalkStep::kContinue;
        std::string_view name = info.name;
        if (name.size() != 64 + kSuffix.size() || !name.ends_with(kSuffix)) {
          return base::WalkStep::kContinue;
        }
        std::string sha(name.substr(0, 64));
        if (!named.contains(sha)) {
          ::unlink((dir_ + "/files/" + rel).c_str());
          sound_.erase(sha);
        }
        return base::WalkStep::kContinue;
      },
      [](const std::string&, const base::Error&) { return base::WalkStep::kContinue; }));
  return {};
}

}  // namespace copies
