// Playing a row of the worlds list: a world is brought up to the store's
// newest version, a local world that turns out to be shared takes the shared
// route, and a store-only world gets a folder, before the launch starts.
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/busy_mark.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/file.h"
#include "nbt/nbt.h"
#include "worldsync/fetch.h"
#include "worldsync/lock.h"

namespace app {
namespace {

std::string CouldntOpen(const std::string& name) {
  return "Couldn't open " + name + ". Check the internet, then try again.";
}

// A check's hold on its start: `checking` is cleared on every way out, and
// the start label too when the task never ran because the hub is closing.
struct CheckHold {
  CheckHold(App& a, std::string l) : app(a), label(std::move(l)), mark(a, &App::checking) {}
  ~CheckHold() {
    if (ran) return;
    app.update([&](Snapshot& s) {
      if (s.Starting == label) s.Starting.clear();
    });
  }
  App& app;
  std::string label;
  BusyMark mark;
  bool ran = false;
};

}  // namespace

bool PlainFolder(std::string_view folder) {
  return !folder.empty() && folder != "." && folder != ".." &&
         folder.find('/') == std::string_view::npos && folder.find('\0') == std::string_view::npos;
}

void StoreSide::PlayWorld(World row) {
  if (row.Shared || (row.Folder.empty() && row.ID.empty())) {
    playWorld(std::move(row));
    return;
  }
  bool mine = false;
  // Looked at and set in one hold: two presses never start two checks.
  app_.update([&](Snapshot& s) {
    if (app_.game || !s.Starting.empty() || app_.checking) return;
    app_.checking = true;
    s.Starting = row.Name;
    mine = true;
  });
  if (!mine) return;
  auto hold = std::make_shared<CheckHold>(app_, row.Name);
  app_.go([this, row = std::move(row), hold](const base::Context& ctx) mutable {
    std::shared_ptr<CheckHold> held = std::move(hold);
    held->ran = true;
    checkShared(ctx, row);
    const bool go_on = row.Shared || catchUp(ctx, row);
    bool play = false;
    app_.update([&](Snapshot& s) {
      // A cancelled start cleared or replaced the label: a replacement is
      // another start's and stays.
      if (s.Starting != row.Name) return;
      s.Starting.clear();
      play = go_on;
    });
    if (play) playWorld(std::move(row));
  });
}

void StoreSide::checkShared(const base::Context& ctx, World& row) {
  base::Context call = ctx.WithTimeout(app_.Times.Check);
  refreshWorldList(call);
  call.Cancel();
  if (row.Folder.empty()) return;
  const OwnWorlds own = loadOwnWorlds();
  auto entry = own.Worlds.find(row.Folder);
  if (entry == own.Worlds.end() || entry->second.ID.empty()) return;
  const bool shared = isShared(entry->second.ID);
  if (!shared) return;
  app_.logf("%s is shared: playing it as shared", row.Name.c_str());
  row.ID = entry->second.ID;
  row.Shared = true;
}

bool StoreSide::catchUp(const base::Context& ctx, World& row) {
  if (row.ID.empty()) return true;
  auto client = worldClient();
  int64_t head = 0;
  if (auto known = knownStoreWorlds()) {
    for (const worldsync::WorldInfo& w : *known)
      if (w.ID == row.ID) head = w.Head;
  }
  const bool here = !row.Folder.empty();
  if (here) {
    if (!client || head == 0) return true;
    if (worldsync::At(client->StateDir, row.ID) >= head) return true;
  } else if (!client) {
    app_.Notify(CouldntOpen(row.Name));
    return false;
  }

  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  std::string folder = row.Folder;
  if (!here) {
    auto free = freeFolder(saves, row.Name);
    if (!free) {
      app_.logf("get %s: %s", row.Name.c_str(), free.error().text().c_str());
      app_.Notify(CouldntOpen(row.Name));
      return false;
    }
    folder = *free;
  } else if (!PlainFolder(folder)) {
    app_.logf("%s, newer from another computer: %s is not a world folder", row.Name.c_str(),
              base::Quote(folder).c_str());
    return true;
  }
  const std::string path = base::JoinPath(saves, folder);
  base::Context call = ctx.WithTimeout(app_.Times.Transfer);
  worldsync::FetchOptions opts;
  opts.Play = true;
  base::Error err = worldsync::Fetch(call, *client, row.ID, path, opts);
  call.Cancel();

  if (here) {
    if (!err.ok()) {
      app_.logf("%s, newer from another computer: %s", row.Name.c_str(), err.text().c_str());
      return true;
    }
    const int64_t newest = newestFile(path);
    changeOwnWorlds([&](OwnWorlds& w) {
      if (auto it = w.Worlds.find(folder); it != w.Worlds.end()) it->second.Saved = newest;
    });
    return true;
  }
  if (!err.ok()) {
    app_.logf("get %s: %s", row.Name.c_str(), err.text().c_str());
    IGNORE_ERROR(base::RemoveAll(path));
    app_.Notify(CouldntOpen(row.Name));
    return false;
  }
  row.Folder = folder;
  rememberHere(folder, row);
  return true;
}

void StoreSide::playWorld(World row) {
  What w;
  if (row.Shared && !row.ID.empty()) {
    if (row.Folder.empty()) {
      auto free = freeFolder(base::JoinPath(app_.GameDir, "saves"), row.Name);
      if (!free) {
        app_.logf("play %s: %s", row.Name.c_str(), free.error().text().c_str());
        app_.Notify(CouldntOpen(row.Name));
        return;
      }
      row.Folder = *free;
      rememberHere(row.Folder, row);
    }
    w.World = row.Folder;
    w.Label = row.Name;
    w.Shared = row.ID;
    app_.Play(std::move(w));
    return;
  }
  if (!row.Folder.empty() && !row.Info.ParentName.empty() && PlainFolder(row.Folder)) {
    setLevelName(base::JoinPath(base::JoinPath(app_.GameDir, "saves"), row.Folder), row.Name,
                 [this](const std::string& line) { app_.logf("%s", line.c_str()); });
  }
  w.World = row.Folder;
  w.Label = row.Name;
  app_.Play(std::move(w));
}

void StoreSide::rememberHere(const std::string& folder, const World& row) {
  OwnWorld entry;
  entry.ID = row.ID;
  if (row.Mine) {
    {
      std::lock_guard lock(app_.mu);
      entry.Account = app_.set.Account;
    }
    // The walk is disk work: never under the App mutex.
    entry.Saved = newestFile(base::JoinPath(base::JoinPath(app_.GameDir, "saves"), folder));
  } else {
    entry.From = row.Owner;
  }
  changeOwnWorlds([&](OwnWorlds& w) { w.Worlds[folder] = entry; });
}

}  // namespace app
