#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

// ---- time helpers ----------------------------------------------------------

namespace {

// t + d, held at the ends of the range instead of overflowing (a "forever"
// wait is a huge duration).
template <class TimePoint>
TimePoint AddSaturated(TimePoint t, Duration d) {
  using Rep = typename TimePoint::rep;
  Rep base = std::chrono::duration_cast<typename TimePoint::duration>(t.time_since_epoch()).count();
  Rep add = std::chrono::duration_cast<typename TimePoint::duration>(d).count();
  Rep sum;
  if (__builtin_add_overflow(base, add, &sum)) {
    sum = add > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
  }
  return TimePoint(typename TimePoint::duration(sum));
}

}  // namespace

int64_t UnixMillis(Time t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Time FromUnixMillis(int64_t ms) {
  // Stored times come from files and peers; clamp instead of overflowing.
  constexpr int64_t kPerMs = 1'000'000;
  constexpr int64_t kMax = std::numeric_limits<Time::rep>::max() / kPerMs;
  if (ms > kMax) return Time::max();
  if (ms < -kMax) return Time::min();
  return Time(std::chrono::milliseconds(ms));
}

// ---- the real clock --------------------------------------------------------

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
    Key key{AddSaturated(std::chrono::steady_clock::now(), d), ++next_id_};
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

// ---- contexts --------------------------------------------------------------

struct CancelHook::State {
  std::mutex mu;
  std::condition_variable finished;
  std::function<void()> fn;  // empty once taken by Run or Reset
  bool running = false;
  std::thread::id runner;
  std::weak_ptr<Context::State> ctx;

  void Run() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu);
      if (!fn) return;
      f = std::move(fn);
      fn = nullptr;
      running = true;
      runner = std::this_thread::get_id();
    }
    f();
    f = nullptr;
    std::lock_guard lock(mu);
    running = false;
    finished.notify_all();
  }
};

struct Context::State {
  Clock* clock = nullptr;
  std::optional<Time> deadline;
  bool cancellable = true;  // false only on Background
  std::weak_ptr<State> parent;
  uint64_t id_in_parent = 0;

  std::atomic<bool> done{false};
  std::mutex mu;
  std::condition_variable ended;
  Error err;
  uint64_t next_id = 0;
  // Children are held weakly and drop out when they die, so a long-lived
  // parent does not collect dead children.
  std::map<uint64_t, std::weak_ptr<State>> children;
  std::map<uint64_t, std::shared_ptr<CancelHook::State>> hooks;
  std::shared_ptr<Timer> timer;

  ~State() {
    if (auto p = parent.lock()) {
      std::lock_guard lock(p->mu);
      p->children.erase(id_in_parent);
    }
    if (timer) timer->Stop();
  }
};

namespace {

using StatePtr = std::shared_ptr<Context::State>;

// Takes s by value: a hook may drop the caller's last reference.
void CancelState(StatePtr s, const Error& err) {
  if (!s->cancellable) return;
  std::vector<std::weak_ptr<Context::State>> children;
  std::vector<std::shared_ptr<CancelHook::State>> hooks;
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(s->mu);
    if (s->done.load(std::memory_order_relaxed)) return;
    s->err = err;
    s->done.store(true, std::memory_order_release);
    for (auto& [id, c] : s->children) children.push_back(std::move(c));
    s->children.clear();
    for (auto& [id, h] : s->hooks) hooks.push_back(std::move(h));
    s->hooks.clear();
    timer = std::move(s->timer);
  }
  s->ended.notify_all();
  if (timer) timer->Stop();
  // An ended child no longer needs its parent's word.
  if (StatePtr p = s->parent.lock()) {
    std::lock_guard lock(p->mu);
    p->children.erase(s->id_in_parent);
  }
  for (auto& w : children) {
    if (StatePtr c = w.lock()) CancelState(c, err);
  }
  for (auto& h : hooks) h->Run();
}

// A child of `parent`, registered with it, or ended at once when the parent
// has ended.
StatePtr NewChild(const StatePtr& parent, Clock* clock) {
  auto c = std::make_shared<Context::State>();
  c->clock = clock;
  c->deadline = parent->deadline;
  if (!parent->cancellable) return c;  // Background never ends: nothing to tell
  Error parent_err;
  {
    std::lock_guard lock(parent->mu);
    if (parent->done.load(std::memory_order_relaxed)) {
      parent_err = parent->err;
    } else {
      c->parent = parent;
      c->id_in_parent = ++parent->next_id;
      parent->children.emplace(c->id_in_parent, c);
    }
  }
  if (!parent_err.ok()) CancelState(c, parent_err);
  return c;
}

}  // namespace

Context Context::Background() {
  static const StatePtr* background = [] {
    auto s = std::make_shared<State>();
    s->clock = &RealClock();
    s->cancellable = false;
    return new StatePtr(std::move(s));
  }();
  return Context(*background);
}

Context Context::WithCancel() const { return Context(NewChild(s_, s_->clock)); }

Context Context::WithClock(Clock& clock) const { return Context(NewChild(s_, &clock)); }

