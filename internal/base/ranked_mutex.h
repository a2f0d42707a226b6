// A mutex with a rank, for the few long-lived locks whose order matters.
//
// A thread takes ranked mutexes only in increasing rank: taking one whose
// rank is not above every ranked mutex the thread already holds (an
// inversion, which can deadlock against a thread taking them the other way)
// or taking one the thread holds again aborts with both names. try_lock
// never waits, so only taking a held lock again aborts there. A mutex made
// with Blocking::kDisallowed also forbids, while it is held, the calls that
// wait for disk or network (see base/blocking.h). The checks run in debug
// builds only; with NDEBUG this is a plain std::mutex.
#pragma once

#include <mutex>

#include "base/blocking.h"

namespace base {

class RankedMutex {
 public:
  enum class Blocking { kAllowed, kDisallowed };

  // `name` must outlive the mutex (a literal).
  constexpr RankedMutex([[maybe_unused]] int rank, [[maybe_unused]] const char* name,
                        [[maybe_unused]] Blocking blocking = Blocking::kAllowed)
#ifndef NDEBUG
      : rank_(rank),
        name_(name),
        blocking_(blocking == Blocking::kAllowed)
#endif
  {
  }
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

#ifndef NDEBUG
  void lock();
  bool try_lock();
  void unlock();
  int rank() const { return rank_; }
  const char* name() const { return name_; }
#else
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }
#endif

 private:
  std::mutex mu_;
#ifndef NDEBUG
  void checkTake(bool waits) const;
  void held();
  const int rank_;
  const char* const name_;
  const bool blocking_;
#endif
};

}  // namespace base
