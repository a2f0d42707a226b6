#include "base/blocking.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

thread_local int depth_ = 0;
thread_local const char* why_ = nullptr;  // the outermost stretch's reason

}  // namespace

ScopedDisallowBlocking::ScopedDisallowBlocking(const char* why) { Enter(why); }

ScopedDisallowBlocking::~ScopedDisallowBlocking() { Leave(); }

void ScopedDisallowBlocking::Enter(const char* why) {
  if (depth_++ == 0) why_ = why;
}

void ScopedDisallowBlocking::Leave() {
  if (--depth_ == 0) why_ = nullptr;
}

void AssertBlockingAllowed(const char* what) {
  if (depth_ == 0) return;
  std::fprintf(stderr, "veltrin: %s while holding %s, which must not wait\n", what, why_);
  std::abort();
}

}  // namespace base

#endif