Context Context::WithTimeout(Duration d) const {
  return WithDeadline(AddSaturated(s_->clock->Now(), d));
}

Context Context::WithDeadline(Time t) const {
  StatePtr c = NewChild(s_, s_->clock);
  if (c->deadline && *c->deadline <= t) return Context(c);  // the parent's ends first
  c->deadline = t;
  if (c->done.load(std::memory_order_acquire)) return Context(c);
  Duration left = t - c->clock->Now();
  if (left <= Duration::zero()) {
    CancelState(c, ErrDeadlineExceeded);
    return Context(c);
  }
  std::weak_ptr<State> weak = c;
  auto timer = c->clock->AfterFunc(left, [weak] {
    if (StatePtr s = weak.lock()) CancelState(s, ErrDeadlineExceeded);
  });
  std::lock_guard lock(c->mu);
  if (!c->done.load(std::memory_order_relaxed)) c->timer = std::move(timer);
  return Context(c);
}

void Context::Cancel() const { CancelState(s_, ErrCanceled); }

bool Context::Done() const { return s_->done.load(std::memory_order_acquire); }

Error Context::Err() const {
  if (!Done()) return {};
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<Time> Context::Deadline() const { return s_->deadline; }

Clock& Context::clock() const { return *s_->clock; }

bool Context::Sleep(Duration d) const {
  if (Done()) return false;
  if (d <= Duration::zero()) return true;
  // Shared with the callbacks, which may still be finishing when we return.
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    int outcome = 0;  // 1: the time passed, 2: the context ended
    void Set(int o) {
      std::lock_guard lock(mu);
      if (outcome == 0) outcome = o;
      cv.notify_all();
    }
  };
  auto w = std::make_shared<Waiter>();
  auto timer = s_->clock->AfterFunc(d, [w] { w->Set(1); });
  CancelHook hook = OnCancel([w] { w->Set(2); });
  int outcome;
  {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->outcome != 0; });
    outcome = w->outcome;
  }
  timer->Stop();
  return outcome == 1;
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->ended.wait(lock, [&] { return s_->done.load(std::memory_order_relaxed); });
}

CancelHook Context::OnCancel(std::function<void()> fn) const {
  if (!s_->cancellable) return {};  // Background never ends
  auto h = std::make_shared<CancelHook::State>();
  h->fn = std::move(fn);
  h->ctx = s_;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->done.load(std::memory_order_relaxed)) {
      CancelHook hook;
      hook.state_ = h;
      hook.id_ = ++s_->next_id;
      s_->hooks.emplace(hook.id_, std::move(h));
      return hook;
    }
  }
  h->Run();
  return {};
}

CancelHook::CancelHook(CancelHook&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelHook& CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelHook::~CancelHook() { Reset(); }

void CancelHook::Reset() {
  std::shared_ptr<State> h = std::move(state_);
  if (!h) return;
  if (StatePtr ctx = h->ctx.lock()) {
    std::shared_ptr<State> mine;  // released after the context's lock
    std::lock_guard lock(ctx->mu);
    if (auto it = ctx->hooks.find(id_); it != ctx->hooks.end()) {
      mine = std::move(it->second);
      ctx->hooks.erase(it);
    }
  }
  std::function<void()> fn;  // its captures die outside the lock
  std::unique_lock lock(h->mu);
  fn = std::move(h->fn);
  h->fn = nullptr;
  // Running on another thread: wait, so nothing fn touches is used after
  // Reset. Running on this thread means fn is resetting its own hook.
  if (h->running && h->runner != std::this_thread::get_id()) {
    h->finished.wait(lock, [&] { return !h->running; });
  }
}

// ---- tasks and signals -----------------------------------------------------

void TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(mu_);
    auto still = std::partition(tasks_.begin(), tasks_.end(),
                                [](const Entry& e) { return !e.ended->load(); });
    ended.assign(std::make_move_iterator(still), std::make_move_iterator(tasks_.end()));
    tasks_.erase(still, tasks_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({Task([fn = std::move(fn), ctx = ctx_, flag] {
                        fn(ctx);
                        flag->store(true);
                      }),
                      flag});
  }
  // Joined outside the lock: a task that ended may still be leaving.
}

size_t TaskGroup::size() {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void TaskGroup::Wait() {
  // Tasks may start more tasks while we join, so join until none are left.
  for (;;) {
    std::vector<Entry> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    tasks.clear();  // joins
  }
}

void Signal::Notify() {
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

bool Signal::TryTake() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, false);
}

bool Signal::Wait(const Context& ctx, Duration d) {
  if (TryTake()) return true;
  if (ctx.Done() || d <= Duration::zero()) return false;
  bool timed_out = false;
  // Both callbacks are stopped (and waited for) before this frame ends.
  auto timer = ctx.clock().AfterFunc(d, [&] {
    std::lock_guard lock(mu_);
    timed_out = true;
    cv_.notify_all();
  });
  CancelHook hook = ctx.OnCancel([&] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  bool got;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ || timed_out || ctx.Done(); });
    got = std::exchange(pending_, false);
  }
  timer->Stop();
  hook.Reset();
  return got;
}

}  // namespace base
