#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "proc/proc.h"
#include "proc/spawn_internal.h"

namespace proc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A pipe the cancel hook writes to, so poll wakes when the context ends. It
// is shared with the hook so a late call never writes to a closed number.
struct WakePipe {
  base::UniqueFd read_end, write_end;
  void Wake() const {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(write_end.get(), &c, 1);
  }
};

std::string FormatDuration(base::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

base::Result<Outcome> Run(const base::Context& ctx, const std::vector<std::string>& argv,
                          const Options& opts) {
  if (argv.empty()) return base::Fail(base::Error::New("proc: no program given"));
  const std::string& name = argv[0];
  if (ctx.Done()) return base::Fail(base::Wrap(ctx.Err(), name));

  auto wake = std::make_shared<WakePipe>();
  RETURN_IF_ERROR(MakePipe(wake->read_end, wake->write_end));
  fcntl(wake->write_end.get(), F_SETFL, O_NONBLOCK);
  ASSIGN_OR_RETURN(Spawned child, SpawnPiped(argv, opts));
  pid_t pid = child.pid;
  base::UniqueFd out_r = std::move(child.out), err_r = std::move(child.err);

  // From here on the child is always reaped.
  base::CancelHook hook = ctx.OnCancel([wake] { wake->Wake(); });
  base::UniqueFd pidfd = OpenPidFd(pid);
  std::optional<SteadyClock::time_point> deadline;
  if (opts.timeout > base::Duration::zero()) deadline = SteadyClock::now() + opts.timeout;

  Outcome outcome;
  base::Error stop;  // why the child was killed
  bool exited = false;
  int status = 0;
  char buf[64 * 1024];
  while (out_r.valid() || err_r.valid() || (pidfd.valid() && !exited)) {
    pollfd fds[4];
    int nfds = 0;
    auto watch = [&](const base::UniqueFd& fd) {
      fds[nfds] = pollfd{fd.get(), POLLIN, 0};
      return fd.valid() ? nfds++ : -1;
    };
    int i_out = watch(out_r), i_err = watch(err_r), i_wake = watch(wake->read_end);
    int i_pid = exited ? -1 : watch(pidfd);
    int wait_ms = -1;
    if (deadline) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
      if (left <= 0) {
        stop = base::Error::Wrapping(name + ": timed out after " + FormatDuration(opts.timeout),
                                     base::ErrDeadlineExceeded);
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    int ready = poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      stop = base::Error::FromErrno("poll", errno);
      break;
    }
    if (fds[i_wake].revents) {
      stop = base::Wrap(ctx.Err(), name);
      if (stop.ok()) stop = base::Wrap(base::ErrCanceled, name);
      break;
    }
    auto drain = [&](base::UniqueFd& fd, int idx, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t n = read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        size_t keep = static_cast<size_t>(n);
        if (opts.output_limit > 0)
          keep = std::min(keep, opts.output_limit - std::min(opts.output_limit, sink.size()));
        sink.append(buf, keep);
      } else if (n == 0 || errno != EINTR)
        fd.reset();
    };
    drain(out_r, i_out, outcome.out);
    drain(err_r, i_err, outcome.err);
    if (i_pid >= 0 && fds[i_pid].revents) {
      status = WaitChild(pid);
      exited = true;
    }
  }

  if (!stop.ok()) {
    // A group may outlive its leader (a child that keeps the pipes open).
    if (!exited || opts.own_group) KillChild(pid, opts.own_group);
    if (!exited) WaitChild(pid);
    return base::Fail(stop);
  }
  if (!exited) status = WaitChild(pid);  // no pidfd: the pipes closing is our cue
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace proc
