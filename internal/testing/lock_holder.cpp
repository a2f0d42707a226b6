#include "testing/lock_holder.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/within.h"

namespace testkit {

pid_t LockHolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"
    std::istringstream in(line);
    std::string n, kind, mode, access, dev_ino;
    pid_t pid = 0;
    if (!(in >> n >> kind >> mode >> access >> pid >> dev_ino)) continue;
    if (kind != "FLOCK") continue;
    auto at = dev_ino.rfind(':');
    if (at != std::string::npos && dev_ino.substr(at + 1) == std::to_string(st.st_ino)) return pid;
  }
  return 0;
}

void EndAgent(const std::string& data, std::chrono::milliseconds settle) {
  const std::string lock = data + "/background.lock";
  pid_t pid = 0;
  Within(settle, [&] { return (pid = LockHolder(lock)) != 0; });
  if (pid == 0) pid = LockHolder(lock);
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  Within(std::chrono::seconds(10), [&] { return LockHolder(lock) == 0; });
}

}  // namespace testkit
