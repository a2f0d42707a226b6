// The complete state the window draws: changed only through the hub's update
// path and copied whole for every frame.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/records.h"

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
  std::vector<std::string> PrismNames;
  std::string InPrism;
  std::string Playing;   // the running game's label
  std::string Starting;  // the pending start's label
  std::string Host;
  std::string Saving;
  std::string Notice;
  base::Time NoticeAt{};
  std::string AddServerProblem;
  std::vector<Hosting> Others;
  std::vector<worldsync::Friend> Friends;
  std::vector<worldsync::Friend> Asks;
  std::vector<worldsync::Suggestion> Suggested;
  bool Adding = false;
  bool DeckMode = false;
  base::Time Now{};  // when the copy was taken
  std::vector<BackupWorld> Backups;
  bool Restoring = false;
  std::string Copying;
  WorldPage Page;
  std::vector<worldsync::Group> Groups;
  int64_t NewGroup = 0;
  std::map<int64_t, Change> Changed;
  worldsync::Friend Friend;
  app::NewCopy NewCopy;
  Renaming Rename;
  NewWorldCard NewWorld;
  std::string FormProblem;
  bool Sending = false;
  std::map<std::string, std::string> UUIDs;  // account name to player UUID
  bool Connected = false;
  std::string ConnectProblem;
  bool Connecting = false;
};

}  // namespace app
