#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/blocking.h"
#include "base/fd.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace base {

const Error ErrLocked = Error::New("locked by another holder");

namespace {

Error Sys(std::string_view op, const std::string& path) {
  int e = errno;
  return Error::FromErrno(std::string(op) + " " + path, e);
}

Error Sys2(std::string_view op, const std::string& a, const std::string& b) {
  int e = errno;
  return Error::FromErrno(std::string(op) + " " + a + " " + b, e);
}

int64_t UnixNanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

FileInfo InfoFromStat(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::kSymlink;
  } else if (S_ISFIFO(st.st_mode)) {
    info.type = FileType::kFifo;
  }
  info.size = st.st_size;
  info.mtime_ns = UnixNanos(st.st_mtim);
  // tv_nsec is never negative, so this floors also before 1970.
  info.mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  info.mode = st.st_mode & 07777;
  return info;
}

// Removes everything inside the open folder dirfd without following links;
// `path` names it in errors. Keeps going after a failure and returns the first.
Error RemoveContents(int dirfd, const std::string& path) {
  int dup_fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return Sys("open", path);
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    Error err = Sys("open", path);
    ::close(dup_fd);
    return err;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) {
      names.emplace_back(ent->d_name);
    }
    errno = 0;
  }
  Error first;
  if (errno != 0) first = Sys("readdirent", path);
  ::closedir(dir);

  for (const std::string& name : names) {
    std::string child = path + "/" + name;
    if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (first.ok()) first = Sys("remove", child);
      continue;
    }
    // A folder (EISDIR on Linux; EPERM elsewhere): O_NOFOLLOW keeps a link
    // swapped in meanwhile from leading out of the tree.
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT && first.ok()) first = Sys("open", child);
      continue;
    }
    Error err = RemoveContents(fd, child);
    ::close(fd);
    if (!err.ok()) {
      if (first.ok()) first = err;
      continue;
    }
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first.ok()) {
      first = Sys("remove", child);
    }
  }
  return first;
}

Error WalkDir(const std::string& abs, const std::string& rel,
              const std::function<WalkStep(const std::string&, const FileInfo&)>& fn,
              const std::function<WalkStep(const std::string&, const Error&)>& on_error,
              bool* stop) {
  auto entries = ReadDir(abs);
  if (!entries) {
    if (rel.empty() || !on_error) return entries.error();
    if (on_error(rel, entries.error()) == WalkStep::kStop) {
      *stop = true;
      return entries.error();
    }
    return {};
  }
  for (const FileInfo& info : *entries) {
    std::string child_rel = rel.empty() ? info.name : rel + "/" + info.name;
    WalkStep step = fn(child_rel, info);
    if (step == WalkStep::kStop) {
      *stop = true;
      return {};
    }
    if (step == WalkStep::kSkipDir) {
      if (info.is_dir()) continue;
      return {};  // on a file: the rest of this folder is skipped
    }
    if (info.is_dir()) {
      RETURN_IF_ERROR(WalkDir(abs + "/" + info.name, child_rel, fn, on_error, stop));
      if (*stop) return {};
    }
  }
  return {};
}

}  // namespace

namespace {

// The open temporary file of an atomic write, as a Writer.
class tmpWriter : public Writer {
 public:
  tmpWriter(int fd, const std::string& tmp) : fd_(fd), tmp_(tmp) {}
  Error Write(std::string_view data) override { return WriteFull(fd_, data, tmp_); }

