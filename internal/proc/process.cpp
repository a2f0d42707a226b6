#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/file.h"
#include "base/strings.h"
#include "proc/proc.h"
#include "proc/spawn_internal.h"

namespace proc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long output is still read once the process has exited: something it
// left behind may hold the pipes open for good.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

base::Error ExitError(int status) {
  ExitStatus exit;
  std::string text;
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
    if (exit.code == 0) return {};
    text = "exit status " + std::to_string(exit.code);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
    const char* name = strsignal(exit.signal);
    text = "signal: " + base::ToLowerASCII(name ? name : std::to_string(exit.signal));
  } else {
    text = "exit: unknown status " + std::to_string(status);
  }
  return base::Error::WithPayload(exit, std::move(text));
}

// Standard output split into lines in a buffer that grows from the first
// size up to the largest; once a line is longer, the rest is dropped.
class LineReader {
 public:
  LineReader(const Streams& s) : on_line_(s.on_line), cap_(s.buffer), max_(s.max_line) {
    if (cap_ == 0) cap_ = 4096;
    if (max_ < cap_) max_ = cap_;
    buf_.reset(new char[cap_]);
  }

  // Reads once; false at the end of the stream or on a read error.
  bool ReadFrom(int fd) {
    if (!buf_) return Drop(fd);
    if (end_ == cap_ && !MakeRoom()) return Drop(fd);
    ssize_t n = read(fd, buf_.get() + end_, cap_ - end_);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      if (end_ > start_ && on_line_) on_line_(std::string_view(buf_.get() + start_, end_ - start_));
      start_ = end_ = 0;
      return false;
    }
    size_t scan = end_;
    end_ += static_cast<size_t>(n);
    while (const char* nl =
               static_cast<const char*>(memchr(buf_.get() + scan, '\n', end_ - scan))) {
      size_t at = static_cast<size_t>(nl - buf_.get());
      if (on_line_) on_line_(std::string_view(buf_.get() + start_, at - start_));
      start_ = scan = at + 1;
    }
    if (start_ == end_) start_ = end_ = 0;
    return true;
  }

  bool too_long() const { return too_long_; }

 private:
  // Frees the front of the buffer or grows it; false when the line is too long.
  bool MakeRoom() {
    if (start_ > 0) {
      memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      return true;
    }
    if (cap_ >= max_) {
      too_long_ = true;
      buf_.reset();
      start_ = end_ = 0;
      return false;
    }
    size_t cap = std::min(cap_ * 2, max_);
    std::unique_ptr<char[]> bigger(new char[cap]);
    memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = cap;
    return true;
  }

  bool Drop(int fd) {
    char scratch[64 * 1024];
    ssize_t n = read(fd, scratch, sizeof scratch);
    return n > 0 || (n < 0 && errno == EINTR);
  }

  const std::function<void(std::string_view)>& on_line_;
  std::unique_ptr<char[]> buf_;
  size_t cap_, max_;
  size_t start_ = 0, end_ = 0;
  bool too_long_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Start(const base::Context& ctx,
                                                      const std::vector<std::string>& argv,
                                                      const Options& opts, Streams streams) {
  if (argv.empty()) return base::Fail(base::Error::New("proc: no program given"));
  if (ctx.Done()) return base::Fail(base::Wrap(ctx.Err(), argv[0]));
  Options group = opts;
  group.own_group = true;
  ASSIGN_OR_RETURN(Spawned child, SpawnPiped(argv, group, streams.write_input));
  std::unique_ptr<Process> p(new Process());
  p->name_ = argv[0];
  p->pid_ = child.pid;
  p->out_ = child.out.release();
  p->err_ = child.err.release();
  p->in_ = std::move(child.in);
  p->streams_ = std::move(streams);
  p->ctx_ = opts.timeout > base::Duration::zero() ? ctx.WithTimeout(opts.timeout) : ctx;
  // The hook kills at once, also when the context has ended meanwhile.
  p->hook_ = p->ctx_.OnCancel([raw = p.get()] { raw->Kill(); });
  return p;
}

