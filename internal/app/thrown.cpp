// Renaming copies and groups, throwing copies away on the store, putting
// their folders aside in "thrown/<store id>", bringing them back, and
// deleting them for good once the store has kept them thrown away long
// enough.
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "agent/processes.h"
#include "app/app.h"
#include "app/busy_mark.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "worldstore/ids.h"

namespace app {
namespace {

constexpr std::string_view kNoName = "Couldn't save the name. Check the internet, then try again.";

std::string CantThrow(const std::string& name) {
  return "Couldn't throw " + name + " away. Check the internet, then try again.";
}
std::string CantBringBack(const std::string& name) {
  return "Couldn't bring " + name + " back. Check the internet, then try again.";
}

bool SameText(std::string_view a, std::string_view b) {
  return base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

// A copy of mine, as the window shows it.
bool MyCopy(const BackupWorld& w) { return w.Mine && !w.Info.ParentName.empty() && !w.Thrown; }

}  // namespace

std::string StoreSide::thrownDir() { return base::JoinPath(app_.Data, base::datafiles::kThrown); }

std::string StoreSide::thrownFolder(const std::string& id) {
  if (!worldsync::checkWorldID(id).ok()) return "";
  return base::JoinPath(thrownDir(), id);
}

// --- Renaming ------------------------------------------------------------------

void StoreSide::OpenRename(const Renaming& r) {
  app_.update([&](Snapshot& s) {
    s.Screen = ScreenRename;
    s.Rename = r;
    s.FormProblem.clear();
  });
}

void StoreSide::GiveName(const std::string& name) {
  Renaming r;
  {
    std::lock_guard lock(app_.mu);
    r = app_.snap.Rename;
  }
  if (r.Group != 0) {
    auto [clean, problem] = groupName(name, r.Group);
    if (!problem.empty()) {
      app_.update([&](Snapshot& s) { s.FormProblem = problem; });
      return;
    }
    send(
        "rename group", std::string(kNoName),
        [group = r.Group, clean](const base::Context& ctx, const worldsync::Client& c) {
          return c.RenameGroup(ctx, group, clean);
        },
        [this] {
          refreshFriends(app_.ctx);
          app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
        });
    return;
  }
  const BackupWorld& world = r.World;
  if (!MyCopy(world)) return;
  auto [clean, problem] = worldName(name, world.ID);
  if (!problem.empty()) {
    app_.update([&](Snapshot& s) { s.FormProblem = problem; });
    return;
  }
  if (world.Info.Head > 0) {
    if (!worldsync::checkWorldID(world.StoreID).ok()) return;
    send(
        "rename copy", std::string(kNoName),
        [id = world.StoreID, clean](const base::Context& ctx, const worldsync::Client& c) {
          return c.RenameCopy(ctx, id, clean);
        },
        [this, world, clean] { renamed(world, clean); });
    return;
  }
  // Only here: the name lives in the folder's level.dat, changed at once;
  // the lists follow on a task, as the store list is asked for again.
  if (!world.Path.empty())
    setLevelName(world.Path, clean,
                 [this](const std::string& line) { app_.logf("%s", line.c_str()); });
  app_.update([](Snapshot& s) { s.Screen = ScreenWorldPage; });
  app_.go([this, world, clean](const base::Context&) { renamed(world, clean); });
}

void StoreSide::renamed(const BackupWorld& world, const std::string& name) {
  if (!world.StoreID.empty()) {
    changeOwnWorlds([&](OwnWorlds& own) {
      for (auto& [folder, e] : own.Worlds)
        if (e.CopyOf && e.CopyOf->World == world.StoreID) e.CopyName = name;
      // A thrown-away copy of it comes back naming its origin rightly too.
      if (own.Thrown)
        for (auto& [id, e] : *own.Thrown)
          if (e.CopyOf && e.CopyOf->World == world.StoreID) e.CopyName = name;
    });
  }
  refreshWorldList(app_.ctx);
  app_.Refresh();
  refreshBackups();
  app_.update([](Snapshot& s) { s.Screen = ScreenWorldPage; });
  refreshPage();
}

// --- Throwing away -------------------------------------------------------------

void StoreSide::ThrowAway(const BackupWorld& world) {
  if (!MyCopy(world)) return;
  {
    std::lock_guard lock(app_.mu);
    const Snapshot& s = app_.snap;
    if (!s.Copying.empty() || !s.Starting.empty() || !s.Playing.empty() || !s.Saving.empty() ||
        app_.game != nullptr || s.Sending)
      return;
    app_.snap.Sending = true;
  }
  // Redraws now; clears Sending when the task ends, or when the hub is
  // closing and drops it.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Sending);
  app_.go([this, world, mark](const base::Context& ctx) { throwAway(ctx, world); });
}

void StoreSide::throwAway(const base::Context& ctx, BackupWorld world) {
  const std::string cant = CantThrow(world.Name);
  std::string id = world.StoreID;
  if (!world.Folder.empty() && world.Info.Head == 0) {
    // The store can only throw away what it has.
    auto [own, err] = backUpOne(ctx, world.Folder);
    if (!err.ok()) {
      app_.logf("throw away %s: backup: %s", world.Name.c_str(), err.text().c_str());
      app_.Notify(cant);
      return;
    }
    id = own.ID;
  }
  auto client = worldClient();
  if (!client || !worldsync::checkWorldID(id).ok()) {
    if (!client) app_.logf("throw away %s: not signed in", world.Name.c_str());
    app_.Notify(cant);
    return;
  }
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  if (base::Error err = client->Throw(call, id, true); !err.ok()) {
    call.Cancel();
    app_.logf("throw away %s: %s", world.Name.c_str(), err.text().c_str());
    const auto* refused = err.As<worldsync::HTTPError>();
    app_.Notify(refused && refused->Status == 409 && !refused->Message.empty() ? refused->Message
                                                                               : cant);
    return;
  }
  refreshWorldList(call);  // moves the folder away
  call.Cancel();
  app_.Refresh();
  refreshBackups();

  std::optional<std::string> parent;
  {
    std::lock_guard lock(app_.mu);
    for (const BackupWorld& r : app_.snap.Backups.get())
      if (!world.Info.Parent.empty() && r.StoreID == world.Info.Parent) parent = r.ID;
  }
  if (parent)
    OpenWorld(*parent);
  else
    app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
}

void StoreSide::putThrownAway(const std::vector<worldsync::WorldInfo>& thrown) {
  std::map<std::string, const worldsync::WorldInfo*> byID;
  for (const worldsync::WorldInfo& w : thrown) byID[w.ID] = &w;
  std::string account;
  {
    std::lock_guard lock(app_.mu);
    if (byID.empty() || app_.game != nullptr) return;
    account = app_.set.Account;
  }
  const std::string saves = base::JoinPath(app_.GameDir, "saves");

  // The folders move outside the own-worlds lock (a move to another file
  // system copies); the record follows for the ones that moved or were gone.
  std::map<std::string, std::pair<OwnWorld, const worldsync::WorldInfo*>> moved;  // by folder
  for (const auto& [folder, e] : loadOwnWorlds().Worlds) {
    auto it = byID.find(e.ID);
    if (it == byID.end()) continue;
    const worldsync::WorldInfo& info = *it->second;
    // Only my copies: a wrong list must never take another world out of
    // saves, to be deleted a month later.
    const bool mine = e.From.empty() && (e.Account.empty() || SameText(e.Account, account));
    if (!mine || info.Parent.empty() || !PlainFolder(folder) ||
        !worldsync::checkWorldID(e.ID).ok()) {
      app_.logf("put %s away: not a copy of mine; left where it is", folder.c_str());
      continue;
    }
    const std::string from = base::JoinPath(saves, folder);
    if (base::Exists(from)) {
      base::Error err = base::MakeDirs(thrownDir(), 0755);
      if (err.ok()) err = moveDir(from, thrownFolder(e.ID));
      if (!err.ok()) {
        app_.logf("put %s away: %s", folder.c_str(), err.text().c_str());
        continue;
      }
    }
    moved.emplace(folder, std::pair(e, &info));
  }
  if (moved.empty()) return;
  changeOwnWorlds([&](OwnWorlds& own) {
    if (!own.Thrown) own.Thrown.emplace();
    for (const auto& [folder, pair] : moved) {
      const auto& [read, info] = pair;
      OwnWorld e = read;
      if (auto it = own.Worlds.find(folder); it != own.Worlds.end() && it->second.ID == read.ID) {
        e = it->second;
        own.Worlds.erase(it);
      }
      ThrownWorld t;
      static_cast<OwnWorld&>(t) = e;
      t.Folder = folder;
      t.At = info->ThrownAt;
      (*own.Thrown)[e.ID] = std::move(t);
    }
  });
  app_.Refresh();
}

bool StoreSide::putAway(const std::string& path) {
  const OwnWorlds own = loadOwnWorlds();
  if (!own.Thrown) return false;
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  for (const auto& [id, t] : *own.Thrown)
    if (PlainFolder(t.Folder) && samePath(path, base::JoinPath(saves, t.Folder))) return true;
  return false;
}

// --- Bringing back -------------------------------------------------------------

void StoreSide::BringBackCopy(const BackupWorld& world) {
  if (!world.Thrown || !worldsync::checkWorldID(world.StoreID).ok()) return;
  {
    std::lock_guard lock(app_.mu);
    if (app_.snap.Sending) return;
    app_.snap.Sending = true;
  }
  // Redraws now; clears Sending when the task ends, or when the hub is
  // closing and drops it.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Sending);
  app_.go([this, world, mark](const base::Context& ctx) { bringBackCopy(ctx, world); });
}

void StoreSide::bringBackCopy(const base::Context& ctx, const BackupWorld& world) {
  const std::string& id = world.StoreID;
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  auto client = worldClient();
  base::Error err = client ? client->Throw(call, id, false) : base::Error::New("not signed in");
  if (!err.ok()) {
    call.Cancel();
    app_.logf("bring back %s: %s", world.Name.c_str(), err.text().c_str());
    app_.Notify(CantBringBack(world.Name));
    return;
  }

  const OwnWorlds own = loadOwnWorlds();
  const std::string folder = thrownFolder(id);
  const ThrownWorld* t = nullptr;
  if (own.Thrown)
    if (auto it = own.Thrown->find(id); it != own.Thrown->end()) t = &it->second;
  // Without a folder here the world is back on the store only.
  if (t && base::Exists(folder)) {
    const std::string saves = base::JoinPath(app_.GameDir, "saves");
    std::string name;
    base::Error moved = base::MakeDirs(saves);
    if (moved.ok()) {
      auto free = freeFolder(saves, PlainFolder(t->Folder) ? t->Folder : world.Name);
      if (free)
        name = *free;
      else
        moved = free.error();
    }
    if (moved.ok()) moved = moveDir(folder, base::JoinPath(saves, name));
    if (!moved.ok()) {
      app_.logf("bring back %s: %s", world.Name.c_str(), moved.text().c_str());
    } else {
      changeOwnWorlds([&](OwnWorlds& w) {
        OwnWorld back = static_cast<const OwnWorld&>(*t);
        if (w.Thrown) {
          if (auto now = w.Thrown->find(id); now != w.Thrown->end()) {
            back = static_cast<const OwnWorld&>(now->second);
            w.Thrown->erase(now);
          }
        }
        w.Worlds[name] = std::move(back);
      });
    }
  }
  refreshWorldList(call);
  call.Cancel();
  app_.Refresh();
  refreshBackups();
}

// --- Deleting for good -----------------------------------------------------------

void StoreSide::dropThrown(const base::Context& ctx) {
  const OwnWorlds own = loadOwnWorlds();
  if (!own.Thrown || own.Thrown->empty()) return;
  const int64_t now = base::UnixMillis(ctx.clock().Now());  // the hub's clock
  const int64_t keep =
      std::chrono::duration_cast<std::chrono::milliseconds>(app_.Times.KeepThrown).count();
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  // Only a real folder: a link in its place would lead the removals
  // elsewhere.
  auto top = base::Lstat(thrownDir());
  const bool dirOK = top ? top->is_dir() : top.error().IsNotExist();

  std::set<std::string> gone;
  for (const auto& [id, t] : *own.Thrown) {
    if (t.At == 0 || now - t.At < keep) continue;
    const std::string label = t.Folder.empty() ? id : t.Folder;
    const std::string folder = thrownFolder(id);
    if (folder.empty()) {
      app_.logf("old copy %s: %s", label.c_str(), worldsync::checkWorldID(id).text().c_str());
      continue;
    }
    base::Error err;
    if (!dirOK)
      err = base::Errorf("%s is not a folder", thrownDir().c_str());
    else if (top)
      // RemoveAll never follows links: a link here goes, not what it names.
      err = RemoveTree ? RemoveTree(folder) : base::RemoveAll(folder);
    if (!err.ok()) {
      app_.logf("old copy %s: %s", label.c_str(), err.text().c_str());
      continue;  // tried again at the next start
    }
    // Its local backups go too, unless a new world has its folder name now.
    if (PlainFolder(t.Folder)) {
      const std::string was = base::JoinPath(saves, t.Folder);
      if (!base::Exists(was)) {
        copies::Store store(agent::CopiesDir(app_.Data));
        if (base::Error f = store.Forget(finder::World{.Path = was}.ID()); !f.ok())
          app_.logf("old copy %s: %s", label.c_str(), f.text().c_str());
      }
    }
    gone.insert(id);
    app_.logf("old copy %s is gone", label.c_str());
  }
  if (gone.empty()) return;
  changeOwnWorlds([&](OwnWorlds& w) {
    if (!w.Thrown) return;
    for (const std::string& id : gone) w.Thrown->erase(id);
  });
}

}  // namespace app
