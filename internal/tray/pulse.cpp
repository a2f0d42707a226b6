#include "tray/pulse.h"

#include <utility>

namespace tray {

void Pulse::Notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  Poke();
}

void Pulse::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  Poke();
}

bool Pulse::TryTake() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, false);
}

bool Pulse::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void Pulse::Watch(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  watcher_ = std::move(fn);
}

void Pulse::Poke() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = watcher_;
  }
  if (fn) fn();
}

}  // namespace tray
