#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/fd.h"
#include "proc/exec_args.h"
#include "proc/proc.h"

namespace proc {

namespace {

// Messages from the new processes to us, through a close-on-exec pipe: the
// pipe ends (EOF) when the program has been exec'd or has given up.
struct Report {
  enum Kind : int { kPid, kForkFailed, kSetupFailed, kExecFailed } kind;
  int value;  // a process id or an errno
};

void Send(int fd, Report::Kind kind, int value) {
  Report r{kind, value};
  [[maybe_unused]] ssize_t n = write(fd, &r, sizeof r);  // below PIPE_BUF: one piece
}

// Runs in the grandchild, after fork: async-signal-safe calls only.
[[noreturn]] void ExecGrandchild(int report_fd, const char* path, const char* dir,
                                 char* const* argv, char* const* envp) {
  Send(report_fd, Report::kPid, getpid());
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0 ||
      (dir && chdir(dir) != 0)) {
    Send(report_fd, Report::kSetupFailed, errno);
    _exit(127);
  }
  // Whatever the rest of our program opened stays with us.
  syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  execve(path, argv, envp);
  Send(report_fd, Report::kExecFailed, errno);
  _exit(127);
}

}  // namespace

base::Result<pid_t> StartDetached(const std::vector<std::string>& argv, const Options& opts) {
  if (argv.empty()) return base::Fail(base::Error::New("proc: no program given"));
  const std::string& name = argv[0];
  ASSIGN_OR_RETURN(auto path, LookPath(name));
  CStrings args(argv);
  CStrings env(MergedEnv(opts.env));
  const char* dir = opts.dir.empty() ? nullptr : opts.dir.c_str();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return base::Fail(base::Error::FromErrno("pipe", errno));
  // Two forks: the middle process starts a session and exits at once, so
  // the program is nobody's child of ours and init reaps it.
  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return base::Fail(base::Error::FromErrno("start " + name + ": fork", e));
  }
  if (middle == 0) {
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      Send(report[1], Report::kForkFailed, errno);
      _exit(1);
    }
    if (grandchild == 0) ExecGrandchild(report[1], path.c_str(), dir, args.get(), env.get());
    _exit(0);
  }
  close(report[1]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  pid_t pid = 0;
  base::Error failure;
  Report r;
  for (;;) {
    auto n = base::ReadFull(report[0], reinterpret_cast<char*>(&r), sizeof r, "report");
    if (!n || *n != sizeof r) break;
    switch (r.kind) {
      case Report::kPid:
        pid = r.value;
        break;
      case Report::kForkFailed:
        failure = base::Error::FromErrno("start " + name + ": fork", r.value);
        break;
      case Report::kSetupFailed:
        failure = base::Error::FromErrno("start " + name + ": set up", r.value);
        break;
      case Report::kExecFailed:
        failure = base::Error::FromErrno("start " + name, r.value);
        break;
    }
  }
  close(report[0]);
  if (!failure.ok()) return base::Fail(failure);
  if (pid <= 0) return base::Fail(base::Error::New("start " + name + ": the new process vanished"));
  return pid;
}

}  // namespace proc
