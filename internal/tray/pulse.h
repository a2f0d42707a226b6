// A change signal with room for one pending notification.
#pragma once

#include <functional>
#include <mutex>

namespace tray {

// Notify never waits and a pending notification absorbs further ones, so
// the agent's status writer never waits for the menu bar. Close tells the
// listener that no more notifications will come.
class Pulse {
 public:
  void Notify();
  void Close();
  // Takes the pending notification, if any.
  bool TryTake();
  bool closed();
  // fn runs after every Notify and Close, outside the pulse's lock; one
  // watcher at a time, nullptr removes it.
  void Watch(std::function<void()> fn);

 private:
  void Poke();

  std::mutex mu_;
  bool pending_ = false;
  bool closed_ = false;
  std::function<void()> watcher_;
};

}  // namespace tray
