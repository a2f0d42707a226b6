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
#include <string>
#include <utility>
#include <vector>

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

// The median of measured times.
inline double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The median of `runs` timed runs of fn, in seconds: what a run usually
// costs, for targets stated as a median.
inline double Median(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(std::move(times));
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

// Wall seconds of a shell command; a failure ends the bench with
// "<name>: failed: <command>".
inline double TimeShell(const char* name, const std::string& cmd) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "%s: failed: %s\n", name, cmd.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// What fn took in this process: wall time, user and system CPU of all its
// threads, and the peak resident size while it ran (the high-water mark is
// reset first, on Linux; elsewhere it is the process's peak so far).
inline ChildRun InProcess(const std::function<void()>& fn) {
  std::fflush(stdout);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  struct rusage before {
  }, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  fn();
  ChildRun r;
  r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::getrusage(RUSAGE_SELF, &after);
  auto secs = [](const timeval& a, const timeval& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) +
           static_cast<double>(b.tv_usec - a.tv_usec) / 1e6;
  };
  r.user_secs = secs(before.ru_utime, after.ru_utime);
  r.sys_secs = secs(before.ru_stime, after.ru_stime);
  r.cpu_secs = r.user_secs + r.sys_secs;
  r.peak_kib = after.ru_maxrss;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %ld", &r.peak_kib) == 1) break;
    }
    std::fclose(f);
  }
  return r;
}

}  // namespace bench
