// Contexts, clocks, tasks and signals.
//
// A Context carries cancellation and a deadline down a call tree. Children
// end with their parent; every wait in the system is a wait on a context, so
// that cancelling the owner stops everything below it at once. Time comes
// from the context's Clock, which tests replace with a fake one to run 5 s
// beats or 10-minute passes without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::system_clock::time_point;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using std::chrono_literals::operator""min;
using std::chrono_literals::operator""h;

// A one-shot timer; Stop keeps it from firing (false when it already fired).
// Once Stop returns, fn is not running either (unless fn stops its own timer),
// so fn may use what its owner is about to destroy; don't hold a lock that fn
// takes while calling Stop.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Calls fn on a clock thread once d has passed. Keep fn short: timers share
  // one thread.
  virtual std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The wall clock, with one timer thread for the whole process.
Clock& RealClock();

// Unix milliseconds of a time, and back.
int64_t UnixMillis(Time t);
Time FromUnixMillis(int64_t ms);

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;

// Unregisters its callback when destroyed. Once Reset returns the callback
// will not run and is not running (unless it is resetting its own hook).
class CancelHook {
 public:
  CancelHook() = default;
  CancelHook(CancelHook&&) noexcept;
  CancelHook& operator=(CancelHook&&) noexcept;
  ~CancelHook();
  void Reset();

  struct State;

 private:
  friend class Context;
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // Never ends; its clock is RealClock().
  static Context Background();

  Context WithCancel() const;
  Context WithTimeout(Duration d) const;  // measured on this context's clock
  Context WithDeadline(Time t) const;
  // A child whose timers and sleeps use `clock` (tests pass a fake one).
  Context WithClock(Clock& clock) const;

  // Ends this context and all its children with ErrCanceled. Does nothing on
  // Background.
  void Cancel() const;

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done, else no error.
  Error Err() const;
  std::optional<Time> Deadline() const;
  Clock& clock() const;

  // Waits d on the clock; true when the whole time passed, false when the
  // context ended first.
  bool Sleep(Duration d) const;
  // Waits until the context ends.
  void Wait() const;

  // Runs fn once when the context ends (at once, on this thread, when it has
  // ended already). fn runs on the cancelling thread, so keep it short: abort
  // a transfer, notify a condition.
  [[nodiscard]] CancelHook OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A thread that is always joined: destroying a Task waits for it.
class Task {
 public:
  Task() = default;
  explicit Task(std::function<void()> fn) : thread_(std::move(fn)) {}
  Task(Task&&) = default;
  Task& operator=(Task&& other) noexcept {
    Join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~Task() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return thread_.joinable(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
};

// Tasks that share one child context; destroying the group cancels the
// context and joins every task. A task that ends is joined by the next one
// that ends (or by Wait), so a long-lived group holds at most one ended
// thread besides those still running.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent) : ctx_(parent.WithCancel()) {}
  ~TaskGroup() {
    Cancel();
    Wait();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  const Context& context() const { return ctx_; }
  void Go(std::function<void(const Context&)> fn);
  void Cancel() { ctx_.Cancel(); }
  // Joins every task, also those that tasks start meanwhile. Not from a
  // task of the group.
  void Wait();
  // Tasks started and not yet joined.
  size_t size();

 private:
  void ended(std::list<Task>::iterator self);

  Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;  // a task ended
  std::list<Task> running_;
  std::list<Task> done_;  // returned from their function, not yet joined
};

// A one-slot signal: Notify never blocks and a second Notify before the
// waiter wakes is dropped.
class Signal {
 public:
  void Notify();
  // Takes a pending notification, if any.
  bool TryTake();
  // Waits for a notification (true), up to d on the context's clock or until
  // the context ends (false).
  bool Wait(const Context& ctx, Duration d);
  bool Wait(const Context& ctx) { return Wait(ctx, std::chrono::hours(24 * 365 * 100)); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace base
