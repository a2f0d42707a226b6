// The live-world cards of the main screen: worlds and servers someone is
// playing now that the player can join with one press.
#pragma once

#include <string>
#include <vector>

#include "app/snapshot.h"
#include "ui/ui.h"

namespace ui {

// The cards (at most two: the player's own hosted worlds first, then
// friends' hosted worlds, then public servers friends are on) and the
// worlds-list rows left for the list, both in the snapshot's order.
struct LiveWorlds {
  std::vector<liveWorld> cards;
  std::vector<app::BackupWorld> rows;
};
LiveWorlds liveWorlds(const app::Snapshot& snap);

// The name shown for the server a friend is on.
std::string ServerLabel(const worldsync::Friend& f);

}  // namespace ui