 private:
  int fd_;
  const std::string& tmp_;
};

// Has `write` fill the open temporary file `tmp`, syncs and closes it, and
// renames it over path; the temporary file is gone afterwards either way.
Error FinishAtomicWrite(UniqueFd fd, const std::string& tmp, const std::string& path,
                        const std::function<Error(Writer&)>& write, mode_t mode) {
  Error err;
  tmpWriter out(fd.get(), tmp);
  // Set the mode before any byte lands: the umask must not narrow it, and a
  // file left at the temporary name may carry another mode.
  if (::fchmod(fd.get(), mode) != 0) {
    err = Sys("chmod", tmp);
  } else if (err = write(out); !err.ok()) {
  } else if (::fsync(fd.get()) != 0) {
    err = Sys("sync", tmp);
  } else if (fd.Close() != 0) {
    err = Sys("close", tmp);
  }
  fd.reset();
  if (err.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) err = Sys2("rename", tmp, path);
  if (!err.ok()) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename is durable only once the folder entry is on disk. Some file
  // systems cannot sync folders (EINVAL); the file itself is safe then.
  Error sync = SyncPath(DirName(path));
  if (!sync.ok() && sync.Errno() != EINVAL) return sync;
  return {};
}

// Six letters and digits no other writer is likely to pick.
std::string UniqueSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand rng(std::random_device{}());
  std::string out(6, '0');
  for (char& c : out) c = kChars[rng() % (sizeof kChars - 1)];
  return out;
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  AssertBlockingAllowed("WriteFileAtomic");
  // A name of its own, made with O_EXCL, so that two writers of one path
  // never write into each other's temporary file.
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    tmp = path + ".tmp-" + UniqueSuffix();
    fd = UniqueFd(OpenRetry(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode));
    if (!fd.valid() && (errno != EEXIST || attempt == 100)) return Sys("open", tmp);
  }
  return FinishAtomicWrite(
      std::move(fd), tmp, path, [&](Writer& out) { return out.Write(data); }, mode);
}

Error WriteFileAtomicVia(const std::string& path, const std::string& tmp, std::string_view data,
                         mode_t mode) {
  return WriteFileAtomicVia(
      path, tmp, [&](Writer& out) { return out.Write(data); }, mode);
}

Error WriteFileAtomicVia(const std::string& path, const std::string& tmp,
                         const std::function<Error(Writer&)>& write, mode_t mode) {
  AssertBlockingAllowed("WriteFileAtomicVia");
  UniqueFd fd(OpenRetry(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY, mode));
  if (!fd.valid()) return Sys("open", tmp);  // nothing of ours to clean up
  return FinishAtomicWrite(std::move(fd), tmp, path, write, mode);
}

