#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "worldsync/fd_file_internal.h"

namespace worldsync {

fdFile& fdFile::operator=(fdFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

fdFile::~fdFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<fdFile> fdFile::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(base::Error::FromErrno("open " + path, errno));
  fdFile f;
  f.fd_ = fd;
  f.path_ = path;
  return f;
}

base::Result<size_t> fdFile::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return base::Fail(base::Error::FromErrno("read " + path_, errno));
  }
}

base::Error fdFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd_, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno("write " + path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

base::Error fdFile::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // Linux closes the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return base::Error::FromErrno("close " + path_, errno);
  return {};
}

base::Result<int64_t> fdFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return base::Fail(base::Error::FromErrno("stat " + path_, errno));
  return static_cast<int64_t>(st.st_size);
}

}  // namespace worldsync
