// Timing shared by the benchmarks.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace bench {

// The fastest of `runs` runs of fn, in seconds: the run least disturbed by
// the rest of the machine.
inline double Best(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// What a child process took: wall time, user and system CPU (of the child
// and its children) and its peak resident size.
struct ChildRun {
  double secs = 0;
  double user_secs = 0;
  double sys_secs = 0;
  double cpu_secs = 0;  // user + system
  long peak_kib = 0;
};

// One line of a run's costs: "<label> 1.234 s wall, 0.900 s user, 0.200 s sys, 12.3 MiB peak".
inline void PrintRun(const char* label, const ChildRun& r) {
  std::printf("%s %.3f s wall, %.3f s user, %.3f s sys, %.1f MiB peak\n", label, r.secs,
              r.user_secs, r.sys_secs, static_cast<double>(r.peak_kib) / 1024);
}

// Forks and times body in the child, which exits with what body returns; a
// failed fork, wait or step ends the bench with "<name>: ...".
inline ChildRun InChild(const char* name, const std::function<int()>& body) {
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  struct rusage ru {};
  auto fail = [name](const char* what) {
    std::fprintf(stderr, "%s: %s\n", name, what);
    std::exit(1);
  };
  if (pid < 0) fail("fork");
  if (::wait4(pid, &status, 0, &ru) < 0) fail("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a step failed");
  ChildRun r;
  r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto secs = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  r.user_secs = secs(ru.ru_utime);
  r.sys_secs = secs(ru.ru_stime);
  r.cpu_secs = r.user_secs + r.sys_secs;
  r.peak_kib = ru.ru_maxrss;
  return r;
}

}  // namespace bench