Result<int64_t> WriteStreamAtomic(const std::string& path, Reader& r, mode_t mode, bool sync) {
  AssertBlockingAllowed("WriteStreamAtomic");
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    tmp = path + ".tmp-" + UniqueSuffix();
    fd = UniqueFd(OpenRetry(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
    if (!fd.valid() && (errno != EEXIST || attempt == 100)) return Fail(Sys("open", tmp));
  }
  Error err;
  int64_t total = 0;
  if (::fchmod(fd.get(), mode) != 0) err = Sys("chmod", tmp);
  std::string buf(64 << 10, '\0');
  while (err.ok()) {
    Result<size_t> got = r.Read(buf.data(), buf.size());
    if (!got) {
      err = got.error();
      break;
    }
    if (*got == 0) break;
    err = WriteFull(fd.get(), std::string_view(buf.data(), *got), tmp);
    total += static_cast<int64_t>(*got);
  }
  if (err.ok() && sync && ::fsync(fd.get()) != 0) err = Sys("sync", tmp);
  if (err.ok() && fd.Close() != 0) err = Sys("close", tmp);
  fd.reset();
  if (err.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) err = Sys2("rename", tmp, path);
  if (!err.ok()) {
    ::unlink(tmp.c_str());
    return Fail(err);
  }
  if (sync) {
    Error synced = SyncPath(DirName(path));
    if (!synced.ok() && synced.Errno() != EINVAL) return Fail(synced);
  }
  return total;
}

Result<bool> WriteFileIfChanged(const std::string& path, std::string_view data, mode_t mode) {
  AssertBlockingAllowed("WriteFileIfChanged");
  if (auto current = ReadFile(path, data.size()); current && *current == data) return false;
  if (Error err = WriteFileAtomic(path, data, mode); !err.ok()) return Fail(err);
  return true;
}

Error WriteFileStraight(const std::string& path, std::string_view data, mode_t mode) {
  AssertBlockingAllowed("WriteFileStraight");
  // Another program's file keeps its mode; only a file made here gets ours.
  bool created = false;
  int raw = OpenRetry(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT) {
    raw = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    created = raw >= 0;
    if (raw < 0 && errno == EEXIST) raw = OpenRetry(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  UniqueFd fd(raw);
  if (!fd.valid()) return Sys("open", path);
  if (created && ::fchmod(fd.get(), mode) != 0) return Sys("chmod", path);
  RETURN_IF_ERROR(WriteFull(fd.get(), data, path));
  if (fd.Close() != 0) return Sys("close", path);
  return {};
}

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  AssertBlockingAllowed("ReadFile");
  UniqueFd fd(OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(Sys("open", path));
  struct stat st;
  std::string out;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
  }
  char buf[64 << 10];
  for (;;) {
    ASSIGN_OR_RETURN(size_t n, ReadSome(fd.get(), buf, sizeof buf, path));
    if (n == 0) break;
    if (out.size() + n > limit) {
      return Fail(Errorf("read %s: too long: more than %zu bytes", path.c_str(), limit));
    }
    out.append(buf, n);
  }
  return out;
}

std::string ReadStateFile(const std::string& path, size_t limit) {
  AssertBlockingAllowed("ReadStateFile");
  auto data = ReadFile(path, limit);
  return data ? std::move(*data) : std::string();
}

Error CopyBytes(int in, int out, const std::string& from, const std::string& to) {
  AssertBlockingAllowed("CopyBytes");
  // In the kernel first; file systems that can't (or kernels refusing two
  // file systems) go on through a buffer from where it stopped.
  bool in_kernel = true;
  for (;;) {
    if (in_kernel) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EPERM)) {
        in_kernel = false;
        continue;
      }
      if (n < 0) return Sys2("copy", from, to);
      if (n == 0) break;
      continue;
    }
    char buf[256 << 10];
    ASSIGN_OR_RETURN(size_t got, ReadSome(in, buf, sizeof buf, from));
    if (got == 0) break;
    RETURN_IF_ERROR(WriteFull(out, std::string_view(buf, got), to));
  }
  return {};
}

