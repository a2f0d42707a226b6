#include "base/ranked_mutex.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

// The ranked mutexes this thread holds, in the order taken. Ranks only
// grow along it, so a handful of slots is plenty.
struct Held {
  static constexpr int kSlots = 16;
  const RankedMutex* mu[kSlots];
  int n = 0;
};
thread_local Held held_;

[[noreturn]] void Die(const char* what, const RankedMutex& taking, const RankedMutex& holding) {
  std::fprintf(stderr, "veltrin: lock %s: taking %s (rank %d) while holding %s (rank %d)\n", what,
               taking.name(), taking.rank(), holding.name(), holding.rank());
  std::abort();
}

}  // namespace

void RankedMutex::checkTake(bool waits) const {
  for (int i = 0; i < held_.n; i++) {
    const RankedMutex& h = *held_.mu[i];
    if (&h == this) Die("re-entered", *this, h);
    if (waits && h.rank_ >= rank_) Die("out of order", *this, h);
  }
  if (held_.n == Held::kSlots) {
    std::fprintf(stderr, "veltrin: lock %s: too many ranked locks held\n", name_);
    std::abort();
  }
}

void RankedMutex::held() {
  held_.mu[held_.n++] = this;
  if (!blocking_) ScopedDisallowBlocking::Enter(name_);
}

void RankedMutex::lock() {
  checkTake(true);
  mu_.lock();
  held();
}

bool RankedMutex::try_lock() {
  // A try never waits, so it cannot deadlock whatever is held (std::lock
  // tries its locks in any order).
  checkTake(false);
  if (!mu_.try_lock()) return false;
  held();
  return true;
}

void RankedMutex::unlock() {
  for (int i = held_.n - 1; i >= 0; i--) {
    if (held_.mu[i] != this) continue;
    for (int j = i; j + 1 < held_.n; j++) held_.mu[j] = held_.mu[j + 1];
    held_.n--;
    break;
  }
  if (!blocking_) ScopedDisallowBlocking::Leave();
  mu_.unlock();
}

}  // namespace base

#endif
