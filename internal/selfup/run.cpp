#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "proc/exec_args.h"
#include "proc/proc.h"
#include "selfup/selfup.h"

namespace selfup {
namespace {

constexpr base::Duration kVersionLimit = std::chrono::seconds(20);
constexpr size_t kVersionOutput = 64 << 10;
// A child forked by another thread may hold a just-written program open
// for writing for a moment; starting it then fails with ETXTBSY.
constexpr int kBusyTries = 50;
constexpr auto kBusyPause = std::chrono::milliseconds(20);

struct Start {
  std::once_flag once;
  std::string path;
  std::vector<std::string> args;  // after the program name
};

Start& TheStart() {
  static Start* start = new Start();
  return *start;
}

void Remember(int argc, char** argv) {
  Start& s = TheStart();
  std::call_once(s.once, [&] {
    s.path = proc::SelfPath();
    if (!s.path.empty() && !base::IsAbsPath(s.path)) {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) s.path = base::JoinPath(cwd, s.path);
    }
    if (argv) {
      for (int i = 1; i < argc; i++) s.args.emplace_back(argv[i]);
      return;
    }
    // Not told: this process's own command line.
    std::string cmdline = base::ReadStateFile("/proc/self/cmdline", 1 << 20);
    std::vector<std::string> all;
    for (size_t at = 0; at < cmdline.size();) {
      size_t nul = cmdline.find('\0', at);
      if (nul == std::string::npos) nul = cmdline.size();
      all.push_back(cmdline.substr(at, nul - at));
      at = nul + 1;
    }
    if (!all.empty()) s.args.assign(all.begin() + 1, all.end());
  });
}

// Every descriptor from 3 on is closed by the exec.
void CloseOnExec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd < 3 || fd == own) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

}  // namespace

void AtStart(int argc, char** argv) { Remember(argc, argv); }

std::string OwnPath() {
  Remember(0, nullptr);
  return TheStart().path;
}

void Run(const std::string& program) {
  Remember(0, nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), TheStart().args.begin(), TheStart().args.end());
  proc::CStrings argv(std::move(args));
  CloseOnExec();
  for (int i = 0; i < kBusyTries; i++) {
    ::execv(program.c_str(), argv.get());
    if (errno != ETXTBSY) return;
    std::this_thread::sleep_for(kBusyPause);
  }
}

base::Result<std::string> VersionOf(const base::Context& ctx, const std::string& program) {
  proc::Options opts;
  opts.timeout = kVersionLimit;
  opts.output_limit = kVersionOutput;
  base::Result<proc::Outcome> got;
  for (int i = 0; i < kBusyTries; i++) {
    got = proc::Run(ctx, {program, "-version"}, opts);
    if (got.has_value() || got.error().Errno() != ETXTBSY) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  if (!got.has_value()) return base::Fail(got.error());
  std::string out(base::TrimSpace(got->out));
  if (got->signal != 0) return base::Fail(base::Errorf("signal: %d", got->signal));
  if (got->exit_code != 0) return base::Fail(base::Errorf("exit status %d", got->exit_code));
  return out;
}

}  // namespace selfup
