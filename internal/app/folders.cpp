#include "app/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "app/folders_internal.h"
#include "base/file.h"
#include "base/platform.h"
#include "base/strings.h"

namespace app {
namespace internal {
namespace {

constexpr int kMostNames = 1000;

FolderOps RealFolderOps() {
  return {base::RenameNoReplace, [](const std::string& from, const std::string& to) {
            return base::CopyFile(from, to, 0666, /*keep_mtime=*/true);
          }};
}

std::mutex ops_mu;
FolderOps& OpsSlot() {
  static FolderOps* ops = new FolderOps(RealFolderOps());
  return *ops;
}

// Whether `path` lies strictly inside `dir`, by their absolute, cleaned texts.
bool Inside(const std::string& path, const std::string& dir) {
  auto absolute = [](const std::string& p) {
    if (base::IsAbsPath(p)) return base::CleanPath(p);
    char cwd[4096];
    return base::JoinPath(::getcwd(cwd, sizeof cwd) ? cwd : "/", p);
  };
  std::string p = absolute(path), d = absolute(dir);
  if (d == "/") return p != "/";
  return p.size() > d.size() && p.starts_with(d) && p[d.size()] == '/';
}

// With `whole`, an entry the copy cannot carry (a link, a pipe, a socket, a
// device) fails it, for a move that would lose it with the source.
base::Error CopyTreeWith(const std::string& from, const std::string& to, const FolderOps& ops,
                         bool whole = false) {
  if (Inside(to, from)) return base::Errorf("copy %s: %s is inside it", from.c_str(), to.c_str());
  RETURN_IF_ERROR(base::MakeDirs(to, base::kFolderMode));
  base::Error first;
  base::Error walked = base::Walk(from, [&](const std::string& rel, const base::FileInfo& info) {
    std::string target = base::JoinPath(to, rel);
    if (info.is_dir()) {
      first = base::MakeDirs(target, base::kFolderMode);
    } else if (info.is_regular()) {
      first = ops.copyFile(base::JoinPath(from, rel), target);
    } else if (whole) {
      const char* kind = info.type == base::FileType::kSymlink ? "a link"
                         : info.type == base::FileType::kFifo  ? "a pipe"
                                                               : "a special file";
      first = base::Errorf("%s is %s, which can't be moved to another disk",
                           base::JoinPath(from, rel).c_str(), kind);
    }
    return first.ok() ? base::WalkStep::kContinue : base::WalkStep::kStop;
  });
  return first.ok() ? walked : first;
}

}  // namespace

FolderOps CurrentFolderOps() {
  std::lock_guard lock(ops_mu);
  return OpsSlot();
}

ScopedFolderOpsForTesting::ScopedFolderOpsForTesting(RenameFn rename, CopyFileFn copyFile) {
  FolderOps ops = RealFolderOps();
  if (rename) ops.rename = std::move(rename);
  if (copyFile) ops.copyFile = std::move(copyFile);
  std::lock_guard lock(ops_mu);
  previous_ = std::exchange(OpsSlot(), std::move(ops));
}

ScopedFolderOpsForTesting::~ScopedFolderOpsForTesting() {
  std::lock_guard lock(ops_mu);
  OpsSlot() = std::move(previous_);
}

const PrismPlaces& PrismPlacesFor(std::string_view os) {
  // macOS: the app bundle in the system's or the user's Applications folder.
  static const PrismPlaces kMac{{"/Applications/Prism Launcher.app/Contents/MacOS/prismlauncher",
                                 "Applications/Prism Launcher.app/Contents/MacOS/prismlauncher"},
                                false,
                                false};
  // Linux: a distribution's package on PATH, then the Flatpak's exported
  // command, installed for the system or for the user.
  static const PrismPlaces kLinux{
      {"/var/lib/flatpak/exports/bin/org.prismlauncher.PrismLauncher",
       ".local/share/flatpak/exports/bin/org.prismlauncher.PrismLauncher"},
      true,
      true};
  return os == "darwin" ? kMac : kLinux;
}

std::vector<std::string> findPrismIn(const PrismPlaces& places, const std::string& home,
                                     std::string_view path_env) {
  auto fits = [&](const std::string& path) {
    auto info = base::Stat(path);
    if (!info || info->is_dir()) return false;
    return !places.executable || (info->is_regular() && ::access(path.c_str(), X_OK) == 0);
  };
  if (places.search_path) {
    // Only absolute entries: an empty or relative one would name a program
    // by whatever folder we happen to be in.
    for (size_t start = 0; start <= path_env.size();) {
      size_t end = path_env.find(':', start);
      if (end == std::string_view::npos) end = path_env.size();
      std::string_view dir = path_env.substr(start, end - start);
      start = end + 1;
      if (!base::IsAbsPath(dir)) continue;
      std::string path = base::JoinPath(dir, "prismlauncher");
      if (fits(path)) return {path};
    }
  }
  for (const std::string& place : places.paths) {
    if (!base::IsAbsPath(place) && home.empty()) continue;
    std::string path = base::IsAbsPath(place) ? place : base::JoinPath(home, place);
    if (fits(path)) return {path};
  }
  return {};
}

}  // namespace internal

base::Result<std::string> freeFolder(const std::string& parent, const std::string& name) {
  std::string base_name(base::TrimSpace(name));
  for (char& c : base_name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  if (base_name.empty() || base_name == "." || base_name == "..") base_name = "World";
  for (int i = 1; i <= internal::kMostNames; i++) {
    std::string candidate = i == 1 ? base_name : base_name + " (" + std::to_string(i) + ")";
    auto info = base::Lstat(base::JoinPath(parent, candidate));
    if (!info && info.error().IsNotExist()) return candidate;
  }
  return base::Fail(base::Errorf("no free folder name for %s in %s", base::Quote(base_name).c_str(),
                                 parent.c_str()));
}

base::Error moveDir(const std::string& from, const std::string& to) {
  if (base::Exists(to)) return base::Errorf("%s is there already", to.c_str());
  internal::FolderOps ops = internal::CurrentFolderOps();
  base::Error renamed = ops.rename(from, to);
  if (renamed.ok()) return {};
  if (renamed.IsExist()) return base::Errorf("%s is there already", to.c_str());
  if (!base::Exists(from)) return renamed;
  // Another file system. The target is made here, alone, so that a failed
  // copy can remove it whole without touching anything it did not make.
  RETURN_IF_ERROR(base::MakeDirs(base::DirName(to), base::kFolderMode));
  if (::mkdir(to.c_str(), base::kFolderMode) != 0) {
    if (errno == EEXIST) return base::Errorf("%s is there already", to.c_str());
    return base::Error::FromErrno("mkdir " + to, errno);
  }
  if (base::Error copied = internal::CopyTreeWith(from, to, ops, /*whole=*/true); !copied.ok()) {
    IGNORE_ERROR(base::RemoveAll(to));
    return copied;
  }
  return base::RemoveAll(from);
}

base::Error copyTree(const std::string& from, const std::string& to) {
  return internal::CopyTreeWith(from, to, internal::CurrentFolderOps());
}

std::function<std::vector<std::string>(const std::string&)> findPrism =
    [](const std::string& /*instance_dir*/) {
      const char* path = std::getenv("PATH");
      return internal::findPrismIn(internal::PrismPlacesFor(base::kOS), base::HomeDir(),
                                   path ? path : "");
    };

}  // namespace app
