#include "agent/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/login_item.h"
#include "base/datafiles.h"
#include "base/fd.h"
#include "proc/proc.h"

namespace agent {

namespace {

constexpr base::Duration kTrashWatchFor = std::chrono::minutes(10);
constexpr base::Duration kTrashLookEvery = std::chrono::seconds(2);

#ifdef __APPLE__
constexpr const char* kOpener = "/usr/bin/open";
#else
// Other systems' "open", where there is one, is a different program.
constexpr const char* kOpener = "";
#endif

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The current path of an open folder, as the system knows it after a move.
base::Result<std::string> pathOf(int fd) {
  char buf[4096];
#ifdef F_GETPATH
  if (fcntl(fd, F_GETPATH, buf) == -1)
    return base::Fail(base::Error::FromErrno("F_GETPATH", errno));
  return std::string(buf);
#else
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return base::Fail(base::Error::FromErrno("readlink " + link, errno));
  if (static_cast<size_t>(n) == sizeof buf) return base::Fail(base::Error::New("path too long"));
  return std::string(buf, n);
#endif
}

std::string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && base::IsAbsPath(data)) return base::CleanPath(data);
  std::string home = base::HomeDir();
  return home.empty() ? std::string() : base::JoinPath(home, ".local/share");
}

}  // namespace

std::string CopiesDir(const std::string& data) {
  return base::JoinPath(data, base::datafiles::kCopies);
}
std::string StatusFile(const std::string& data) {
  return base::JoinPath(data, base::datafiles::kStatus);
}

base::FileLock lockOnce(const std::string& path) {
  auto lock = base::FileLock::TryLock(path, base::kSharedFile);
  return lock ? std::move(*lock) : base::FileLock();
}

bool Running(const std::string& data) {
  return !lockOnce(base::JoinPath(data, base::datafiles::kBackgroundLock)).held();
}

base::Error StartBackground(const std::string& program) {
  auto pid = proc::StartDetached({program, "-background"});
  return pid ? base::Error() : pid.error();
}

base::Error RestartBackground(const std::string& program) { return StartBackground(program); }

std::string bundleOf(const std::string& program) {
  std::string bundle = base::DirName(base::DirName(base::DirName(program)));
  return EndsWith(base::BaseName(bundle), ".app") ? bundle : std::string();
}

base::Error StartTrashWatch(const std::string& program) {
  if (bundleOf(program).empty()) return {};
  proc::Options opts;
  opts.dir = "/";
  auto pid = proc::StartDetached({program, "-trash-watch"}, opts);
  return pid ? base::Error() : pid.error();
}

bool InTrash(const std::string& path) {
  if (path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos) {
    return true;
  }
  // A volume's own Trash: "$topdir/.Trash-<uid>/".
  for (size_t at = path.find("/.Trash-"); at != std::string::npos;
       at = path.find("/.Trash-", at + 1)) {
    size_t i = at + 8, digits = i;
    while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9') ++digits;
    if (digits > i && digits < path.size() && path[digits] == '/') return true;
  }
  std::string home_trash = DataHome();
  if (home_trash.empty()) return false;
  home_trash = base::JoinPath(home_trash, "Trash") + "/";
  return path.starts_with(home_trash);
}

bool trashed(const base::Context& ctx, const std::string& bundle, const std::string& data) {
  if (bundle.empty()) return false;
  // Kept open so that the system can say where the folder went.
  base::UniqueFd dir(base::OpenRetry(bundle.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return false;
  const base::Time until = ctx.clock().Now() + kTrashWatchFor;
  while (ctx.clock().Now() < until) {
    auto there = base::Lstat(bundle);
    if (there) {
      if (Running(data)) return false;
    } else if (there.error().IsNotExist()) {
      auto now = pathOf(dir.get());
      if (!now || !base::Exists(*now)) return true;  // deleted outright
      return InTrash(*now);
    }
    if (!ctx.Sleep(kTrashLookEvery)) return false;
  }
  return false;
}

void watchTrash(const base::Context& ctx, const std::string& program, const std::string& data) {
  base::FileLock lock = lockOnce(base::JoinPath(data, base::datafiles::kTrashWatchLock));
  if (!lock.held()) return;
  if (trashed(ctx, bundleOf(program), data)) IGNORE_ERROR(StopStartingWithComputer());
}

void WatchTrash(const std::string& program, const std::string& data) {
  watchTrash(base::Context::Background(), program, data);
}

std::vector<std::string> windowCommand(const std::string& program, const std::string& opener) {
  std::string bundle = bundleOf(program);
  if (!bundle.empty() && !opener.empty() && base::Exists(opener)) return {opener, "-n", bundle};
  return {program};
}

std::vector<std::string> WindowCommand(const std::string& program) {
  return windowCommand(program, kOpener);
}

std::function<void()> WindowOpener(const std::string& program, std::shared_ptr<base::Logger> log) {
  return [program, log] {
    // A detached start is reaped for us, so nothing is left to wait for.
    auto pid = proc::StartDetached(WindowCommand(program));
    if (!pid && log) log->Printf("open window: %s", pid.error().text().c_str());
  };
}

}  // namespace agent
