// Own worlds on the world store: the backup pass that sends changed
// single-player worlds as new versions, the forced backup of one world, and
// the once-per-account restore onto a computer whose "saves" is empty.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/clone.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/strings.h"
#include "nbt/nbt.h"
#include "worldstore/ids.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A whole world may take long to go up or come down.
constexpr base::Duration kSendLimit = 1800s;
constexpr base::Duration kFetchLimit = 1800s;
constexpr base::Duration kListLimit = 60s;

constexpr std::string_view kGameOpen = "game open or nobody signed in";
constexpr std::string_view kNoKey = "that account isn't signed in here";

bool IsStoreAnswer(const base::Error& err) { return err.As<worldsync::HTTPError>() != nullptr; }

// Whether a recorded folder is left as it is: someone else's world, a
// shared one (unless forced), or nothing newer than what was sent.
bool LeftAlone(StoreSide& side, const OwnWorld& w, int64_t newest, bool force) {
  return !w.From.empty() || (!force && side.isShared(w.ID)) || newest <= w.Saved;
}

}  // namespace

int64_t StoreSide::newestFile(const std::string& folder) {
  int64_t newest = 0;
  IGNORE_ERROR(base::Walk(
      folder,
      [&](const std::string&, const base::FileInfo& info) {
        // The game's lock and Distant Horizons' caches change while nothing
        // of the world does.
        if (info.is_regular() && info.name != "session.lock" &&
            !info.name.starts_with("DistantHorizons"))
          newest = std::max(newest, info.mtime_ms);
        return base::WalkStep::kContinue;
      },
      [](const std::string&, const base::Error&) { return base::WalkStep::kContinue; }));
  return newest;
}

std::vector<std::string> StoreSide::singlePlayer() {
  const std::string main = app_.mainWorld().Folder;
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  std::vector<std::string> out;
  auto entries = base::ReadDir(saves);
  if (!entries) return out;
  for (const base::FileInfo& e : *entries) {
    if (!e.is_dir() || e.name.starts_with(".") || (!main.empty() && e.name == main)) continue;
    auto level = base::Stat(saves + "/" + e.name + "/level.dat");
    if (level && level->is_regular()) out.push_back(e.name);
  }
  return out;
}

std::string StoreSide::levelName(const std::string& folder) {
  const std::string level = base::JoinPath(base::JoinPath(app_.GameDir, "saves"), folder);
  if (auto file = nbt::ReadFile(level + "/level.dat")) {
    std::string name(base::TrimSpace(file->root.GetCompound("Data").String("LevelName")));
    if (!name.empty()) return name;
  }
  return folder;
}

void StoreSide::backUpWorlds(const base::Context& ctx) {
  std::unique_lock pass(app_.backupMu, std::try_to_lock);
  if (!pass.owns_lock()) return;
  std::vector<std::string> folders = singlePlayer();
  // The records as the pass began; backUp reads them afresh for every world
  // it may send, so these only pass over unchanged worlds quickly.
  const OwnWorlds own = loadOwnWorlds();
  auto copiedAt = [&](const std::string& folder) {
    auto it = own.Worlds.find(folder);
    return it == own.Worlds.end() ? int64_t{0} : it->second.CopiedAt;
  };
  // Worlds that are not copies first, then copies in the order they were
  // made: a copy's origin is on the store before the copy.
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const auto& a, const auto& b) { return copiedAt(a) < copiedAt(b); });
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  int sent = 0, notYet = 0;
  for (const std::string& folder : folders) {
    if (ctx.Done()) break;
    if (auto it = own.Worlds.find(folder);
        it != own.Worlds.end() && !canSend().empty() &&
        LeftAlone(*this, it->second, newestFile(base::JoinPath(saves, folder)), false))
      continue;
    BackUpResult r = backUp(ctx, folder, false);
    if (r.Err.ok()) {
      sent += r.Sent;
      continue;
    }
    notYet++;
    // The store refused this one world; anything else (no network, no key,
    // a game open) would stop the next ones too.
    if (!IsStoreAnswer(r.Err)) break;
  }
  if (sent + notYet > 0) app_.logf("backups: %d sent, %d not yet", sent, notYet);
}

std::string StoreSide::canSend() {
  // A running game writes its world, a starting one is about to, and a
  // final save after play holds it: a save now would race them.
  if (storeBusy()) return "";
  std::lock_guard lock(app_.mu);
  return app_.set.Account;
}

std::pair<OwnWorld, base::Error> StoreSide::backUpOne(const base::Context& ctx,
                                                      const std::string& folder) {
  std::lock_guard pass(app_.backupMu);
  BackUpResult r = backUp(ctx, folder, true);
  return {std::move(r.World), std::move(r.Err)};
}

