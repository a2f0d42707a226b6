// A small worker pool for per-file work of saves, fetches and hashing.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace worldsync {

inline constexpr int kWorkers = 4;

// Runs job(i) for each i in [0, n) on at most `workers` threads (0 means
// kWorkers). The first job error is kept and stops further jobs from
// starting; running jobs finish on their own. Returns that error, else the
// context's error when it ended, else no error.
base::Error each(const base::Context& ctx, size_t n,
                 const std::function<base::Error(size_t i)>& job, int workers = kWorkers);

}  // namespace worldsync
