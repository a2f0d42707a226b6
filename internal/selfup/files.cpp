#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "selfup/files_internal.h"

namespace selfup::internal {
namespace {

base::Error CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Error::FromErrno("open " + from, errno);
  struct stat st;
  if (fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return base::Error::FromErrno("stat " + from, e);
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return base::Error::FromErrno("create " + to, e);
  }
  base::Error err;
  char buf[256 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::Error::FromErrno("read " + from, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = base::Error::FromErrno("write " + to, errno);
        break;
      }
      done += w;
    }
    if (!err.ok()) break;
  }
  if (err.ok() && fsync(out) != 0) err = base::Error::FromErrno("sync " + to, errno);
  ::close(in);
  if (::close(out) != 0 && err.ok()) err = base::Error::FromErrno("close " + to, errno);
  if (!err.ok()) ::unlink(to.c_str());
  return err;
}

// Renames from over to, then makes the folder's entries last.
base::Error Replace(const std::string& from, const std::string& to) {
  RETURN_IF_ERROR(base::Rename(from, to));
  IGNORE_ERROR(base::SyncPath(base::DirName(to)));
  return {};
}

}  // namespace

base::Error LinkOrCopy(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  int e = errno;
  if (e == EEXIST || e == ENOENT) return base::Error::FromErrno("link " + to, e);
  // A file system without hard links, or one that refuses them.
  return CopyFile(from, to);
}

base::Error SwapIn(const std::string& program) {
  const std::string prev = program + ".prev", fresh = program + ".new";
  RETURN_IF_ERROR(base::RemoveAll(prev));
  RETURN_IF_ERROR(LinkOrCopy(program, prev));
  if (base::Error err = Replace(fresh, program); !err.ok()) {
    ::unlink(prev.c_str());
    return err;
  }
  return {};
}

base::Error GoBack(const std::string& program) {
  const std::string prev = program + ".prev", bad = program + ".bad";
  RETURN_IF_ERROR(base::RemoveAll(bad));
  RETURN_IF_ERROR(LinkOrCopy(program, bad));
  if (base::Error err = Replace(prev, program); !err.ok()) {
    ::unlink(bad.c_str());
    return err;
  }
  return {};
}

bool Writable(const std::string& dir) {
  std::string pattern = base::JoinPath(dir, ".skerrow-w-XXXXXX");
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(pattern.c_str());
  return true;
}

}  // namespace selfup::internal