Process::~Process() {
  hook_.Reset();
  if (!waited_) {
    Kill();
    std::lock_guard lock(mu_);
    WaitChild(pid_);
    reaped_ = true;
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Process::Kill() {
  std::lock_guard lock(mu_);
  if (reaped_) return;
  killed_ = true;
  KillChild(pid_, true);
}

base::Error Process::Write(std::string_view data) {
  if (!in_.valid()) return base::Error::New(name_ + ": no input to write to");
  while (!data.empty()) {
    ssize_t n = send(in_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::FromErrno(name_ + ": write input", errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Process::CloseInput() { in_.reset(); }

base::Error Process::Wait() {
  if (waited_) return base::Error::New(name_ + ": waited for already");
  waited_ = true;
  base::UniqueFd out(out_), err(err_), pidfd = OpenPidFd(pid_);
  out_ = err_ = -1;
  LineReader lines(streams_);
  base::Writer* err_sink = streams_.err;
  bool exited = false;
  SteadyClock::time_point drain_until;
  char buf[64 * 1024];
  while (out.valid() || err.valid()) {
    pollfd fds[3];
    int nfds = 0;
    auto watch = [&](const base::UniqueFd& fd) {
      if (!fd.valid()) return -1;
      fds[nfds] = pollfd{fd.get(), POLLIN, 0};
      return nfds++;
    };
    int i_out = watch(out), i_err = watch(err), i_pid = exited ? -1 : watch(pidfd);
    int wait_ms = -1;
    if (exited) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(drain_until - SteadyClock::now()).count();
      if (left <= 0) break;
      wait_ms = static_cast<int>(left);
    }
    int ready = poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (i_out >= 0 && fds[i_out].revents && !lines.ReadFrom(out.get())) out.reset();
    if (i_err >= 0 && fds[i_err].revents) {
      ssize_t n = read(err.get(), buf, sizeof buf);
      if (n > 0) {
        if (err_sink && !err_sink->Write(std::string_view(buf, static_cast<size_t>(n))).ok())
          err_sink = nullptr;
      } else if (n == 0 || errno != EINTR) {
        err.reset();
      }
    }
    if (i_pid >= 0 && fds[i_pid].revents) {
      // Seen, not reaped: the group keeps its id until the end.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
          info.si_pid == pid_) {
        exited = true;
        drain_until = SteadyClock::now() + kDrainAfterExit;
      }
    }
  }
  line_too_long_ = lines.too_long();

  hook_.Reset();
  int status;
  bool killed;
  {
    std::lock_guard lock(mu_);
    status = WaitChild(pid_);
    reaped_ = true;
    killed = killed_;
  }
  if (killed && ctx_.Done()) return base::Wrap(ctx_.Err(), name_);
  return ExitError(status);
}

base::Result<uint64_t> StartTime(pid_t pid) {
  if (pid <= 0) return base::Fail(base::Errorf("start time of %d: no such process", pid));
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return base::Fail(stat.error());
  // The name may hold blanks and parentheses; the fields after the last ")"
  // start with the state (field 3); the start time is field 22.
  size_t paren = stat->rfind(')');
  if (paren == std::string::npos) return base::Fail(base::Errorf("/proc/%d/stat: unreadable", pid));
  std::string_view rest = std::string_view(*stat).substr(paren + 1);
  int field = 2;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') pos++;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    if (++field == 22) {
      uint64_t ticks = 0;
      for (char c : rest.substr(pos, end - pos)) {
        if (c < '0' || c > '9') return base::Fail(base::Errorf("/proc/%d/stat: unreadable", pid));
        ticks = ticks * 10 + static_cast<uint64_t>(c - '0');
      }
      return ticks;
    }
    pos = end;
  }
  return base::Fail(base::Errorf("/proc/%d/stat: unreadable", pid));
}

}  // namespace proc
