// The worlds list's play facts: which rows can be played here, their store
// ids, owners and hosts, the main world and store-only worlds, the order of
// the rows, and the Play button of a row.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "agent/status.h"
#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "finder/finder.h"
#include "keeper/keeper.h"
#include "minipack/minipack.h"
#include "nbt/nbt.h"

namespace app {
namespace {

base::Time FromMs(int64_t ms) { return base::Time(std::chrono::milliseconds(ms)); }

std::string HostOf(const std::vector<Hosting>& others, const std::string& id) {
  for (const Hosting& h : others)
    if (h.World == id) return h.Person;
  return "";
}

// The store's facts of a decorated entry onto a row.
void FromEntry(BackupWorld& row, const World& e) {
  row.StoreID = e.ID;
  row.Shared = e.Shared;
  row.Owner = e.Owner;
  row.Host = e.Host;
  row.Mine = e.Mine;
  row.Info = e.Info;
  if (!e.Name.empty()) row.Name = e.Name;
  if (e.LastPlayed != base::Time{}) row.LastPlayed = e.LastPlayed;
}

// The borrowed entries by home, matched as samePath matches: one stat per
// entry and per path asked about, not two per pair.
class Homes {
 public:
  explicit Homes(const std::map<std::string, std::string>& borrowed) {
    for (const auto& [folder, home] : borrowed) {
      byPath_.emplace(base::CleanPath(home), &folder);  // the first entry wins
      struct stat st {};
      if (::stat(home.c_str(), &st) == 0) byFile_.emplace(std::pair(st.st_dev, st.st_ino), &folder);
    }
  }
  // The folder of the entry whose home is the path; null when none.
  const std::string* find(const std::string& path) const {
    if (auto it = byPath_.find(base::CleanPath(path)); it != byPath_.end()) return it->second;
    struct stat st {};
    if (byFile_.empty() || ::stat(path.c_str(), &st) != 0) return nullptr;
    auto it = byFile_.find(std::pair(st.st_dev, st.st_ino));
    return it == byFile_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, const std::string*> byPath_;
  std::map<std::pair<dev_t, ino_t>, const std::string*> byFile_;
};

}  // namespace

bool samePath(const std::string& a, const std::string& b) {
  if (base::CleanPath(a) == base::CleanPath(b)) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void setLevelName(const std::string& folder, const std::string& name,
                  const std::function<void(const std::string& line)>& log) {
  if (name.empty()) return;
  const std::string file = base::JoinPath(folder, "level.dat");
  auto read = nbt::ReadFile(file);
  if (!read || !read->root) return;
  nbt::Compound data = read->root.GetCompound("Data");
  if (!data) return;
  if (const nbt::Tag* t = data.Get("LevelName")) {
    if (const std::string* s = t->As<std::string>(); s && *s == name) return;
  }
  data.Set("LevelName", nbt::Str(name));  // a new key goes last
  if (base::Error err = nbt::WriteFile(file, read->root, read->gzip); !err.ok() && log)
    log("rename world " + folder + ": " + err.text());
}

bool StoreSide::isShared(const std::string& id) {
  std::lock_guard lock(app_.mu);
  if (!app_.storeWorlds) return false;
  for (const worldsync::WorldInfo& w : *app_.storeWorlds)
    if (w.ID == id) return w.Shared;
  return false;
}

bool StoreSide::lentPath(const std::map<std::string, std::string>& borrowed,
                         const std::string& path) {
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  for (const auto& [folder, home] : borrowed) {
    if (samePath(home, path) || samePath(base::JoinPath(saves, folder), path)) return true;
  }
  return false;
}

bool StoreSide::hasMods(const BackupWorld& row) {
  if (!row.Info.Pack.is_null() && !row.Info.Pack.empty()) return true;
  if (!row.StoreID.empty() && app_.storePack(row.StoreID)) return true;
  if (row.Folder.empty()) return false;
  const std::string file = base::JoinPath(
      base::JoinPath(base::JoinPath(app_.GameDir, "saves"), row.Folder), minipack::kWorldPackFile);
  return minipack::Load(file).has_value();
}

std::vector<BackupWorld> StoreSide::withPlay(std::vector<BackupWorld> rows,
                                             const agent::Status& status) {
  // Three short holds of mu, each only to copy; every file is read outside.
  std::vector<World> decorated, local;
  std::vector<Hosting> others;
  bool deck;
  {
    std::lock_guard lock(app_.mu);
    decorated = app_.snap.Worlds;
    others = app_.snap.Others;
    local = app_.localWorlds;
    deck = app_.snap.DeckMode;
  }
  const MainWorld main = app_.mainWorld();
  std::vector<worldsync::WorldInfo> store;
  {
    std::lock_guard lock(app_.mu);
    if (app_.storeWorlds) store = *app_.storeWorlds;
  }

  std::unordered_map<std::string, const World*> byFolder;
  for (const World& w : decorated)
    if (!w.Folder.empty()) byFolder.emplace(w.Folder, &w);
  std::set<std::string> localFolders;
  for (const World& w : local) localFolders.insert(w.Folder);
  std::unordered_map<std::string, const worldsync::WorldInfo*> byID;
  for (const worldsync::WorldInfo& w : store) byID.emplace(w.ID, &w);
  const worldsync::WorldInfo* mainInfo = nullptr;
  if (!main.ID.empty())
    if (auto it = byID.find(main.ID); it != byID.end()) mainInfo = it->second;
  std::unordered_map<std::string, bool> java;
  for (const keeper::State& s : status.Worlds) java[s.World.ID()] = s.World.Edition == "java";
  auto isJava = [&](const std::string& id) {
    auto it = java.find(id);
    return it != java.end() && it->second;
  };
  const std::map<std::string, std::string> borrowed = loadBorrowed();
  const Homes homes(borrowed);
  const OwnWorlds own = loadOwnWorlds();
  const std::string saves = base::JoinPath(app_.GameDir, "saves");

  std::vector<BackupWorld> out;
  out.reserve(rows.size() + decorated.size() + 1);
  std::set<std::string> covered;
  bool mainHere = false;
  for (BackupWorld& row : rows) {
    if (!row.Home.empty() && isJava(row.ID)) {
      // A launcher instance's world.
      const std::string* folder = homes.find(row.Home);
      // While borrowed, the world is listed from the game folder.
      if (folder && isOut(*folder, row.Home)) continue;
      row.Playable = true;
      auto entry = folder ? own.Worlds.find(*folder) : own.Worlds.end();
      if (entry != own.Worlds.end() && !entry->second.ID.empty()) {
        row.StoreID = entry->second.ID;
        if (auto it = byID.find(row.StoreID); it != byID.end()) {
          const worldsync::WorldInfo& info = *it->second;
          row.Host = HostOf(others, row.StoreID);
          row.Shared = info.Shared;
          row.Mine = info.Mine;
          row.Info = info;
          if (!info.Mine) row.Owner = info.CreatedBy;
          if (FromMs(info.PlayedAt) > row.LastPlayed) row.LastPlayed = FromMs(info.PlayedAt);
        } else {
          row.Mine = entry->second.From.empty();
        }
      } else {
        row.Mine = true;
      }
    } else if (!row.Path.empty() && isJava(row.ID) && samePath(base::DirName(row.Path), saves)) {
      // A world of the game folder.
      row.Folder = base::BaseName(row.Path);
      row.Playable = true;
      if (!main.ID.empty() && row.Folder == main.Folder) {
        row.Main = true;
        row.Name = main.Name;
        row.StoreID = main.ID;
        row.Shared = true;
        row.Host = HostOf(others, main.ID);
        row.Mine = mainInfo && mainInfo->Mine;
        row.Info = mainInfo ? *mainInfo : worldsync::WorldInfo{};
        mainHere = true;
      } else if (auto it = byFolder.find(row.Folder); it != byFolder.end()) {
        FromEntry(row, *it->second);
      } else if (localFolders.contains(row.Folder)) {
        continue;  // the decorated list leaves this world out
      }
      covered.insert(row.Folder);
    }
    out.push_back(std::move(row));
  }

  if (!main.ID.empty() && !mainHere) {
    BackupWorld row;
    row.ID = "main";
    row.Status = "Not on this computer yet";
    row.Playable = row.Main = row.Shared = true;
    row.Name = main.Name;
    row.Folder = main.Folder;
    row.StoreID = main.ID;
    row.Host = HostOf(others, main.ID);
    if (mainInfo) {
      row.Mine = mainInfo->Mine;
      row.Info = *mainInfo;
      row.LastPlayed = FromMs(mainInfo->PlayedAt);
    }
    out.push_back(std::move(row));
  }

  for (const World& e : decorated) {
    if (e.Folder.empty() ? e.ID.empty() : covered.contains(e.Folder)) continue;
    BackupWorld row;
    row.ID = "shared:" + e.ID;
    row.Playable = true;
    if (!e.Folder.empty()) {
      // A world of the game folder the keeper has not reported yet.
      row.Path = base::JoinPath(saves, e.Folder);
      row.Folder = e.Folder;
      row.ID = finder::World{.Path = row.Path}.ID();
      row.Status = "Not backed up yet";
    }
    FromEntry(row, e);
    out.push_back(std::move(row));
  }

  if (deck) {
    for (BackupWorld& row : out) {
      if (!row.Playable || !row.Home.empty() || !hasMods(row)) continue;
      row.Playable = false;
      row.NotOnDeck = true;
      row.Where.clear();
      row.Status = "Doesn't open on Steam Deck";
    }
  }

  std::stable_sort(out.begin(), out.end(), [](const BackupWorld& a, const BackupWorld& b) {
    if (a.Host.empty() != b.Host.empty()) return !a.Host.empty();
    return a.LastPlayed > b.LastPlayed;
  });
  return out;
}

void StoreSide::PlayBackup(const BackupWorld& row) {
  if (row.Main) {
    app_.PlayMain();
  } else if (!row.Home.empty()) {
    playLauncherWorld(row);
  } else {
    playRow(World{.Folder = row.Folder,
                  .Name = row.Name,
                  .ID = row.StoreID,
                  .Shared = row.Shared,
                  .Mine = row.Mine,
                  .Owner = row.Owner,
                  .Host = row.Host,
                  .Info = row.Info});
  }
}

void StoreSide::playRow(const World& w) { PlayWorld(w); }

}  // namespace app
