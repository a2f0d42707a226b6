// The window process: the window loop over the hub, and the role that
// starts it all when skerrow runs without an argument.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/store_side.h"
#include "base/log.h"
#include "titlebar/titlebar.h"
#include "ui/actions.h"
#include "ui/ui.h"
#include "window/window.h"

namespace skerrow {

// The window's actions that the hub has so far, forwarded to it unchanged;
// the others do nothing.
class HubActions : public ui::Ignore {
 public:
  explicit HubActions(app::App& hub) : hub_(hub) {}
  void DismissNotice() override { hub_.DismissNotice(); }
  void ShowScreen(app::Screen s) override { hub_.ShowScreen(s); }
  void PlayBackup(const app::BackupWorld& w) override {
    if (auto* side = dynamic_cast<app::StoreSide*>(hub_.World.get())) side->PlayBackup(w);
  }
  void OpenWorld(const std::string& id) override {
    if (auto* side = store()) side->OpenWorld(id);
  }
  void OpenRename(const app::Renaming& r) override {
    if (auto* side = store()) side->OpenRename(r);
  }
  void GiveName(const std::string& name) override {
    if (auto* side = store()) side->GiveName(name);
  }
  void ThrowAway(const app::BackupWorld& w) override {
    if (auto* side = store()) side->ThrowAway(w);
  }
  void BringBackCopy(const app::BackupWorld& w) override {
    if (auto* side = store()) side->BringBackCopy(w);
  }
  void JoinFriend(const worldsync::Friend& f) override {
    if (auto* side = store()) side->JoinFriend(f);
  }

 private:
  app::StoreSide* store() { return dynamic_cast<app::StoreSide*>(hub_.World.get()); }
  app::App& hub_;
};

// Fills in what the hub needs beyond the shell's fields, right before its
// Start: test builds give it fakes. The shipped program gives none.
using HubSetup = std::function<void(app::App&)>;

// The window log "launcher.log" in the data directory (moved aside above
// 4 MiB), with microseconds, also on standard error with SKERROW_DEBUG; on
// standard error alone when it cannot be opened.
std::shared_ptr<base::Logger> openLog(const std::string& data);

// The window loop: sets the window's options, draws the UI from a fresh
// snapshot for every frame, keeps the window-in-front flag, refreshes the
// hub's lists while in front, and tints the title bar. Returns when the
// window is destroyed.
void run(window::Window& w, app::App& hub, ui::UI& u, std::atomic<bool>& front, base::Logger& log,
         titlebar::Bar& bar);

// skerrow without an argument; returns the exit status.
int runWindow(const std::string& data, const std::string& moved, const HubSetup& setup = {});

}  // namespace skerrow
