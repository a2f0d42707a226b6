#include "base/fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace base {

const Error ErrNotAsScanned = Error::New("not the file the scan saw");

namespace {

Error Sys(std::string_view op, std::string_view path) {
  int e = errno;
  std::string subject(op);
  subject += ' ';
  subject += path;
  return Error::FromErrno(std::move(subject), e);
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  int rc = ::close(release());
  // EINTR still frees the number on Linux: nothing is left to retry.
  if (rc != 0 && errno == EINTR) return 0;
  return rc;
}

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetry(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<size_t> ReadSome(int fd, char* buf, size_t n, std::string_view path) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(Sys("read", path));
  }
}

Result<size_t> ReadFull(int fd, char* buf, size_t n, std::string_view path) {
  size_t got = 0;
  while (got < n) {
    ASSIGN_OR_RETURN(size_t k, ReadSome(fd, buf + got, n - got, path));
    if (k == 0) break;
    got += k;
  }
  return got;
}

Error WriteFull(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Sys("write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(OpenRetry(path.c_str(), flags, mode));
  if (!fd.valid()) return Fail(Sys("open", path));
  return File(std::move(fd), path);
}

Result<size_t> File::Read(char* buf, size_t n) { return ReadSome(fd_.get(), buf, n, path_); }

Error File::Write(std::string_view data) { return WriteFull(fd_.get(), data, path_); }

Error File::Close() {
  if (fd_.Close() != 0) return Sys("close", path_);
  return {};
}

Result<int64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return Fail(Sys("stat", path_));
  return static_cast<int64_t>(st.st_size);
}

namespace {

// The opened file of a scanned path, checked against what the scan saw.
Result<File> CheckScanned(UniqueFd fd, std::string path, const ScannedFile& seen) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(Sys("stat", path));
  int64_t mtime_ms =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  if (!S_ISREG(st.st_mode) || st.st_size != seen.size || mtime_ms != seen.mtime_ms) {
    return Fail(ErrNotAsScanned);
  }
  return File(std::move(fd), std::move(path));
}

#if defined(SYS_openat2)
// The whole path in one call, refusing links at every level and anything
// outside the folder: the same as the walk below, without a descriptor per
// folder (a world's 20,000 small files cost three opens each that way).
// Kernels before 5.6, and sandboxes that filter the call, fall back.
std::atomic<bool> openat2_missing{false};

// A descriptor; -1 with errno, or -2 when the call is not there.
int OpenBeneath(int dirfd, const std::string& rel, int flags) {
  if (openat2_missing.load(std::memory_order_relaxed)) return -2;
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    openat2_missing.store(true, std::memory_order_relaxed);
    return -2;
  }
  return static_cast<int>(fd);
}
#endif

}  // namespace

Result<File> OpenScannedFile(int dirfd, std::string_view dir_path, std::string_view rel,
                             const ScannedFile& seen) {
  std::string path(dir_path);
  path += '/';
  path += rel;
#if defined(SYS_openat2)
  if (int fd = OpenBeneath(dirfd, std::string(rel), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      fd != -2) {
    if (fd < 0) {
      // EXDEV: the path left the folder.
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT || errno == EXDEV)
        return Fail(ErrNotAsScanned);
      return Fail(Sys("open", path));
    }
    return CheckScanned(UniqueFd(fd), std::move(path), seen);
  }
#endif
  UniqueFd dir;
  int at = dirfd;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string name(rel.substr(start, last ? std::string_view::npos : slash - start));
    // As the one-call open: nothing that climbs out or names no entry.
    if (name.empty() || name == "." || name == "..") return Fail(ErrNotAsScanned);
    int flags = O_RDONLY | O_NOFOLLOW | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    UniqueFd next(OpenAtRetry(at, name.c_str(), flags));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return Fail(ErrNotAsScanned);
      return Fail(Sys("open", path));
    }
    if (last) return CheckScanned(std::move(next), std::move(path), seen);
    dir = std::move(next);
    at = dir.get();
    start = slash + 1;
  }
}

}  // namespace base