StoreSide::BackUpResult StoreSide::backUp(const base::Context& ctx, const std::string& folder,
                                          bool force) {
  const std::string account = canSend();
  BackUpResult r;
  if (account.empty()) {
    r.Err = base::Error::New(std::string(kGameOpen));
    return r;
  }

  const std::string path = base::JoinPath(base::JoinPath(app_.GameDir, "saves"), folder);
  const OwnWorlds own = loadOwnWorlds();
  auto known = own.Worlds.find(folder);
  const bool isNew = known == own.Worlds.end();
  // Measured before the send: a file written while it runs is newer and
  // goes with the next pass.
  const int64_t newest = newestFile(path);
  if (!isNew) {
    r.World = known->second;
    if (LeftAlone(*this, r.World, newest, force)) return r;
  } else {
    r.World.ID = "own-" + randID();
    r.World.Account = account;
  }

  auto client = worldClientAs(r.World.Account);
  if (!client) {
    r.Err = base::Error::New(std::string(kNoKey));
    return r;
  }
  if (isNew) {
    // Kept before the send (as not saved yet): a send the store took but
    // whose answer never came, or a crash, is tried again under the same id
    // instead of making the world twice on the store.
    changeOwnWorlds([&](OwnWorlds& w) {
      auto [it, made] = w.Worlds.try_emplace(folder, r.World);
      if (!made) r.World = it->second;
    });
  }
  worldsync::SaveOptions opts;
  opts.Name = levelName(folder);
  if (r.World.CopyOf) opts.CopyOf = *r.World.CopyOf;
  worldsync::SaveResult saved;
  const auto began = std::chrono::steady_clock::now();
  base::Context send = ctx.WithTimeout(kSendLimit);
  base::Error err = worldsync::Save(send, *client, r.World.ID, path, opts, &saved);
  send.Cancel();
  report::Fields fields = {{"secs", secs(std::chrono::steady_clock::now() - began)},
                           {"ok", err.ok()},
                           {"new", isNew},
                           {"sentBytes", saved.SentBytes},
                           {"files", saved.Files}};
  if (!err.ok()) fields["error"] = err.text();
  app_.event("world_backup", fields, !err.ok());
  if (!err.ok()) {
    app_.logf("back up %s: %s", base::Quote(folder).c_str(), err.text().c_str());
    r.Err = std::move(err);
    return r;
  }
  r.World.Saved = newest;
  changeOwnWorlds([&](OwnWorlds& w) { w.Worlds[folder] = r.World; });
  r.Sent = true;
  return r;
}

void StoreSide::restoreWorlds(const base::Context& ctx) {
  std::unique_lock pass(app_.backupMu, std::try_to_lock);
  if (!pass.owns_lock()) return;
  std::string account;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
  }
  OwnWorlds own = loadOwnWorlds();
  if (account.empty() || own.Restored.contains(account)) return;
  auto client = worldClientAs(account);
  if (!client) return;
  if (!own.Restoring.contains(account)) {
    // A computer that has worlds already never gets any restored: only an
    // empty "saves" is a computer being set up again.
    const bool has = !singlePlayer().empty();
    changeOwnWorlds([&](OwnWorlds& w) { (has ? w.Restored : w.Restoring)[account] = true; });
    if (has) return;
  }
  std::set<std::string> known;
  for (const auto& [folder, w] : own.Worlds) known.insert(w.ID);

  base::Context list = ctx.WithTimeout(kListLimit);
  auto got = client->Worlds(list);
  list.Cancel();
  if (!got) {
    app_.logf("restore: %s", got.error().text().c_str());
    return;
  }
  std::vector<worldsync::WorldInfo> worlds = std::move(got->Worlds);
  std::stable_sort(worlds.begin(), worlds.end(),
                   [](const auto& a, const auto& b) { return a.Name < b.Name; });

  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  std::vector<std::string> back;
  for (const worldsync::WorldInfo& w : worlds) {
    if (!w.ID.starts_with("own-") || w.Head == 0 || known.contains(w.ID) || w.Backup || !w.Mine)
      continue;
    // The id names a state file and a request: only plain ones.
    if (!worldsync::checkWorldID(w.ID).ok()) continue;
    auto name = freeFolder(saves, w.Name);
    if (!name) {
      app_.logf("restore %s: %s", base::Quote(w.Name).c_str(), name.error().text().c_str());
      return;
    }
    const std::string path = base::JoinPath(saves, *name);
    // Fetched into a hidden folder and renamed into place when whole: half
    // a world is no world, not even after a crash. The next round fetches
    // it again.
    const std::string part = partFolder(saves);
    base::Context fetch = ctx.WithTimeout(kFetchLimit);
    base::Error err = worldsync::Fetch(fetch, *client, w.ID, part);
    fetch.Cancel();
    if (err.ok()) err = base::RenameNoReplace(part, path);
    if (!err.ok()) {
      app_.logf("restore %s: %s", base::Quote(w.Name).c_str(), err.text().c_str());
      IGNORE_ERROR(base::RemoveAll(part));
      return;
    }
    if (base::Error moved = worldsync::FolderMoved(*client, w.ID, part, path); !moved.ok())
      app_.logf("restore %s: %s", base::Quote(w.Name).c_str(), moved.text().c_str());
    OwnWorld record{.ID = w.ID, .Account = account, .Saved = newestFile(path)};
    changeOwnWorlds([&](OwnWorlds& o) { o.Worlds[*name] = record; });
    known.insert(w.ID);  // a list naming a world twice brings it back once
    back.push_back(*name);
  }
  changeOwnWorlds([&](OwnWorlds& o) {
    o.Restored[account] = true;
    o.Restoring.erase(account);
  });
  app_.event("worlds_restored", {{"count", back.size()}});
  if (back.empty()) return;
  app_.logf("restored %zu worlds", back.size());
  app_.Refresh();
  app_.Notify(back.size() == 1
                  ? back[0] + " is back on this computer."
                  : "Your " + std::to_string(back.size()) + " worlds are back on this computer.");
}

}  // namespace app
