#include "testing/control_lines.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace testkit {

ControlLines::ControlLines(std::string program) : program_(std::move(program)) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a reader gone away is a failed write, not an end
  signals_.reset(signalfd(-1, &stop, SFD_CLOEXEC));
  if (!signals_.valid()) {
    std::fprintf(stderr, "%s: signalfd: %s\n", program_.c_str(), std::strerror(errno));
  }
}

int ControlLines::Serve(const std::function<base::Json(const std::string&)>& answer) {
  constexpr size_t kLongestLine = 64 << 10;
  std::string pending;
  bool reading = true, dropping = false;
  for (;;) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {reading ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: poll: %s\n", program_.c_str(), std::strerror(errno));
      return 1;
    }
    if (fds[0].revents) return 0;
    if (!fds[1].revents) continue;
    char buf[8192];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading = false;  // no more control lines; serve on
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (std::exchange(dropping, false)) continue;  // the tail of a line too long
      SayJson(answer(line));
    }
    if (pending.size() > kLongestLine) {
      if (!dropping) SayJson({{"error", "control line longer than 64 KiB"}});
      pending.clear();
      dropping = true;
    }
  }
}

void SayJson(const base::Json& j) {
  std::printf("%s\n", base::DumpJson(j, base::JsonStyle::kCompact).c_str());
  std::fflush(stdout);
}

}  // namespace testkit
