// The hub's records that the window draws and hands back to the hub's
// operations: worlds-list rows, history moments, the world page and the
// forms' contents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "codec/png.h"
#include "worldstore/records.h"

namespace app {

// A decoded icon, shared by every snapshot that shows it; null when none.
using IconImage = std::shared_ptr<const codec::Image>;

// The screen the window shows.
enum Screen : int {
  ScreenNone = 0,  // start-up, nothing drawn yet
  ScreenSignIn = 1,
  ScreenWorlds = 2,
  ScreenWorldPage = 3,
  ScreenNewGroup = 4,
  ScreenAddFriend = 5,
  ScreenFriendPage = 6,
  ScreenNewCopy = 7,
  ScreenRename = 8,
  ScreenConnect = 9,
  ScreenNewWorld = 10,
};

// One row of the worlds list.
struct BackupWorld {
  std::string ID = {};  // finder id, "shared:" + store id, "main", or a backup-server store id
  std::string Name = {};
  std::string Where = {};  // launcher, instance, edition; empty when not reported
  std::string Status = {};
  bool Problem = false;  // Status is a backup problem the keeper reported
  int Copies = 0;
  bool Remote = false;  // an own backup from another computer
  bool Playable = false;
  std::string Path = {};    // the folder on disk; empty when not on disk
  std::string Folder = {};  // the folder name under "saves"
  bool Main = false;
  std::string StoreID = {};
  bool Shared = false;
  std::string Owner = {};  // when not the player's
  std::string Host = {};   // who hosts it now
  std::string Home = {};   // its path inside a launcher instance
  std::string Launcher = {};
  bool Mine = false;
  base::Time LastPlayed{};
  worldsync::WorldInfo Info = {};
  bool Thrown = false;
  bool NotOnDeck = false;

  bool operator==(const BackupWorld&) const = default;
};

// One point of a world's history.
struct Moment {
  base::Time At{};
  bool Now = false;   // the world as it is now
  bool Live = false;  // somebody hosts the world now
  int64_t Version = 0;
  int64_t Taken = 0;  // Unix ms of the local copy this moment is
  std::vector<worldsync::Member> Players = {};
  std::string From = {};  // the world a copy was made from

  bool operator==(const Moment&) const = default;
};

// How the window names a moment: "now", "live", else "<Version>.<Taken>".
std::string Key(const Moment& m);

struct WorldPage {
  std::string ID = {};  // the row id the page was opened with
  BackupWorld World = {};
  std::vector<Moment> Moments = {};      // in display order
  std::vector<BackupWorld> Copies = {};  // newest first, thrown-away ones included
  worldsync::Invites Invites = {};
  bool InvitesOK = false;
  std::vector<worldsync::Member> Original = {};

  bool operator==(const WorldPage&) const = default;
};

struct NewCopy {
  BackupWorld World = {};
  app::Moment Moment = {};
  std::string Name = {};
  std::string Mode = {};  // "survival", or the world's own mode

  bool operator==(const NewCopy&) const = default;
};

struct Renaming {
  BackupWorld World = {};  // empty when a group is renamed
  int64_t Group = 0;
  std::string Name = {};

  bool operator==(const Renaming&) const = default;
};

struct NewWorldCard {
  std::string Name;
  std::string Mode;  // "survival" or "creative"
  std::string Link;  // optional mod link
  std::string LinkProblem;

  bool operator==(const NewWorldCard&) const = default;
};

// Someone else hosting a shared world.
struct Hosting {
  std::string Person;
  std::string World;    // store id
  std::string Address;  // empty while their game is still opening

  bool operator==(const Hosting&) const = default;
};

// The worlds one person gained and lost through the last group moves, each
// sorted.
struct Change {
  std::vector<std::string> Gained;
  std::vector<std::string> Lost;

  bool operator==(const Change&) const = default;
};

// A row of the local world list of the game folder.
struct World {
  std::string Folder = {};
  std::string Name = {};
  base::Time LastPlayed{};
  IconImage Icon = {};
  std::string ID = {};
  bool Shared = false;
  bool Mine = false;
  std::string Owner = {};
  std::string Host = {};
  worldsync::WorldInfo Info = {};

  bool operator==(const World&) const = default;
};

// A row of the game's server list.
struct Server {
  std::string Name = {};
  std::string Address = {};
  IconImage Icon = {};
  bool Main = false;  // the main world's server

  bool operator==(const Server&) const = default;
};

// The household's main world.
struct MainWorld {
  std::string Name = {};
  std::string ID = {};  // store id
  std::string Folder = {};
  std::string Address;

  bool operator==(const MainWorld&) const = default;
};

// One launch request.
struct What {
  std::string World;  // folder under "saves"
  std::string Label;
  std::string Server;
  bool NewWorld = false;
  std::string Link;
  std::string NewName;
  std::string NewMode;
  bool Pick = false;  // open the game's create-world screen filled in
  std::string Shared;

  bool operator==(const What&) const = default;
};

}  // namespace app
