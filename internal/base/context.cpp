#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "base/time_internal.h"

namespace base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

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
  return WithDeadline(internal_time::AddSaturated(s_->clock->Now(), d));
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

}  // namespace base
