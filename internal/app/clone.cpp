#include "app/clone.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/clone_internal.h"
#include "app/store_side.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/parallel.h"

namespace app {
namespace internal {
namespace {

std::mutex hooks_mu;
CloneHooks& HooksSlot() {
  static CloneHooks* hooks = new CloneHooks();
  return *hooks;
}

}  // namespace

CloneHooks CurrentCloneHooks() {
  std::lock_guard lock(hooks_mu);
  return HooksSlot();
}

ScopedCloneHooksForTesting::ScopedCloneHooksForTesting(CloneHooks hooks) {
  std::lock_guard lock(hooks_mu);
  HooksSlot() = std::move(hooks);
}

ScopedCloneHooksForTesting::~ScopedCloneHooksForTesting() {
  std::lock_guard lock(hooks_mu);
  HooksSlot() = {};
}

}  // namespace internal

namespace {

base::Error Sys(std::string_view op, const std::string& path) {
  const int e = errno;
  return base::Error::FromErrno(std::string(op) + " " + path, e);
}

// Opens a regular file for reading; O_NONBLOCK keeps a pipe from hanging
// the open, and a pipe or device is then refused.
base::Result<base::File> OpenRegular(const std::string& path, bool follow, struct stat& st) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  base::UniqueFd fd(base::OpenRetry(path.c_str(), flags));
  if (!fd.valid()) return base::Fail(Sys("open", path));
  if (::fstat(fd.get(), &st) != 0) return base::Fail(Sys("stat", path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("%s is not a file", path.c_str()));
  return base::File(std::move(fd), path);
}

// Writes the open file `in` to `to` (0644): as a clone when `clone` and the
// file system shares blocks, else as a copy; then the source's time.
base::Error Fill(int in, const struct stat& st, const std::string& from, const std::string& to,
                 bool clone) {
  base::UniqueFd out(base::OpenRetry(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!out.valid()) return Sys("open", to);
  base::Error copied;
  // A refused clone (EXDEV, EOPNOTSUPP, EINVAL on ext4 and tmpfs) has
  // written nothing.
  if (!clone || ::ioctl(out.get(), FICLONE, in) != 0) {
    copied = base::CopyBytes(in, out.get(), from, to);
  }
  base::Error closed;
  if (out.Close() != 0) closed = Sys("close", to);
  if (!copied.ok() || !closed.ok()) return base::Error::Join(std::move(copied), std::move(closed));
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Sys("chtimes", to);
  return {};
}

// Skipped: the game's lock of a world it has open, and Distant Horizons'
// database, a cache the mod builds again.
bool LeftOut(const std::string& rel, const base::FileInfo& info) {
  return rel == "session.lock" || info.name.starts_with("DistantHorizons.sqlite");
}

// The source's tree into the empty folder `into`: folders while walking,
// then the files on a few threads.
base::Error CloneTree(const std::string& source, const std::string& into,
                      const internal::CloneHooks& hooks) {
  base::UniqueFd root(base::OpenRetry(source.c_str(), O_RDONLY | O_DIRECTORY));
  if (!root.valid()) return Sys("open", source);
  struct Item {
    std::string rel;
    base::ScannedFile seen;
  };
  std::vector<Item> files;
  base::Error made;
  RETURN_IF_ERROR(base::Walk(source, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_dir()) {
      made = base::MakeDirs(base::JoinPath(into, rel), base::kFolderMode);
      return made.ok() ? base::WalkStep::kContinue : base::WalkStep::kStop;
    }
    if (info.is_regular() && !LeftOut(rel, info)) {
      files.push_back({rel, {.size = info.size, .mtime_ms = info.mtime_ms}});
    }
    return base::WalkStep::kContinue;
  }));
  RETURN_IF_ERROR(made);
  return base::ParallelFor(base::Context::Background(), files.size(),
                           [&](size_t i) -> base::Error {
                             const Item& f = files[i];
                             if (hooks.beforeOpen) hooks.beforeOpen(f.rel);
                             // Never through a link, and only the regular file the walk saw: a
                             // pipe put in its place meanwhile is not read from.
                             auto in = base::OpenScannedFile(root.get(), source, f.rel, f.seen);
                             if (!in) {
                               if (in.error().Is(base::ErrNotAsScanned))
                                 return base::Wrap(in.error(), base::JoinPath(source, f.rel));
                               return in.error();
                             }
                             struct stat st;
                             if (::fstat(in->fd(), &st) != 0) return Sys("stat", in->path());
                             return Fill(in->fd(), st, in->path(), base::JoinPath(into, f.rel),
                                         !hooks.noClone);
                           },
                           {.workers = 4, .per_worker = 16});
}

}  // namespace

std::string partFolder(const std::string& parent) {
  return base::JoinPath(parent, std::string(kPartFolder) + randID());
}

std::vector<std::string> dropPartFolders(const std::string& parent) {
  std::vector<std::string> dropped;
  auto entries = base::ReadDir(parent);
  if (!entries) return dropped;
  for (const base::FileInfo& e : *entries) {
    if (!e.is_dir() || !e.name.starts_with(kPartFolder)) continue;
    if (base::RemoveAll(base::JoinPath(parent, e.name)).ok()) dropped.push_back(e.name);
  }
  return dropped;
}

base::Error cloneWorld(const std::string& source, const std::string& target) {
  if (base::Exists(target)) return base::Error::FromErrno(target, EEXIST);
  const internal::CloneHooks hooks = internal::CurrentCloneHooks();
  const std::string part = partFolder(base::DirName(target));
  if (::mkdir(part.c_str(), base::kFolderMode) != 0) return Sys("mkdir", part);
  base::Error err = CloneTree(source, part, hooks);
  // Never over a folder that appeared meanwhile.
  if (err.ok()) err = base::RenameNoReplace(part, target);
  if (!err.ok()) IGNORE_ERROR(base::RemoveAll(part));
  return err;
}

base::Error cloneFile(const std::string& source, const std::string& target) {
  struct stat st;
  ASSIGN_OR_RETURN(base::File in, OpenRegular(source, /*follow=*/false, st));
  return Fill(in.fd(), st, source, target, !internal::CurrentCloneHooks().noClone);
}

base::Error copyFile(const std::string& source, const std::string& target) {
  struct stat st;
  ASSIGN_OR_RETURN(base::File in, OpenRegular(source, /*follow=*/true, st));
  return Fill(in.fd(), st, source, target, /*clone=*/false);
}

}  // namespace app
