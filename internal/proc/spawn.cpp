#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc/exec_args.h"
#include "proc/spawn_internal.h"

namespace proc {

namespace {

// The child's standard input: the given bytes in an anonymous file (no
// writer to keep alive, no SIGPIPE when the child ignores it), else /dev/null.
base::Result<base::UniqueFd> InputFd(const std::optional<std::string>& input) {
  if (!input) {
    base::UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return base::Fail(base::Error::FromErrno("open /dev/null", errno));
    return fd;
  }
  base::UniqueFd fd(memfd_create("proc-input", MFD_CLOEXEC));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("memfd_create", errno));
  RETURN_IF_ERROR(base::WriteFull(fd.get(), *input, "input"));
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

}  // namespace

base::Error MakePipe(base::UniqueFd& read_end, base::UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

base::Result<Spawned> SpawnPiped(const std::vector<std::string>& argv, const Options& opts,
                                 bool write_input) {
  if (argv.empty()) return base::Fail(base::Error::New("proc: no program given"));
  const std::string& name = argv[0];
  ASSIGN_OR_RETURN(std::string path, LookPath(name));
  Spawned child;
  base::UniqueFd in;
  if (write_input) {
    // A socket rather than a pipe: send with MSG_NOSIGNAL makes a reader
    // gone away an error instead of SIGPIPE for the whole program.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return base::Fail(base::Error::FromErrno("run " + name + ": socketpair", errno));
    child.in.reset(fds[0]);
    in.reset(fds[1]);
    shutdown(fds[0], SHUT_RD);
    shutdown(fds[1], SHUT_WR);
  } else {
    auto fd = InputFd(opts.input);
    if (!fd) return base::Fail(base::Wrap(fd.error(), "run " + name));
    in = std::move(*fd);
  }
  base::UniqueFd out_w, err_w;
  RETURN_IF_ERROR(MakePipe(child.out, out_w));
  RETURN_IF_ERROR(MakePipe(child.err, err_w));

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, opts.dir.c_str());
  // Descriptors other code opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t empty, to_default = SignalsToDefault();
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &to_default);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.own_group) {
    // Its own group (id = its pid), so that it goes with everything it starts.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  CStrings args(argv);
  CStrings env(MergedEnv(opts.env));
  int rc =
      posix_spawn(&child.pid, path.c_str(), &setup.actions, &setup.attr, args.get(), env.get());
  if (rc != 0) return base::Fail(base::Error::FromErrno("start " + name, rc));
  return child;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

base::UniqueFd OpenPidFd(pid_t pid) {
  return base::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

void KillChild(pid_t pid, bool group) {
  // Callers kill a group before they reap its leader: until then its id
  // cannot pass to another group.
  kill(group ? -pid : pid, SIGKILL);
}

}  // namespace proc
