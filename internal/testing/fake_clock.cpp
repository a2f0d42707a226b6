#include "testing/fake_clock.h"

namespace testkit {

class FakeClock::FakeTimer : public base::Timer {
 public:
  FakeTimer(FakeClock* clock, Key key) : clock_(clock), key_(key) {}
  bool Stop() override { return clock_->Stop(key_); }

 private:
  FakeClock* clock_;
  Key key_;
};

base::Time FakeClock::DefaultStart() {
  using namespace std::chrono;
  return sys_days(year(2026) / December / 26) + hours(10);
}

base::Time FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

std::shared_ptr<base::Timer> FakeClock::AfterFunc(base::Duration d, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  base::Time due = now_;
  if (d > base::Duration::zero()) {
    // Keep "forever" waits from overflowing the time.
    due = d >= base::Time::max() - now_ ? base::Time::max() : now_ + d;
  }
  Key key{due, ++next_id_};
  timers_.emplace(key, std::move(fn));
  changed_.notify_all();
  return std::make_shared<FakeTimer>(this, key);
}

bool FakeClock::Stop(const Key& key) {
  std::function<void()> fn;  // destroyed outside the lock
  std::unique_lock lock(mu_);
  if (auto node = timers_.extract(key)) {
    fn = std::move(node.mapped());
    changed_.notify_all();
    lock.unlock();
    return true;
  }
  // Running on the advancing thread: wait so that Stop means "not running".
  if (running_ == key.second && runner_ != std::this_thread::get_id()) {
    changed_.wait(lock, [&] { return running_ != key.second; });
  }
  return false;
}

void FakeClock::RunUntil(base::Time target) {
  std::unique_lock lock(mu_);
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    if (node.key().first > now_) now_ = node.key().first;
    running_ = node.key().second;
    runner_ = std::this_thread::get_id();
    std::function<void()> fn = std::move(node.mapped());
    changed_.notify_all();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
    running_ = 0;
    changed_.notify_all();
  }
  if (target > now_) now_ = target;
}

void FakeClock::Advance(base::Duration d) {
  base::Time target;
  {
    std::lock_guard lock(mu_);
    target = d >= base::Time::max() - now_ ? base::Time::max() : now_ + d;
  }
  RunUntil(target);
}

void FakeClock::Set(base::Time t) {
  {
    std::lock_guard lock(mu_);
    if (t < now_) {
      now_ = t;
      return;
    }
  }
  RunUntil(t);
}

size_t FakeClock::Pending() {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool FakeClock::WaitForTimers(size_t n, base::Duration real_timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, real_timeout, [&] { return timers_.size() >= n; });
}

}  // namespace testkit
