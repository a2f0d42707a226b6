// Making copies: from a moment of a world page a new world of the player's
// own, with its own store id, "saves" folder and own-worlds record naming
// where it came from, made from a local backup copy, a version on the world
// store, or the world's folder here; then played at once.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "agent/processes.h"
#include "app/app.h"
#include "app/busy_mark.h"
#include "app/clone.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/strings.h"
#include "copies/copies.h"
#include "keeper/keeper.h"
#include "minipack/minipack.h"
#include "worldstore/ids.h"
#include "worldsync/fetch.h"

namespace app {
namespace {

constexpr std::string_view kNoSpace =
    "Couldn't make the copy. Check there's space on this computer, then try again.";
constexpr std::string_view kNoInternet =
    "Couldn't make the copy. Check the internet, then try again.";

// The longest copy chain followed back to its first world.
constexpr int kMostParents = 50;

bool SameName(std::string_view a, std::string_view b) {
  return base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

// Whether the copy is made from this computer rather than the store.
bool FromHere(const BackupWorld& world, const Moment& moment) {
  return moment.Taken != 0 || (moment.Version == 0 && !world.Path.empty());
}

}  // namespace

void StoreSide::OpenCopy(const BackupWorld& world, const Moment& moment) {
  if (moment.Live) return;
  auto bringBackCopy = [&] { BringBack(world.ID, base::FromUnixMillis(moment.Taken)); };
  bool open = false;
  if (!world.Home.empty()) {
    // A launcher instance's world: a copy without the world's own mod set
    // could not be played here, so it goes back beside the original.
    if (moment.Taken != 0 &&
        !copies::Store(agent::CopiesDir(app_.Data))
             .Has(world.ID, moment.Taken, std::string(minipack::kWorldPackFile))) {
      bringBackCopy();
      return;
    }
    open = moment.Taken != 0 || moment.Version != 0;
  } else if (world.Playable && (!world.Path.empty() || !world.StoreID.empty())) {
    open = true;
  } else if (world.Remote) {
    BringBackRemote(world.ID, world.Name);
  } else if (moment.Taken != 0) {
    bringBackCopy();
  }
  if (!open) return;
  NewCopy form{.World = world, .Moment = moment, .Name = copyName(world), .Mode = "survival"};
  if (!world.Folder.empty() && !world.Path.empty() && PlainFolder(world.Folder)) {
    if (std::string mode = app_.modeOf(world.Folder); !mode.empty()) form.Mode = mode;
  }
  app_.update([&](Snapshot& s) {
    s.Screen = ScreenNewCopy;
    s.NewCopy = std::move(form);
    s.FormProblem.clear();
  });
}

std::string StoreSide::copyName(const BackupWorld& world) {
  std::lock_guard lock(app_.mu);
  std::string name = world.Name;
  const worldsync::WorldInfo* record = &world.Info;
  for (int i = 0; i < kMostParents && !record->ParentName.empty(); i++) {
    name = record->ParentName;
    const worldsync::WorldInfo* parent = nullptr;
    if (app_.storeWorlds && !record->Parent.empty()) {
      for (const worldsync::WorldInfo& w : *app_.storeWorlds) {
        if (w.ID == record->Parent) {
          parent = &w;
          break;
        }
      }
    }
    if (!parent) break;
    record = parent;
  }
  const std::string& account = app_.set.Account;
  const std::string proposal = account.empty() ? name + " copy" : account + "'s " + name;
  auto taken = [&](const std::string& candidate) {
    for (const BackupWorld& row : app_.snap.Backups)
      if (SameName(row.Name, candidate)) return true;
    return false;
  };
  std::string out = proposal;
  // Ends: every number a row holds is passed at most once.
  for (int n = 2; taken(out); n++) out = proposal + " " + std::to_string(n);
  return out;
}

void StoreSide::StartCopy(const BackupWorld& world, const Moment& moment, const std::string& name,
                          const std::string& mode) {
  if (moment.Live) return;
  auto [clean, problem] = worldName(name, "");
  if (!problem.empty()) {
    app_.update([&](Snapshot& s) { s.FormProblem = problem; });
    return;
  }
  bool mine = false;
  std::string account;
  {
    // Looked at and set in one hold: two quick presses make one copy.
    std::lock_guard lock(app_.mu);
    const Snapshot& s = app_.snap;
    if (s.Copying.empty() && s.Starting.empty() && s.Playing.empty() && s.Saving.empty() &&
        !app_.game) {
      app_.snap.Copying = clean;
      account = app_.set.Account;
      mine = true;
    }
  }
  if (!mine) return;
  // Cleared when the task ends, or when the hub is closing and drops it.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Copying, clean);
  app_.go([this, world, moment, clean, mode, account, mark](const base::Context& ctx) mutable {
    base::Result<MadeCopy> made = makeCopy(world, moment, clean, mode == "creative", account);
    mark.reset();
    if (!made) {
      app_.logf("copy %s at %s: %s", world.Name.c_str(), keeper::TimeText(moment.At).c_str(),
                made.error().text().c_str());
      app_.Notify(std::string(FromHere(world, moment) ? kNoSpace : kNoInternet));
      return;
    }
    if (!mode.empty() && mode != app_.modeOf(made->Folder)) app_.setMode(made->Folder, mode);
    app_.event("world_copied", {{"now", moment.Now}, {"shared", world.Shared}, {"mode", mode}});
    refreshWorldList(ctx);
    app_.Refresh();
    refreshBackups();
    app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
    PlayWorld(World{.Folder = made->Folder, .Name = clean, .ID = made->ID, .Mine = true});
  });
}

base::Result<StoreSide::MadeCopy> StoreSide::makeCopy(const BackupWorld& world,
                                                      const Moment& moment, const std::string& name,
                                                      bool creative, const std::string& account) {
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  RETURN_IF_ERROR(base::MakeDirs(saves, base::kFolderMode));
  ASSIGN_OR_RETURN(std::string folder, freeFolder(saves, name));
  const std::string id = "own-" + randID();
  const std::string target = base::JoinPath(saves, folder);

  std::string source = world.StoreID;
  if (source.empty() && !world.Folder.empty() && PlainFolder(world.Folder)) {
    // Held so that a backup pass sending this folder now stores its record
    // first, and the copy names the id the store got.
    std::lock_guard pass(app_.backupMu);
    changeOwnWorlds([&](OwnWorlds& w) {
      OwnWorld& entry = w.Worlds[world.Folder];
      if (entry.ID.empty()) entry = {.ID = "own-" + randID(), .Account = account};
      source = entry.ID;
    });
  }

  OwnWorld record{.ID = id, .Account = account, .CopyName = world.Name};
  record.CopyOf = worldsync::CopyOf{.World = source,
                                    .Version = moment.Version,
                                    .At = base::UnixMillis(moment.At),
                                    .Creative = creative};
  record.CopiedAt = base::UnixMillis(app_.ctx.clock().Now());

  // The copy is made in a hidden folder beside the target and renamed into
  // place once it is whole and recorded: a crash or a failure midway never
  // leaves a folder in saves that a backup pass would take for a world.
  const std::string part = partFolder(saves);
  base::Error err;
  std::shared_ptr<worldsync::Client> client;
  if (moment.Taken != 0) {
    copies::Store store(agent::CopiesDir(app_.Data));
    err = store.Restore(app_.ctx, world.ID, moment.Taken, part);
  } else if (moment.Version != 0 || world.Path.empty()) {
    client = worldClient();
    if (!client) return base::Fail(base::Error::New("not signed in"));
    RETURN_IF_ERROR(worldsync::checkWorldID(source));
    base::Context call = app_.ctx.WithTimeout(app_.Times.Copy);
    auto copied = client->Copy(call, source, moment.Version, id, name, creative);
    if (!copied) {
      call.Cancel();
      return base::Fail(copied.error());
    }
    bool cloned = false;
    if (!world.Path.empty() && base::Exists(world.Path)) {
      // The files the version shares with the folder here need no download.
      if (base::Error e = cloneWorld(world.Path, part); !e.ok()) {
        app_.logf("copy from this computer: %s", e.text().c_str());
      } else {
        cloned = true;
        // The clone's files need no hashing where the folder's are known.
        if (base::Error seeded = worldsync::SeedHashes(*client, source, world.Path, id, part);
            !seeded.ok()) {
          app_.logf("copy from this computer: %s", seeded.text().c_str());
        }
      }
    }
    if (!cloned && ::mkdir(part.c_str(), base::kFolderMode) != 0) {
      err = base::Error::FromErrno("mkdir " + part, errno);
    }
    if (err.ok()) {
      worldsync::FetchOptions opts;
      opts.Play = true;
      opts.Force = true;
      err = worldsync::Fetch(call, *client, id, part, opts);
    }
    call.Cancel();
    if (!err.ok()) {
      // Not the hub's context, and not one that never ends: a hanging store
      // must not keep the copy (and Close) waiting.
      base::Context away = Outliving(app_, app_.Times.Throw);
      if (base::Error thrown = client->Throw(away, id, true); !thrown.ok()) {
        app_.logf("copy not finished, still on the store: %s", thrown.text().c_str());
      }
      away.Cancel();
    } else {
      record.Saved = newestFile(part);
    }
  } else {
    err = cloneWorld(world.Path, part);
  }
  if (err.ok()) {
    setLevelName(part, name, [this](const std::string& line) { app_.logf("%s", line.c_str()); });
    // Recorded first: a crash before the rename leaves a record without a
    // folder (nothing is sent for it), never a folder without its record.
    // A folder of that name that turned up meanwhile keeps its own.
    bool claimed = false;
    changeOwnWorlds([&](OwnWorlds& w) {
      if (w.Worlds.contains(folder) || base::Exists(target)) return;
      w.Worlds[folder] = record;
      claimed = true;
    });
    err = claimed ? base::RenameNoReplace(part, target) : base::Error::FromErrno(target, EEXIST);
    if (!err.ok() && claimed) {
      changeOwnWorlds([&](OwnWorlds& w) {
        if (auto it = w.Worlds.find(folder); it != w.Worlds.end() && it->second == record)
          w.Worlds.erase(it);
      });
    } else if (client) {
      if (base::Error moved = worldsync::FolderMoved(*client, id, part, target); !moved.ok())
        app_.logf("copy %s: %s", base::Quote(folder).c_str(), moved.text().c_str());
    }
  }
  if (!err.ok()) {
    IGNORE_ERROR(base::RemoveAll(part));
    return base::Fail(std::move(err));
  }

  return MadeCopy{.Folder = folder, .ID = id};
}

}  // namespace app
