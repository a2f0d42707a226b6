// The background agent's item in the menu bar: a template icon that gains a
// dot while a world has a backup problem, the agent's status line, and the
// entries "Open Veltrin" and "Quit Veltrin".
//
//   tray::Item item(backend);
//   Task quitter([&] { ctx.Wait(); item.Stop(); });
//   item.Run(menu);  // on the main thread, until Stop
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "tray/backend.h"
#include "tray/pulse.h"

namespace tray {

struct Menu {
  // The status line and whether a world has a problem.
  std::function<std::pair<std::string, bool>()> Status;
  std::function<void()> Open;
  std::function<void()> Quit;
  // A notification means the status may have changed; closing it ends the
  // listening.
  std::shared_ptr<Pulse> Changed;
};

class Item {
 public:
  explicit Item(Backend& backend) : backend_(backend) {}
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Runs the menu-bar loop on the calling thread until Stop; builds the
  // menu when the loop is ready. Returns at once after an earlier Stop.
  void Run(const Menu& menu);
  // Tells the loop to quit; harmless more than once, also before Run.
  void Stop();

 private:
  struct Inbox;

  void Build(const Menu& menu);
  void Refresh(const Menu& menu);
  void Listen(const Menu& menu);
  void EndListening();

  Backend& backend_;
  std::mutex mu_;
  bool stopped_ = false;
  bool running_ = false;

  // Touched only by the loop's ready callback and then the listening task.
  Backend::Entry status_entry_ = 0;
  bool dot_shown_ = false;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<Pulse> watched_;
  base::Task listener_;
};

// Run and Stop over the platform's menu bar (the headless backend here).
void Run(const Menu& menu);
void Stop();

}  // namespace tray
