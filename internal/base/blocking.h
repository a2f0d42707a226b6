// Marks stretches of a thread where waiting for disk or network is a fault
// (while holding a lock other threads, the window among them, wait on). The
// calls that wait (web requests, the file functions of base/file.h, redraw
// requests) start with AssertBlockingAllowed, which aborts inside such a
// stretch in debug builds; with NDEBUG both cost nothing.
#pragma once

namespace base {

#ifndef NDEBUG
// Blocking is a fault from construction to destruction on this thread;
// scopes nest.
class ScopedDisallowBlocking {
 public:
  explicit ScopedDisallowBlocking(const char* why);  // "while <why>" in the abort
  ~ScopedDisallowBlocking();
  ScopedDisallowBlocking(const ScopedDisallowBlocking&) = delete;
  ScopedDisallowBlocking& operator=(const ScopedDisallowBlocking&) = delete;

  // The same mark without a scope, for locks (each Enter has its Leave).
  static void Enter(const char* why);
  static void Leave();
};
// Aborts, naming `what`, when this thread is inside a ScopedDisallowBlocking.
void AssertBlockingAllowed(const char* what);
#else
class ScopedDisallowBlocking {
 public:
  explicit ScopedDisallowBlocking(const char*) {}
  ScopedDisallowBlocking(const ScopedDisallowBlocking&) = delete;
  ScopedDisallowBlocking& operator=(const ScopedDisallowBlocking&) = delete;
  static void Enter(const char*) {}
  static void Leave() {}
};
inline void AssertBlockingAllowed(const char*) {}
#endif

}  // namespace base
