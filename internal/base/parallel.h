// ParallelFor: one job per index on a few threads, the first error ending
// the rest.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace base {

struct ParallelLimits {
  // Threads at most, the calling one among them; 0 means 4.
  size_t workers = 4;
  // Jobs for each thread at the least: a thread more only for this many more
  // jobs (for jobs too cheap to be worth a thread each).
  size_t per_worker = 1;
};

// Runs job(i) for each i in [0, n). The first job error is kept and stops
// further jobs from starting; running jobs finish on their own. Returns that
// error, else the context's error when it ended, else no error. A caller
// that wants every job run whatever the others return keeps its errors
// itself and returns none.
Error ParallelFor(const Context& ctx, size_t n, const std::function<Error(size_t i)>& job,
                  ParallelLimits limits = {});

}  // namespace base
