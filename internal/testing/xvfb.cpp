#include "testing/xvfb.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "proc/proc.h"

namespace testkit {

Xvfb::Xvfb() {
  char tmpl[] = "/tmp/veltrin-xvfb-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const std::string out = dir_ + "/display";
  // The shell only opens the file as descriptor 3 and becomes Xvfb, so the
  // process id is the server's. -noreset: without it the server resets when
  // its last client leaves, and a client that connects meanwhile is refused.
  auto pid = proc::StartDetached(
      {"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>\"$0\"",
       out});
  if (!pid) {
    error_ = pid.error().text();
    return;
  }
  pid_ = *pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = base::ReadFile(out); text && text->find('\n') != std::string::npos) {
      display_ = ":" + std::string(base::TrimSpace(*text));
      return;
    }
    if (!proc::Alive(pid_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "Xvfb did not report its display";
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    IGNORE_ERROR(proc::Kill(pid_, SIGTERM));
    for (int i = 0; i < 250 && proc::Alive(pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (proc::Alive(pid_)) IGNORE_ERROR(proc::Kill(pid_, SIGKILL));
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace testkit
