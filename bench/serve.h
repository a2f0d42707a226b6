// A server in a child process of its own for the benches: its threads and
// memory stay out of what the bench measures, and it ends with the bench.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/fd.h"

namespace bench {

struct ServerProcess {
  pid_t pid = -1;
  std::string url;

  // SIGTERM, then waits for the child to end.
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Handed to the child's serve: gives the parent the server's address and
// holds the child, and with it the server serve made, until SIGTERM.
using Ready = std::function<void(const std::string& url)>;

// Forks; the child runs serve(ready) with SIGTERM blocked (so the server's
// threads leave it to sigwait) and gets SIGTERM when the bench ends. A serve
// that returns without calling ready ends the child, and the bench with
// "<name>: the server didn't start".
inline ServerProcess StartServer(const char* name, const std::function<void(const Ready&)>& serve) {
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // also when the bench is cut short
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    serve([&](const std::string& url) {
      std::string line = url + "\n";
      if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(1);
      ::close(fds[1]);
      int sig = 0;
      sigwait(&stop, &sig);
      ::_exit(0);
    });
    ::_exit(1);
  }
  ::close(fds[1]);
  ServerProcess p;
  p.pid = pid;
  char buf[512];
  for (;;) {
    auto n = base::ReadSome(fds[0], buf, sizeof buf, "pipe");
    if (!n.has_value() || *n == 0) break;
    p.url.append(buf, *n);
  }
  ::close(fds[0]);
  while (!p.url.empty() && p.url.back() == '\n') p.url.pop_back();
  if (p.url.empty()) {
    std::fprintf(stderr, "%s: the server didn't start\n", name);
    p.Stop();
    std::exit(1);
  }
  return p;
}

}  // namespace bench
