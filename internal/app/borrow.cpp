// Worlds of other launchers' instances, played with this program's game:
// borrowed into "saves" with the instance's mod set and given back to the
// instance whenever nothing runs. A Prism Launcher world that is not shared
// is first offered to Prism Launcher itself.
//
// borrowed.json maps each "saves" folder a world went to onto its home, and
// keeps the entry after the world went home, so that the next borrow uses
// the same folder (and with it the world's own-worlds entry and store id).
// While a world is at home its folder stays taken by an empty folder with
// only the hold marker in it.
#include <chrono>
#include <utility>

#include "app/app.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "instance/instance.h"
#include "keeper/keeper.h"
#include "minipack/minipack.h"
#include "minipack/services.h"

namespace app {
namespace {

constexpr std::string_view kHoldMarker = ".veltrin-in-prism";
constexpr auto kBorrowTime = std::chrono::seconds(300);
constexpr auto kInPrismFor = std::chrono::seconds(30);

std::string CouldntOpen(const std::string& name, std::string_view then) {
  return "Couldn't open " + name + ". " + std::string(then);
}

// Keeps the folder's name taken while its world is elsewhere.
void holdFolder(const std::string& path) {
  if (!base::MakeDirs(path, base::kFolderMode).ok()) return;
  IGNORE_ERROR(base::WriteFileStraight(base::JoinPath(path, kHoldMarker), "", 0644));
}

// Frees a held folder for its world to come back to: true when nothing is
// there (any more); false when it holds anything but the marker.
bool unholdFolder(const std::string& path) {
  if (!base::Exists(path)) return true;
  auto entries = base::ReadDir(path);
  if (!entries) return false;
  if (entries->size() > 1) return false;
  if (entries->size() == 1 && (*entries)[0].name != kHoldMarker) return false;
  return base::RemoveAll(path).ok();
}

}  // namespace

// --- sayThis -------------------------------------------------------------

base::Error sayThis::Make(std::string sentence) {
  std::string text = sentence;
  return base::Error::WithPayload(sayThis{std::move(sentence)}, std::move(text));
}

const std::string* sayThis::In(const base::Error& err) {
  const sayThis* said = err.As<sayThis>();
  return said ? &said->Text : nullptr;
}

// --- Holds ----------------------------------------------------------------

BorrowHold::BorrowHold(StoreSide* side, std::string folder)
    : side_(side), folder_(std::move(folder)) {}

BorrowHold::BorrowHold(BorrowHold&& other) noexcept
    : side_(std::exchange(other.side_, nullptr)), folder_(std::move(other.folder_)) {}

BorrowHold& BorrowHold::operator=(BorrowHold&& other) noexcept {
  if (this != &other) {
    release();
    side_ = std::exchange(other.side_, nullptr);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

void BorrowHold::release() {
  if (StoreSide* side = std::exchange(side_, nullptr)) side->unhold(folder_);
}

BorrowHold StoreSide::hold(const std::string& folder) {
  std::unique_lock lock(lendMu_);
  lendCv_.wait(lock, [&] { return !giving_.contains(folder); });
  held_[folder]++;
  return BorrowHold(this, folder);
}

void StoreSide::unhold(const std::string& folder) {
  std::lock_guard lock(lendMu_);
  if (auto it = held_.find(folder); it != held_.end() && --it->second <= 0) held_.erase(it);
}

// --- Borrowing -----------------------------------------------------------

std::shared_ptr<minipack::BackupExtras> StoreSide::instanceExtras() {
  std::lock_guard lock(extrasMu_);
  if (!extras_) {
    auto extras = std::make_shared<minipack::BackupExtras>();
    extras->Builder.UserAgent = std::string(minipack::kUserAgent);
    extras->Builder.Timeout = std::chrono::seconds(60);
    extras->Builder.Log = app_.Log;
    extras->Builder.Always = {{"e4mc", {}}};
    extras->Cache = base::JoinPath(app_.Data, base::datafiles::kInstancePacks);
    extras->PackFile = std::string(minipack::kWorldPackFile);
    extras->Log = app_.Log;
    extras_ = std::move(extras);
  }
  return extras_;
}

base::Result<BorrowHold> StoreSide::borrow(const base::Context& ctx, const std::string& home,
                                           const std::string& name) {
  if (!base::IsAbsPath(home))
    return base::Fail(base::Errorf("%s is no world's home", home.c_str()));
  const std::string saves = base::JoinPath(app_.GameDir, "saves");
  BorrowHold held;
  {
    std::lock_guard lock(app_.ownMu);
    std::map<std::string, std::string> table = loadBorrowed();
    // The entry of this home; one that is out wins over others of it.
    std::optional<std::string> entry;
    for (const auto& [folder, at] : table) {
      if (!samePath(at, home)) continue;
      if (!entry || isOut(folder, at)) entry = folder;
      if (isOut(folder, at)) break;
    }
    if (entry) {
      held = hold(*entry);  // after any give-back of it in flight
      if (isOut(*entry, home)) return held;
      if (!unholdFolder(base::JoinPath(saves, *entry))) {
        app_.logf("borrow %s: %s is another world now", home.c_str(), entry->c_str());
        table.erase(*entry);
        held.release();
        entry.reset();
      }
    }
    if (!entry) {
      ASSIGN_OR_RETURN(std::string folder, freeFolder(saves, name));
      // A name in the table is another world's, even while that one is home.
      while (table.contains(folder) || base::Exists(base::JoinPath(saves, folder)))
        folder += " (Prism)";
      table[folder] = home;
      held = hold(folder);
    }
    RETURN_IF_ERROR(saveBorrowed(table));
  }
  const std::string target = base::JoinPath(saves, held.folder());
  // Until the world is here, its folder name stays taken.
  auto fail = [&](std::string sentence) {
    holdFolder(target);
    return base::Fail(sayThis::Make(std::move(sentence)));
  };

  if (keeper::JavaOpen(home))
    return fail(name + " is open in Prism. Close it there, then try again.");
  std::map<std::string, std::string> files =
      Extras ? Extras(ctx, home) : instanceExtras()->For(ctx, home);
  const std::string packFile(minipack::kWorldPackFile);
  auto gathered = files.find(packFile);
  if (gathered == files.end())
    return fail(CouldntOpen(name, "Check the internet, then try again."));
  if (base::Error err = base::MakeDirs(saves, base::kFolderMode); !err.ok()) {
    holdFolder(target);
    return base::Fail(err);
  }
  if (base::Error err = moveDir(home, target); !err.ok()) {
    app_.logf("borrow %s: %s", home.c_str(), err.text().c_str());
    return fail(CouldntOpen(name, "Close Prism, then try again."));
  }

  // The mod set travels inside the world; one of the same set stays.
  auto have = minipack::Load(base::JoinPath(target, packFile));
  auto want = minipack::Load(gathered->second);
  if (!have || !want || have->Key() != want->Key()) {
    IGNORE_ERROR(base::RemoveAll(base::JoinPath(target, "veltrin-pack")));
    for (const auto& [archive, local] : files) {
      const std::string place = base::JoinPath(target, archive);
      // The names come from the instance's files: none may leave the world.
      base::Error err;
      if (!place.starts_with(target + "/")) {
        err = base::Errorf("outside the world");
      } else {
        err = base::MakeDirs(base::DirName(place), base::kFolderMode);
        if (err.ok()) err = linkOrCopy(local, place);
      }
      if (!err.ok())
        app_.logf("borrow %s: %s: %s", name.c_str(), archive.c_str(), err.text().c_str());
    }
  }
  app_.logf("borrowed %s from %s", held.folder().c_str(), home.c_str());
  return held;
}

// --- Giving back ----------------------------------------------------------

void StoreSide::giveBackAll() {
  {
    std::lock_guard lock(app_.mu);
    if (app_.game || !app_.snap.Starting.empty() || app_.checking || !app_.snap.Saving.empty())
      return;
  }
  std::lock_guard backup(app_.backupMu);
  std::set<std::string> waiting;
  for (const PendingSave& p : pending()) waiting.insert(p.Folder);
  for (const auto& [folder, home] : loadBorrowed()) {
    if (waiting.contains(folder)) continue;
    {
      std::lock_guard lock(lendMu_);
      if (held_.contains(folder)) continue;
      giving_.insert(folder);
    }
    if (isOut(folder, home)) giveBack(folder, home);
    {
      std::lock_guard lock(lendMu_);
      giving_.erase(folder);
    }
    lendCv_.notify_all();
  }
}

void StoreSide::giveBack(const std::string& folder, const std::string& home) {
  if (base::Exists(home)) {
    app_.logf("give back %s: %s is there again; it stays in Veltrin", folder.c_str(), home.c_str());
    return;
  }
  if (base::Error err = base::MakeDirs(base::DirName(home), base::kFolderMode); !err.ok()) {
    app_.logf("give back %s: %s", folder.c_str(), err.text().c_str());
    return;
  }
  const std::string here = base::JoinPath(base::JoinPath(app_.GameDir, "saves"), folder);
  if (base::Error err = moveDir(here, home); !err.ok()) {
    app_.logf("give back %s: %s", folder.c_str(), err.text().c_str());
    return;
  }
  holdFolder(here);
  app_.logf("gave %s back to %s", folder.c_str(), home.c_str());
}

// --- Playing ------------------------------------------------------------

bool StoreSide::playInPrism(const std::string& world) {
  auto inst = instance::Of(world);
  if (!inst) return false;
  const std::vector<std::string> program = findPrism(inst->Dir);
  if (program.empty()) return false;
  if (base::Error err = startDetached(program.front(), {"--launch", base::BaseName(inst->Dir),
                                                        "--world", base::BaseName(world)});
      !err.ok()) {
    app_.logf("open in Prism: %s", err.text().c_str());
    return false;
  }
  app_.logf("opened %s in Prism", world.c_str());
  app_.event("play_in_prism", {});
  return true;
}

void StoreSide::playLauncherWorld(const BackupWorld& row) {
  if (!row.Shared && row.Launcher == "Prism") {
    bool recent = false;
    {
      std::lock_guard lock(app_.mu);
      recent = app_.snap.InPrism == row.ID;
    }
    if (recent) return;
    if (playInPrism(row.Home)) {
      app_.update([&](Snapshot& s) { s.InPrism = row.ID; });
      app_.go([this, id = row.ID](const base::Context& ctx) {
        if (!ctx.Sleep(kInPrismFor)) return;
        app_.update([&](Snapshot& s) {
          if (s.InPrism == id) s.InPrism.clear();
        });
      });
      return;
    }
  }

  bool mine = false;
  app_.update([&](Snapshot& s) {
    if (app_.game || !s.Starting.empty() || app_.checking) return;
    s.Starting = row.Name;
    mine = true;
  });
  if (!mine) return;
  app_.go([this, row](const base::Context& ctx) {
    base::Context call = ctx.WithTimeout(kBorrowTime);
    base::Result<BorrowHold> held = borrow(call, row.Home, row.Name);
    call.Cancel();
    bool go_on = false;
    app_.update([&](Snapshot& s) {
      // A cancelled start cleared or replaced the label.
      if (s.Starting != row.Name) return;
      s.Starting.clear();
      go_on = true;
    });
    if (!held) {
      app_.logf("borrow %s: %s", row.Home.c_str(), held.error().text().c_str());
      const std::string* said = sayThis::In(held.error());
      app_.Notify(said ? *said : CouldntOpen(row.Name, "Try again."));
      return;
    }
    if (!go_on) return;
    app_.Refresh();
    // The hold lasts until the start is asked for: from then on the start
    // itself keeps the give-back off.
    playRow(World{.Folder = held->folder(),
                  .Name = row.Name,
                  .ID = row.StoreID,
                  .Shared = row.Shared,
                  .Mine = row.Mine,
                  .Owner = row.Owner,
                  .Host = row.Host,
                  .Info = row.Info});
  });
}

}  // namespace app
