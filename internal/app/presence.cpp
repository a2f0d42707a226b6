// Presence: what this player is doing, posted to the world store when the
// game starts, ends or reports a server, and cleared when the window
// closes; the players near them; and joining a friend where they play.
#include <utility>

#include "app/app.h"
#include "app/store_side.h"
#include "mc/mc.h"
#include "worldstore/ids.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kPresenceLimit = 15s;
constexpr base::Duration kClearLimit = 5s;
constexpr base::Duration kNearLimit = 20s;

// The name the game's display-name rule gives a bare address.
constexpr std::string_view kBareServer = "Minecraft server";

}  // namespace

void StoreSide::sayOn() {
  auto client = worldClient();
  if (!client) return;
  std::lock_guard say(app_.sayMu);
  std::string state, world, server;
  {
    std::lock_guard lock(app_.mu);
    const bool playing = !app_.snap.Playing.empty();
    server = app_.gameServer;
    state = !server.empty() || playing ? "playing" : "online";
    world = !server.empty() ? app_.gameServerName : app_.playingShared;
  }
  base::Context call = app_.ctx.WithTimeout(kPresenceLimit);
  {
    std::lock_guard lock(sayingMu_);
    if (saidOff_) return;  // the window is closing: its clear stays the last word
    saying_ = call;
  }
  base::Error err = client->Presence(call, state, world, server);
  {
    std::lock_guard lock(sayingMu_);
    saying_.reset();
  }
  call.Cancel();
  if (!err.ok()) app_.logf("presence: %s", err.text().c_str());
}

void StoreSide::sayOff() {
  auto client = worldClient();
  if (!client || app_.GameOpen()) return;
  {
    std::lock_guard lock(sayingMu_);
    saidOff_ = true;
    if (saying_) saying_->Cancel();  // a post on a slow network holds up the close
  }
  std::lock_guard say(app_.sayMu);
  // The window is closing, so the hub's context is about to end: the clear
  // has its own short limit.
  base::Context call =
      base::Context::Background().WithClock(app_.ctx.clock()).WithTimeout(kClearLimit);
  IGNORE_ERROR(client->Presence(call, "", "", ""));
  call.Cancel();
}

void StoreSide::onServer(const std::string& address, const std::string& text) {
  // Only a server others can reach is worth telling; a shared world's
  // relay address is not a server of its own.
  std::string name = mc::ServerName(address, text);
  if (name == kBareServer) name.clear();
  bool recorded;
  {
    std::lock_guard lock(app_.mu);
    recorded = !app_.gameWhat.starts_with("shared") && mc::Joinable(address);
    app_.gameServer = recorded ? address : "";
    app_.gameServerName = recorded ? name : "";
  }
  app_.go([this](const base::Context&) { sayOn(); });
}

void StoreSide::onNear(const std::map<std::string, int64_t>& near) {
  auto client = worldClient();
  if (!client) return;
  std::string where;
  {
    std::lock_guard lock(app_.mu);
    if (!app_.gameServerName.empty())
      where = "on " + app_.gameServerName;
    else if (!app_.playingShared.empty())
      where = "in " + app_.playingShared;
  }
  app_.go([this, client, where, near](const base::Context& ctx) {
    base::Context call = ctx.WithTimeout(kNearLimit);
    base::Error err = client->Near(call, where, near);
    call.Cancel();
    if (!err.ok()) app_.logf("near: %s", err.text().c_str());
  });
}

void StoreSide::JoinFriend(const worldsync::Friend& f) {
  if (!f.JoinWorld.empty()) {
    // The id names request paths and state files: only one the store
    // could have given.
    if (!worldsync::checkWorldID(f.JoinWorld).ok()) {
      app_.logf("join %s: %s is no world id", f.Name.c_str(), base::Quote(f.JoinWorld).c_str());
      return;
    }
    World row;
    bool found = false;
    {
      std::lock_guard lock(app_.mu);
      for (const World& w : app_.snap.Worlds) {
        if (w.ID != f.JoinWorld) continue;
        row = w;
        found = true;
      }
    }
    if (!found) {
      row.ID = f.JoinWorld;
      row.Name = f.World.empty() ? f.Name + "'s world" : f.World;
      row.Owner = f.Name;
    }
    row.Shared = true;
    row.Host = f.Name;
    PlayWorld(std::move(row));
    return;
  }
  if (mc::Joinable(f.Server)) {
    What w;
    w.Server = f.Server;
    w.Label = mc::ServerName(f.Server, f.World);
    app_.Play(std::move(w));
  }
}

}  // namespace app