Error CopyFile(const std::string& from, const std::string& to, mode_t mode, bool keep_mtime) {
  AssertBlockingAllowed("CopyFile");
  UniqueFd in(OpenRetry(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Sys("open", from);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return Sys("stat", from);
  UniqueFd out(OpenRetry(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.valid()) return Sys("open", to);
  RETURN_IF_ERROR(CopyBytes(in.get(), out.get(), from, to));
  if (keep_mtime) {
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return Sys("chtimes", to);
  }
  if (out.Close() != 0) return Sys("close", to);
  return {};
}

Error MakeDirs(const std::string& path, mode_t mode) {
  AssertBlockingAllowed("MakeDirs");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::FromErrno("mkdir " + path, ENOTDIR);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") RETURN_IF_ERROR(MakeDirs(parent, mode));
  if (::mkdir(path.c_str(), mode) != 0) {
    Error err = Sys("mkdir", path);
    // Someone else may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return err;
  }
  return {};
}

Error RemoveAll(const std::string& path) {
  AssertBlockingAllowed("RemoveAll");
  if (path.empty()) return {};
  // "x/." names x, but rmdir refuses it only after the contents are gone.
  if (std::string base = BaseName(path); base == "." || base == "..") {
    return Error::FromErrno("remove " + path, EINVAL);
  }
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return Sys("remove", path);
  int raw = OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return errno == ENOENT ? Error() : Sys("open", path);
  UniqueFd fd(raw);
  RETURN_IF_ERROR(RemoveContents(fd.get(), path));
  fd.Close();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Sys("remove", path);
  return {};
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  AssertBlockingAllowed("RenameNoReplace");
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return Sys2("rename", from, to);
  // The file system lacks the flag: check, then rename (not atomic, but the
  // best such a file system allows).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return Error::FromErrno("rename " + from + " " + to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return Sys2("rename", from, to);
  return {};
}

Error Rename(const std::string& from, const std::string& to) {
  AssertBlockingAllowed("Rename");
  if (::rename(from.c_str(), to.c_str()) != 0) return Sys2("rename", from, to);
  return {};
}

Error SyncPath(const std::string& path) {
  AssertBlockingAllowed("SyncPath");
  UniqueFd fd(OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Sys("open", path);
  if (::fsync(fd.get()) != 0) return Sys("sync", path);
  return {};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backed over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; r++) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

Result<FileInfo> Lstat(const std::string& path) {
  AssertBlockingAllowed("Lstat");
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(Sys("lstat", path));
  return InfoFromStat(BaseName(path), st);
}

Result<FileInfo> Stat(const std::string& path) {
  AssertBlockingAllowed("Stat");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(Sys("stat", path));
  return InfoFromStat(BaseName(path), st);
}

bool Exists(const std::string& path) {
  AssertBlockingAllowed("Exists");
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::vector<FileInfo>> ReadDir(const std::string& path) {
  AssertBlockingAllowed("ReadDir");
  int raw = OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return Fail(Sys("open", path));
  DIR* dir = ::fdopendir(raw);
  if (!dir) {
    Error err = Sys("open", path);
    ::close(raw);
    return Fail(err);
  }
  std::vector<FileInfo> out;
  Error err;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) {
      errno = 0;
      continue;
    }
    struct stat st;
    if (::fstatat(raw, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {  // gone since the listing: pass over it
        err = Sys("lstat", path + "/" + ent->d_name);
        break;
      }
    } else {
      out.push_back(InfoFromStat(ent->d_name, st));
    }
    errno = 0;
  }
  if (err.ok() && errno != 0) err = Sys("readdirent", path);
  ::closedir(dir);
  if (!err.ok()) return Fail(err);
  std::sort(out.begin(), out.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

Error Walk(const std::string& root,
           const std::function<WalkStep(const std::string& rel, const FileInfo& info)>& fn,
           const std::function<WalkStep(const std::string& rel, const Error& err)>& on_error) {
  AssertBlockingAllowed("Walk");
  bool stop = false;
  return WalkDir(root, "", fn, on_error, &stop);
}

namespace {

// Unix milliseconds as the access and modification times utimensat and
// futimens take.
std::array<struct timespec, 2> TimesOfMillis(int64_t mtime_ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(mtime_ms / 1000);
  ts.tv_nsec = static_cast<long>(mtime_ms % 1000) * 1'000'000;
  if (ts.tv_nsec < 0) {
    ts.tv_sec -= 1;
    ts.tv_nsec += 1'000'000'000;
  }
  return {ts, ts};
}

}  // namespace

Error SetMtime(const std::string& path, int64_t mtime_ms) {
  AssertBlockingAllowed("SetMtime");
  auto times = TimesOfMillis(mtime_ms);
  if (::utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) return Sys("chtimes", path);
  return {};
}

Error SetMtime(int fd, const std::string& path, int64_t mtime_ms) {
  AssertBlockingAllowed("SetMtime");
  auto times = TimesOfMillis(mtime_ms);
  if (::futimens(fd, times.data()) != 0) return Sys("chtimes", path);
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<FileLock> FileLock::TryLock(const std::string& path, mode_t mode) {
  AssertBlockingAllowed("TryLock");
  int fd = OpenRetry(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Sys("open", path));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Error err = errno == EWOULDBLOCK ? Wrap(ErrLocked, "lock " + path) : Sys("lock", path);
    ::close(fd);
    return Fail(err);
  }
  FileLock lock;
  lock.fd_ = fd;
  return lock;
}

void FileLock::Unlock() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<bool> RecordLockHeld(const std::string& path) {
  AssertBlockingAllowed("RecordLockHeld");
  UniqueFd fd(OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(Sys("open", path));
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;  // to the end of the file
  if (::fcntl(fd.get(), F_GETLK, &query) != 0) return Fail(Sys("fcntl", path));
  return query.l_type != F_UNLCK;
}

}  // namespace base
