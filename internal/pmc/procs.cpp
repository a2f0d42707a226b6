#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/strings.h"
#include "pmc/pmc_internal.h"
#include "proc/proc.h"

namespace pmc {

namespace {

int Signal(const ProcessTools& tools, pid_t pid, int sig) {
  if (tools.signal) return tools.signal(pid, sig);
  if (pid <= 0) return ESRCH;  // never a group or every process
  return kill(pid, sig) == 0 ? 0 : errno;
}

// A helper's standard output, or nothing when it failed (pgrep: nothing
// matched). Bounded, so a stuck helper never holds a probe.
std::optional<std::string> Output(const std::vector<std::string>& argv) {
  proc::Options opts;
  opts.timeout = std::chrono::seconds(10);
  auto out = proc::Run(base::Context::Background(), argv, opts);
  if (!out || !out->ok()) return std::nullopt;
  return std::move(out->out);
}

// The whitespace-separated process ids of a helper's output; words that are
// not numbers are skipped.
std::vector<pid_t> Pids(std::string_view s) {
  std::vector<pid_t> pids;
  size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) pos++;
    size_t end = pos;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) end++;
    pid_t pid = 0;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + end, pid);
    if (end > pos && ec == std::errc() && p == s.data() + end) pids.push_back(pid);
    pos = end;
  }
  return pids;
}

}  // namespace

base::Result<uint64_t> startTime(pid_t pid, const ProcessTools& tools) {
  return tools.start_time ? tools.start_time(pid) : proc::StartTime(pid);
}

bool alive(pid_t pid, const ProcessTools& tools) {
  int err = Signal(tools, pid, 0);
  return err == 0 || err == EPERM;
}

bool isJava(pid_t pid, const ProcessTools& tools) {
  auto out = Output({tools.ps, "-o", "comm=", "-p", std::to_string(pid)});
  return out && base::ToLowerASCII(*out).find("java") != std::string::npos;
}

pid_t findByArg(const std::string& marker, const ProcessTools& tools) {
  auto out = Output({tools.pgrep, "-f", "--", marker});
  if (!out) return 0;
  for (pid_t pid : Pids(*out)) {
    if (pid == getpid()) continue;
    if (isJava(pid, tools)) return pid;
  }
  return 0;
}

void closeTree(pid_t pid, const ProcessTools& tools) {
  if (pid <= 0) return;
  if (auto out = Output({tools.pgrep, "-P", std::to_string(pid)})) {
    for (pid_t child : Pids(*out)) Signal(tools, child, SIGKILL);
  }
  Signal(tools, pid, SIGKILL);
}

pid_t Running(const std::string& marker, const ProcessTools& tools) {
  return findByArg(marker, tools);
}

pid_t FindGame(const base::Context& ctx, const std::string& marker, const ProcessTools& tools) {
  for (;;) {
    if (pid_t pid = findByArg(marker, tools)) return pid;
    if (!ctx.Sleep(std::chrono::seconds(1))) return 0;
  }
}

bool IsGame(pid_t pid, const ProcessTools& tools) {
  return pid > 0 && alive(pid, tools) && isJava(pid, tools);
}

std::shared_ptr<Game> Adopt(pid_t pid, const ProcessTools& tools) {
  std::shared_ptr<Game> game(new Game());
  Game* g = game.get();
  g->Started.Close();
  if (pid <= 0) {
    g->done_.Close();
    return game;
  }
  g->pid_ = pid;
  g->tools_ = tools;
  if (auto start = startTime(pid, tools)) {
    g->start_time_ = *start;
    g->has_start_time_ = true;
  }
  base::Context ctx = base::Context::Background();
  if (tools.clock) ctx = ctx.WithClock(*tools.clock);
  g->stop_ = ctx.WithCancel();
  g->task_ = base::Task([g] {
    do {
      if (!alive(g->pid_, g->tools_)) break;
      if (g->has_start_time_) {
        // Gone, or the id now names another process.
        auto now = startTime(g->pid_, g->tools_);
        if (now ? *now != g->start_time_ : now.error().IsNotExist()) break;
      }
    } while (g->stop_.Sleep(std::chrono::seconds(1)));
    g->done_.Close();
  });
  return game;
}

}  // namespace pmc
