#include <unistd.h>

#include <cctype>
#include <unordered_set>

#include "base/file.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "copies/store_lock.h"

namespace copies {

namespace {

// How long a temporary content file may lie in the store before the sweep
// takes it for the leftover of a copy that was killed.
constexpr base::Duration kPartFileAge = std::chrono::hours(24);

// Every run of 64 hex digits in the bytes, lower-cased (each 64-digit
// stretch of a longer run too): the content a record that cannot be
// decoded may still name.
void HashesIn(std::string_view text, std::unordered_set<std::string>& out) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < text.size()) {
    if (!hex(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && hex(text[end])) ++end;
    for (size_t at = i; at + 64 <= end; ++at) {
      std::string sha(text.substr(at, 64));
      for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.insert(std::move(sha));
    }
    i = end;
  }
}

}  // namespace

Thinned Store::Thin(int least, int most) {
  std::lock_guard lock(mu_);
  Thinned out;
  // Between processes too: no copy being taken elsewhere has content in
  // place that its record does not name yet.
  auto store_lock = LockStore(base::Context::Background(), dir_);
  if (!store_lock.has_value()) {
    out.sweep_error = store_lock.error();
    return out;
  }
  const base::Time now = clock_.Now();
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
    out.sweep_error = Sweep(out.damaged);
    sweep_owed_ = !out.sweep_error.ok();
  }
  return out;
}

// Deletes content files that no record names, and temporary files older
// than a day. A record that cannot be read might name live content, so the
// sweep then deletes nothing at all; one that reads but cannot be decoded
// keeps every content whose name appears in its bytes, and the sweep goes
// on.
base::Error Store::Sweep(std::vector<std::string>& damaged) {
  const base::Time now = clock_.Now();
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
      base::Error bad = copy.has_value() ? CheckHashes(*copy) : copy.error();
      if (!bad.ok()) {
        damaged.push_back(path + ": " + bad.text());
        HashesIn(*text, named);
        continue;
      }
      for (File& f : copy->Files) named.insert(std::move(f.SHA256));
    }
  }

  IGNORE_ERROR(base::Walk(
      dir_ + "/files",
      [&](const std::string& rel, const base::FileInfo& info) {
        constexpr std::string_view kSuffix = ".zst";
        if (info.is_dir()) return base::WalkStep::kContinue;
        std::string_view name = info.name;
        if (name.starts_with(".part-") &&
            now - base::FromUnixMillis(info.mtime_ms) > kPartFileAge) {
          ::unlink((dir_ + "/files/" + rel).c_str());
          return base::WalkStep::kContinue;
        }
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
