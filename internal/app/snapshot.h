// The complete state the window draws: changed only through the hub's update
// path and copied whole for every frame. A copy gets its own Worlds, Servers
// and Accounts; every other list and map is Shared with the hub, which
// replaces such a list whole and never changes it in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/shared.h"

namespace app {

struct Snapshot {
  app::Screen Screen = ScreenNone;
  std::string Code;     // the device sign-in code to type
  std::string CodeURL;  // the verification address with the code (the QR code)
  bool Again = false;   // the saved sign-in must be renewed
  std::string LinkText;
  std::string SignInProblem;
  bool Preparing = false;
  bool FirstInstall = false;
  float PrepFraction = 0;
  float Loading = 0;
  std::string PrepProblem;
  bool Ready = false;
  MainWorld Main;
  std::vector<World> Worlds;
  std::vector<Server> Servers;
  std::vector<std::string> Accounts;  // sorted in byte order
  std::string Current;
  Shared<std::vector<std::string>> PrismNames;
  std::string InPrism;
  std::string Playing;   // the running game's label
  std::string Starting;  // the pending start's label
  std::string Host;
  std::string Saving;
  std::string Notice;
  base::Time NoticeAt{};
  std::string AddServerProblem;
  Shared<std::vector<Hosting>> Others;
  Shared<std::vector<worldsync::Friend>> Friends;
  Shared<std::vector<worldsync::Friend>> Asks;
  Shared<std::vector<worldsync::Suggestion>> Suggested;
  bool Adding = false;
  bool DeckMode = false;
  base::Time Now{};  // when the copy was taken
  Shared<std::vector<BackupWorld>> Backups;
  bool Restoring = false;
  std::string Copying;
  WorldPage Page;
  Shared<std::vector<worldsync::Group>> Groups;
  int64_t NewGroup = 0;
  Shared<std::map<int64_t, Change>> Changed;  // person id to their change
  worldsync::Friend Friend;
  app::NewCopy NewCopy;
  Renaming Rename;
  NewWorldCard NewWorld;
  std::string FormProblem;
  bool Sending = false;
  Shared<std::map<std::string, std::string>> UUIDs;  // account name to player UUID
  bool Connected = false;
  std::string ConnectProblem;
  bool Connecting = false;
};

}  // namespace app
