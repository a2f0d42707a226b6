#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "proc/exec_args.h"
#include "proc/proc.h"

namespace proc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

base::Error MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

// The child's standard input: the given bytes in an anonymous file (no
// writer to keep alive, no SIGPIPE when the child ignores it), else /dev/null.
base::Result<Fd> InputFd(const std::optional<std::string>& input) {
  if (!input) {
    Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) return base::Fail(base::Error::FromErrno("open /dev/null", errno));
    return fd;
  }
  Fd fd(memfd_create("proc-input", MFD_CLOEXEC));
  if (!fd) return base::Fail(base::Error::FromErrno("memfd_create", errno));
  for (size_t done = 0; done < input->size();) {
    ssize_t n = write(fd.get(), input->data() + done, input->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Error::FromErrno("write input", errno));
    done += static_cast<size_t>(n);
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0)
    return base::Fail(base::Error::FromErrno("seek input", errno));
  return fd;
}

// The pieces posix_spawn takes, freed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Signals we or a library may ignore, which a child would otherwise inherit
// as ignored.
sigset_t SignalsToDefault() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
    sigaddset(&set, sig);
  return set;
}

// A pipe the cancel hook writes to, so poll wakes when the context ends. It
// is shared with the hook so a late call never writes to a closed number.
struct WakePipe {
  Fd read_end, write_end;
  void Wake() const {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(write_end.get(), &c, 1);
  }
};

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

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

  auto path = LookPath(name);
  if (!path) return base::Fail(path.error());
  auto in = InputFd(opts.input);
  if (!in) return base::Fail(base::Wrap(in.error(), "run " + name));
  Fd out_r, out_w, err_r, err_w;
  if (base::Error err = MakePipe(out_r, out_w)) return base::Fail(err);
  if (base::Error err = MakePipe(err_r, err_w)) return base::Fail(err);
  auto wake = std::make_shared<WakePipe>();
  if (base::Error err = MakePipe(wake->read_end, wake->write_end)) return base::Fail(err);
  fcntl(wake->write_end.get(), F_SETFL, O_NONBLOCK);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, opts.dir.c_str());
  // Descriptors other code opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t empty, to_default = SignalsToDefault();
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &to_default);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  CStrings args(argv);
  CStrings env(MergedEnv(opts.env));
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, args.get(), env.get());
  in->reset();
  out_w.reset();
  err_w.reset();
  if (rc != 0) return base::Fail(base::Error::FromErrno("start " + name, rc));

  // From here on the child is always reaped.
  base::CancelHook hook = ctx.OnCancel([wake] { wake->Wake(); });
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  std::optional<SteadyClock::time_point> deadline;
  if (opts.timeout > base::Duration::zero()) deadline = SteadyClock::now() + opts.timeout;

  Outcome outcome;
  base::Error stop;  // why the child was killed
  bool exited = false;
  int status = 0;
  char buf[64 * 1024];
  while (out_r || err_r || (pidfd && !exited)) {
    pollfd fds[4];
    int nfds = 0;
    auto watch = [&](const Fd& fd) {
      fds[nfds] = pollfd{fd.get(), POLLIN, 0};
      return fd ? nfds++ : -1;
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
      if (!stop) stop = base::Wrap(base::ErrCanceled, name);
      break;
    }
    auto drain = [&](Fd& fd, int idx, std::string& sink) {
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

  if (stop) {
    if (!exited) {
      kill(pid, SIGKILL);
      WaitChild(pid);
    }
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
