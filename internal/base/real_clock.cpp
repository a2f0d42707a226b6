// The real clock and the one thread that runs its timers.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/time_internal.h"

namespace base {

namespace {

// One thread for every real timer in the process, woken by a condition
// variable when an earlier timer is added. Timers sit in a map ordered by due
// time, so Stop removes them at once instead of leaving dead entries behind.
class TimerThread {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Key = std::pair<SteadyTime, uint64_t>;

  class RealTimer : public Timer {
   public:
    RealTimer(TimerThread* owner, Key key) : owner_(owner), key_(key) {}
    bool Stop() override { return owner_->Stop(key_); }

   private:
    TimerThread* owner_;
    Key key_;
  };

  // Armed through a static in RealClock; the object itself is never freed so
  // that a timer stopped during static destruction still finds it.
  static TimerThread& Get() {
    static TimerThread* thread = new TimerThread;
    static Joiner joiner{thread};
    return *thread;
  }

  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    Key key{internal_time::AddSaturated(std::chrono::steady_clock::now(), d), ++next_id_};
    if (stopping_) return std::make_shared<RealTimer>(this, key);  // never fires
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    auto it = queue_.emplace(key, std::move(fn)).first;
    if (it == queue_.begin()) wake_.notify_one();
    return std::make_shared<RealTimer>(this, key);
  }

 private:
  struct Joiner {
    TimerThread* thread;
    ~Joiner() { thread->Shutdown(); }
  };

  bool Stop(const Key& key) {
    std::function<void()> fn;  // destroyed outside the lock
    std::unique_lock lock(mu_);
    if (auto node = queue_.extract(key)) {
      fn = std::move(node.mapped());
      lock.unlock();
      return true;
    }
    // Running now: wait so that fn is done once Stop returns, unless fn
    // itself is stopping its own timer.
    if (running_ == key.second && std::this_thread::get_id() != thread_.get_id()) {
      finished_.wait(lock, [&] { return running_ != key.second; });
    }
    return false;
  }

  void Loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      // A copy: the entry may be stopped while we wait.
      SteadyTime due = it->first.first;
      if (due > std::chrono::steady_clock::now()) {
        wake_.wait_until(lock, due);
        continue;
      }
      running_ = it->first.second;
      std::function<void()> fn = std::move(queue_.extract(it).mapped());
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      running_ = 0;
      finished_.notify_all();
    }
  }

  void Shutdown() {
    std::map<Key, std::function<void()>> dropped;  // their captures die unlocked
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      dropped.swap(queue_);
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::map<Key, std::function<void()>> queue_;
  std::thread thread_;
  uint64_t next_id_ = 0;
  uint64_t running_ = 0;
  bool stopping_ = false;
};

class WallClock : public Clock {
 public:
  Time Now() override { return std::chrono::system_clock::now(); }
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    return TimerThread::Get().AfterFunc(d, std::move(fn));
  }
};

}  // namespace

Clock& RealClock() {
  static WallClock* clock = new WallClock;
  return *clock;
}

}  // namespace base
