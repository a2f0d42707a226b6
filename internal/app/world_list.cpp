// The worlds list: rows from the background keeper's status and the local
// copy store, the texts they show, its refresh loop, and bringing a local
// copy back as a world folder.
#include <time.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "agent/processes.h"
#include "agent/status.h"
#include "app/app.h"
#include "app/busy_mark.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "instance/instance.h"
#include "keeper/keeper.h"
#include "minipack/minipack.h"
#include "storage/storage.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kGone = "Not on this computer any more";
constexpr std::string_view kNoCopy =
    "Couldn't bring that copy back. Check there's space on this computer, then try again.";

struct tm Local(base::Time t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm out {};
  localtime_r(&secs, &out);
  return out;
}

bool SameDate(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// "Mar 4", with `sep` between the month and the day.
std::string MonthDay(base::Time t, std::string_view sep = " ") {
  const struct tm l = Local(t);
  return std::string(kMonths[l.tm_mon]) + std::string(sep) + std::to_string(l.tm_mday);
}

bool InstanceLauncher(std::string_view launcher) {
  return launcher == "Prism" || launcher == "PolyMC" || launcher == "MultiMC";
}

// A finder id: 24 lowercase hex digits. Nothing else may name a folder of
// the copy store.
bool FinderID(std::string_view id) {
  return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

int64_t UnixMs(base::Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// --- Texts -------------------------------------------------------------------

std::string clock(base::Time t) {
  const struct tm l = Local(t);
  const int hour = l.tm_hour % 12 == 0 ? 12 : l.tm_hour % 12;
  return base::Sprintf("%d:%02d %s", hour, l.tm_min, l.tm_hour < 12 ? "am" : "pm");
}

bool sameDay(base::Time a, base::Time b) { return SameDate(Local(a), Local(b)); }

std::string ago(base::Time t, base::Time now) {
  const base::Duration d = now - t;
  if (d < 60s) return "just now";
  if (d < 1h) {
    const auto m = std::chrono::duration_cast<std::chrono::minutes>(d).count();
    return m == 1 ? "1 minute ago" : std::to_string(m) + " minutes ago";
  }
  const struct tm then = Local(t);
  struct tm today = Local(now);
  if (SameDate(then, today)) return "today at " + clock(t);
  // The day before by the calendar: noon keeps a change of clocks from
  // moving it to another date.
  struct tm yesterday = today;
  yesterday.tm_mday -= 1;
  yesterday.tm_hour = 12;
  yesterday.tm_min = yesterday.tm_sec = 0;
  yesterday.tm_isdst = -1;
  const time_t back = mktime(&yesterday);
  struct tm y {};
  localtime_r(&back, &y);
  if (SameDate(then, y)) return "yesterday at " + clock(t);
  std::string out = "on " + std::string(kMonths[then.tm_mon]) + " " + std::to_string(then.tm_mday);
  if (then.tm_year != today.tm_year) out += ", " + std::to_string(then.tm_year + 1900);
  return out;
}

std::string where(const std::string&, const std::string&, const std::string& edition,
                  const std::string& launcher, const std::string& instance) {
  std::vector<std::string> parts;
  if (edition == "bedrock") {
    parts.push_back("Bedrock");
  } else if (edition == "education") {
    parts.push_back("Minecraft Education");
  } else if (!launcher.empty() && launcher != "Minecraft" && launcher != "Veltrin") {
    parts.push_back(launcher);
  }
  if (!instance.empty()) parts.push_back(instance);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

BackupWorld backupWorld(const std::string& busy, base::Time now, const keeper::State& s) {
  const finder::World& w = s.World;
  BackupWorld row;
  row.ID = w.ID();
  row.Name = w.Name;
  row.Where = where(w.Path, w.Name, w.Edition, w.Launcher, w.Instance);
  row.Copies = s.Copies;
  row.Path = w.Path;
  row.LastPlayed = s.LastCopy;
  if (w.Edition == "java" && InstanceLauncher(w.Launcher)) {
    row.Home = w.Path;
    row.Launcher = w.Launcher;
  }
  if (!s.Problem.empty()) {
    row.Status = s.Problem;
    row.Problem = true;
  } else if (busy == row.ID) {
    row.Status = "Backing up\u2026";
  } else if (s.Copies == 0 && s.Waiting == "game open") {
    row.Status = "Gets backed up when Minecraft closes";
  } else if (s.Copies == 0) {
    row.Status = "Not backed up yet";
  } else {
    row.Status = "Backed up " + ago(s.LastCopy, now);
  }
  return row;
}

// --- The rows ------------------------------------------------------------------

std::set<std::string> StoreSide::fetchableFolders() {
  const OwnWorlds own = loadOwnWorlds();
  std::set<std::string> storeOnly;
  {
    std::lock_guard lock(app_.mu);
    for (const World& w : app_.snap.Worlds)
      if (w.Folder.empty() && !w.ID.empty()) storeOnly.insert(w.ID);
  }
  std::set<std::string> out;
  for (const auto& [folder, entry] : own.Worlds)
    if (!entry.ID.empty() && storeOnly.contains(entry.ID)) out.insert(folder);
  return out;
}

void StoreSide::refreshBackups() {
  agent::Status status = agent::ReadStatus(app_.Data).value_or(agent::Status{});
  const base::Time now = std::chrono::system_clock::now();

  std::vector<BackupWorld> rows;
  rows.reserve(status.Worlds.size());
  std::set<std::string> seen;
  for (const keeper::State& s : status.Worlds) {
    rows.push_back(backupWorld(status.Busy, now, s));
    seen.insert(rows.back().ID);
  }

  // Worlds that only live on as copies.
  const copies::Store store(agent::CopiesDir(app_.Data));
  std::optional<std::set<std::string>> fetchable;  // read when first needed
  std::optional<std::map<std::string, std::string>> borrowed;
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  for (const std::string& id : store.Worlds()) {
    if (seen.contains(id)) continue;
    std::optional<copies::Info> info = store.Info(id);
    if (!info || info->Path.empty() || base::Exists(info->Path)) continue;
    if (!borrowed) borrowed = loadBorrowed();
    if (lentPath(*borrowed, info->Path)) continue;
    std::vector<copies::Copy> kept = store.Copies(id);
    if (kept.empty() || putAway(info->Path)) continue;
    if (samePath(base::DirName(info->Path), saves)) {
      if (!fetchable) fetchable = fetchableFolders();
      if (fetchable->contains(base::BaseName(info->Path))) continue;
    }
    BackupWorld row;
    row.ID = id;
    row.Name = info->Name;
    row.Where = where(info->Path, info->Name, info->Edition, info->Launcher, info->Instance);
    row.Status = std::string(kGone);
    row.Copies = static_cast<int>(kept.size());
    row.LastPlayed = base::Time(std::chrono::milliseconds(kept.front().Newest()));
    rows.push_back(std::move(row));
  }

  rows = withPlay(std::move(rows), status);

  {
    std::lock_guard lock(app_.mu);
    for (const BackupWorld& r : app_.elsewhere) {
      std::string_view id = r.ID;
      if (id.starts_with("own-")) id.remove_prefix(4);
      if (!seen.contains(std::string(id))) rows.push_back(r);
    }
  }

  const bool connected = storage::Load(app_.Data, app_.Log.get(), app_.worldServer()).Connected();
  app_.update([&](Snapshot& s) {
    s.Backups = std::move(rows);
    s.Connected = connected;
  });
  refreshPage();
}

void StoreSide::watchBackups(const base::Context& ctx) {
  int n = 0;
  while (ctx.Sleep(3s)) {
    Screen screen;
    {
      std::lock_guard lock(app_.mu);
      screen = app_.snap.Screen;
    }
    if (screen != ScreenWorlds && screen != ScreenWorldPage) {
      n = 0;
      continue;
    }
    refreshBackups();
    if (n % 20 == 0) app_.go([this](const base::Context&) { refreshElsewhere(); });
    if (screen == ScreenWorldPage && n % 7 == 0)
      app_.go([this](const base::Context& c) { loadPage(c); });
    n++;
  }
}

// --- Bringing a copy back --------------------------------------------------------

void StoreSide::BringBack(const std::string& id, base::Time taken) {
  if (!FinderID(id) || !copies::Store(agent::CopiesDir(app_.Data)).Info(id)) return;
  // Cleared when the task ends, or when the hub is closing and drops it.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Restoring);
  app_.go([this, id, taken, mark](const base::Context& ctx) { bringBack(ctx, id, taken); });
}

void StoreSide::bringBack(const base::Context& ctx, const std::string& id, base::Time taken) {
  if (!FinderID(id)) return;
  copies::Store store(agent::CopiesDir(app_.Data));
  const std::optional<copies::Info> info = store.Info(id);
  // Only the keeper's own absolute paths; a relative one would land
  // wherever this process runs.
  if (!info || !base::IsAbsPath(info->Path)) return;
  const std::string& name = info->Name;
  const std::string& path = info->Path;
  const bool java = info->Edition == "java";
  const bool instanced = InstanceLauncher(info->Launcher);
  const int64_t ms = UnixMs(taken);

  const std::string label = name + " (" + MonthDay(taken) + ")";
  const std::string dated =
      java ? safeFolder(label) : safeFolder(base::BaseName(path) + "-" + MonthDay(taken, ""));
  const bool there = base::Exists(path);
  const bool intoGame = instanced && !instance::Of(path).has_value();
  const bool noPack = intoGame && !store.Has(id, ms, std::string(minipack::kWorldPackFile));

  std::string parent, chosen, shown;
  if (intoGame) {
    parent = base::JoinPath(app_.GameDir, "saves");
    chosen = there ? safeFolder(label) : safeFolder(name);
    shown = there ? label : name;
  } else {
    parent = base::DirName(path);
    chosen = there ? dated : base::BaseName(path);
    shown = there ? label : name;
  }
  if (intoGame || !there) IGNORE_ERROR(base::MakeDirs(parent));
  std::string target = base::JoinPath(parent, chosen);
  for (int k = 2; base::Exists(target) && k < 1000; k++)
    target = base::JoinPath(parent, chosen + " " + std::to_string(k));

  if (base::Error err = store.Restore(ctx, id, ms, target); !err.ok()) {
    app_.logf("bring back %s from %s: %s", path.c_str(), keeper::TimeText(taken).c_str(),
              err.text().c_str());
    app_.Notify(std::string(kNoCopy));
    return;
  }
  if (instanced && !intoGame) {
    IGNORE_ERROR(base::RemoveAll(base::JoinPath(target, minipack::kWorldPackFile)));
    IGNORE_ERROR(base::RemoveAll(base::JoinPath(target, "veltrin-pack")));
  }
  if (there || intoGame) {
    if (java) {
      setLevelName(target, shown,
                   [this](const std::string& line) { app_.logf("%s", line.c_str()); });
    } else {
      IGNORE_ERROR(base::WriteFileStraight(base::JoinPath(target, "levelname.txt"), shown));
    }
  }
  app_.logf("brought back %s from %s as %s", path.c_str(), keeper::TimeText(taken).c_str(),
            target.c_str());
  const auto days =
      std::chrono::floor<std::chrono::hours>(std::chrono::system_clock::now() - taken).count() / 24;
  app_.event("copy_restored", {{"edition", info->Edition}, {"days", days}});

  std::string notice;
  if (intoGame) {
    notice = shown +
             (noPack ? " is back in your worlds, without its mods." : " is back in your worlds.");
  } else if (!there) {
    notice = instanced ? shown + " is back in " + info->Launcher + "."
                       : shown + " is back in Minecraft's world list.";
  } else {
    notice = instanced ? shown + " is in " + info->Launcher + " now, next to " + name + "."
                       : shown + " is in Minecraft's world list now, next to " + name + ".";
  }
  app_.Notify(std::move(notice));
  // Rereads the local lists and the rows as it shows the list.
  app_.ShowScreen(ScreenWorlds);
}

}  // namespace app
