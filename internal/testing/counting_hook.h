// A hook (redraw, raise, leave) that counts its calls, for tests of the
// hub: give hook.fn() where a std::function<void()> is asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace testkit {

class CountingHook {
 public:
  std::function<void()> fn() {
    return [s = state_] {
      std::lock_guard lock(s->mu);
      s->count++;
      s->cv.notify_all();
    };
  }
  int count() const {
    std::lock_guard lock(state_->mu);
    return state_->count;
  }
  // Waits up to `within` for at least n calls.
  bool WaitFor(int n, std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, within, [&] { return state_->count >= n; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  // Shared, so a call that comes late never outlives what it counts.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testkit
