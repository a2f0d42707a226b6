// The window process: the window loop, what it needs of the hub, and the
// role that starts it all when skerrow runs without an argument.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/snapshot.h"
#include "base/error.h"
#include "base/log.h"
#include "titlebar/titlebar.h"
#include "ui/ui.h"
#include "window/window.h"

namespace invite {
class Listener;
}

namespace skerrow {

// What the window process needs of the hub.
class Hub {
 public:
  virtual ~Hub() = default;
  virtual base::Error Start() = 0;
  virtual void Close() = 0;
  // Returns once no game runs.
  virtual void WaitGame() = 0;
  virtual bool GameOpen() = 0;
  // A copy of the whole snapshot, for one frame.
  virtual app::Snapshot Snapshot() = 0;
  // Rereads the local world and server lists.
  virtual void Refresh() = 0;
};

// The window's hooks, as the hub calls them.
struct Hooks {
  std::function<void()> Changed;  // redraw
  std::function<void()> Raise;    // to the front, then redraw
  std::function<void()> Leave;    // close the window
};

// The hub's loopback listener and an empty snapshot: a second start is
// raised through "/raise", the agent's quit arrives on "/leave", and the
// window shows the background. No game ever runs, so it always agrees to
// leave.
class PlainHub : public Hub {
 public:
  PlainHub(std::string data, std::string game_dir, std::shared_ptr<base::Logger> log, Hooks hooks);
  ~PlainHub() override;

  // Makes the data and game folders and opens the listener, recording its
  // port in "running.port"; a listener that cannot open is only logged.
  base::Error Start() override;
  // Closes the listener and deletes "running.port".
  void Close() override;
  void WaitGame() override {}
  bool GameOpen() override { return false; }
  app::Snapshot Snapshot() override;
  void Refresh() override {}

 private:
  std::string data_, game_dir_;
  std::shared_ptr<base::Logger> log_;
  Hooks hooks_;
  std::unique_ptr<invite::Listener> listener_;
};

// Asks a window process of this data directory to come to the front: true
// only when it answered "/raise" with 200 within 2 s.
bool AlreadyRunning(const std::string& data);

// The window log "launcher.log" in the data directory (moved aside above
// 4 MiB), with microseconds, also on standard error with SKERROW_DEBUG; on
// standard error alone when it cannot be opened.
std::shared_ptr<base::Logger> openLog(const std::string& data);

// The window loop: sets the window's options, draws the UI from a fresh
// snapshot for every frame, keeps the window-in-front flag, refreshes the
// hub's lists while in front, and tints the title bar. Returns when the
// window is destroyed.
void run(window::Window& w, Hub& hub, ui::UI& u, std::atomic<bool>& front, base::Logger& log,
         titlebar::Bar& bar);

// skerrow without an argument; returns the exit status.
int runWindow(const std::string& data, const std::string& moved);

}  // namespace skerrow
