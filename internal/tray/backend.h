// What the menu-bar item needs of the platform's status item library.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tray {

// Entries may be changed from any thread once the loop is ready: the
// backend carries such changes to its own loop.
class Backend {
 public:
  using Entry = int;

  virtual ~Backend() = default;

  // Runs the loop on the calling thread (the process's main thread): calls
  // ready once the loop runs and exit when it has quit, then returns.
  virtual void Run(std::function<void()> ready, std::function<void()> exit) = 0;
  // Ends the loop; a Quit before Run makes Run end as soon as it started.
  virtual void Quit() = 0;

  // No Dock icon and no menu of its own for the process.
  virtual void Accessory() = 0;
  virtual void SetTemplateIcon(const std::string& png) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // clicked (may be empty) runs on the loop's thread at every click and
  // must return at once.
  virtual Entry AddEntry(const std::string& title, std::function<void()> clicked) = 0;
  virtual void Disable(Entry entry) = 0;
  virtual void SetTitle(Entry entry, const std::string& title) = 0;
  virtual void AddSeparator() = 0;
};

// The backend of a machine without a menu bar: its loop only waits for
// Quit, so the listening logic above it still runs.
std::unique_ptr<Backend> NewHeadless();

// Sets the process's activation policy to accessory, posted to the main
// queue; nothing to do where there is no Dock.
void veltrinAccessory();

}  // namespace tray
