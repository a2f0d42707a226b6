#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "proc/proc.h"

namespace proc {

namespace {

// The whole of a small /proc file, or nullopt when it cannot be read (the
// process may have gone).
std::optional<std::string> ReadProcFile(const std::string& path) {
  base::UniqueFd fd(base::OpenRetry(path.c_str(), O_RDONLY));
  if (!fd.valid()) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    auto n = base::ReadSome(fd.get(), buf, sizeof buf, path);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

std::optional<pid_t> ParsePid(std::string_view s) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

base::Error Kill(pid_t pid, int sig) {
  // 0 and negative numbers address whole process groups, or every process.
  if (pid <= 0) return base::Errorf("kill %d: not a single process", static_cast<int>(pid));
  if (kill(pid, sig) != 0) return base::Error::FromErrno("kill " + std::to_string(pid), errno);
  return {};
}

bool Alive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; it only waits for its parent to reap it.
  auto stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat->size()) return true;
  char state = (*stat)[paren + 2];
  return state != 'Z' && state != 'X';
}

base::Result<std::vector<ProcessEntry>> ListProcesses() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return base::Fail(base::Error::FromErrno("list processes", errno));
  std::vector<ProcessEntry> list;
  while (dirent* e = readdir(dir.get())) {
    auto pid = ParsePid(e->d_name);
    if (!pid) continue;
    std::string base = std::string("/proc/") + e->d_name;
    auto comm = ReadProcFile(base + "/comm");
    auto cmdline = ReadProcFile(base + "/cmdline");
    if (!comm || !cmdline) continue;  // ended while we looked
    ProcessEntry entry;
    entry.pid = *pid;
    entry.name = std::move(*comm);
    if (!entry.name.empty() && entry.name.back() == '\n') entry.name.pop_back();
    // NUL-separated arguments; kernel threads have none.
    for (size_t pos = 0; pos < cmdline->size();) {
      size_t end = cmdline->find('\0', pos);
      if (end == std::string::npos) end = cmdline->size();
      entry.argv.push_back(cmdline->substr(pos, end - pos));
      pos = end + 1;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

std::string SelfPath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace proc
