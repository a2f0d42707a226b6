#include "testing/fake_clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace testkit {

namespace {

base::Time AddSaturated(base::Time t, base::Duration d) {
  if (d <= base::Duration::zero()) return t;
  return d >= base::Time::max() - t ? base::Time::max() : t + d;
}

}  // namespace

struct FakeClock::Core {
  using Key = std::pair<base::Time, uint64_t>;  // due time, then arming order

  std::mutex mu;
  std::condition_variable changed;
  base::Time now;
  std::map<Key, std::function<void()>> timers;
  uint64_t next_id = 0;
  uint64_t running = 0;  // id of the callback running now, or 0
  std::thread::id runner;

  bool Stop(const Key& key) {
    std::function<void()> fn;  // destroyed outside the lock
    std::unique_lock lock(mu);
    if (auto node = timers.extract(key)) {
      fn = std::move(node.mapped());
      changed.notify_all();
      lock.unlock();
      return true;
    }
    // Running on the advancing thread: wait so that Stop means "not running".
    if (running == key.second && runner != std::this_thread::get_id()) {
      changed.wait(lock, [&] { return running != key.second; });
    }
    return false;
  }
};

class FakeClock::FakeTimer : public base::Timer {
 public:
  FakeTimer(std::weak_ptr<Core> core, Core::Key key) : core_(std::move(core)), key_(key) {}
  bool Stop() override {
    std::shared_ptr<Core> core = core_.lock();
    return core && core->Stop(key_);
  }

 private:
  std::weak_ptr<Core> core_;
  Core::Key key_;
};

base::Time FakeClock::DefaultStart() {
  using namespace std::chrono;
  return sys_days(year(2026) / December / 26) + hours(10);
}

FakeClock::FakeClock(base::Time start) : core_(std::make_shared<Core>()) { core_->now = start; }

FakeClock::~FakeClock() {
  std::map<Core::Key, std::function<void()>> dropped;  // their captures die unlocked
  std::lock_guard lock(core_->mu);
  dropped.swap(core_->timers);
}

base::Time FakeClock::Now() {
  std::lock_guard lock(core_->mu);
  return core_->now;
}

std::shared_ptr<base::Timer> FakeClock::AfterFunc(base::Duration d, std::function<void()> fn) {
  std::lock_guard lock(core_->mu);
  Core::Key key{AddSaturated(core_->now, d), ++core_->next_id};
  core_->timers.emplace(key, std::move(fn));
  core_->changed.notify_all();
  return std::make_shared<FakeTimer>(core_, key);
}

void FakeClock::RunUntil(base::Time target) {
  Core& c = *core_;
  std::unique_lock lock(c.mu);
  while (!c.timers.empty() && c.timers.begin()->first.first <= target) {
    auto node = c.timers.extract(c.timers.begin());
    if (node.key().first > c.now) c.now = node.key().first;
    c.running = node.key().second;
    c.runner = std::this_thread::get_id();
    std::function<void()> fn = std::move(node.mapped());
    c.changed.notify_all();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
    c.running = 0;
    c.changed.notify_all();
  }
  if (target > c.now) c.now = target;
}

void FakeClock::Advance(base::Duration d) {
  base::Time target;
  {
    std::lock_guard lock(core_->mu);
    target = AddSaturated(core_->now, d);
  }
  RunUntil(target);
}

void FakeClock::Set(base::Time t) {
  {
    std::lock_guard lock(core_->mu);
    if (t < core_->now) {
      core_->now = t;
      return;
    }
  }
  RunUntil(t);
}

size_t FakeClock::Pending() {
  std::lock_guard lock(core_->mu);
  return core_->timers.size();
}

bool FakeClock::WaitForTimers(size_t n, base::Duration real_timeout) {
  std::unique_lock lock(core_->mu);
  return core_->changed.wait_for(lock, real_timeout, [&] { return core_->timers.size() >= n; });
}

bool FakeClock::WaitForTimerAt(base::Time due, base::Duration real_timeout) {
  std::unique_lock lock(core_->mu);
  return core_->changed.wait_for(lock, real_timeout, [&] {
    auto it = core_->timers.lower_bound({due, 0});
    return it != core_->timers.end() && it->first.first == due;
  });
}

}  // namespace testkit
