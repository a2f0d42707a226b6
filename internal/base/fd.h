// Owned file descriptors and the interrupt-safe loops that read and write
// them: the one place where read(2), write(2) and open(2) are retried on
// EINTR and where short reads and writes are carried on.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace base {

// Owns one descriptor and closes it when destroyed; -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (ignoring what close says) and holds fd.
  void reset(int fd = -1);
  // Closes now and returns what close(2) said (0, or -1 with errno set): a
  // late write error on some file systems. Linux frees the number either way,
  // so a failed close is never retried.
  int Close();

 private:
  int fd_ = -1;
};

// open(2) and openat(2) with O_CLOEXEC added, retried on EINTR; -1 with
// errno set on failure.
int OpenRetry(const char* path, int flags, mode_t mode = 0);
int OpenAtRetry(int dirfd, const char* name, int flags, mode_t mode = 0);

// One read(2), retried on EINTR: up to n bytes, 0 at the end. `path` names
// the file in errors ("read <path>: <strerror>").
Result<size_t> ReadSome(int fd, char* buf, size_t n, std::string_view path);
// Reads until n bytes are in or the file ends; fewer than n means the end.
Result<size_t> ReadFull(int fd, char* buf, size_t n, std::string_view path);
// Writes all of data ("write <path>: <strerror>" on failure).
Error WriteFull(int fd, std::string_view data, std::string_view path);

// A file open for reading and writing through the stream interfaces; its
// path names it in errors.
class File : public Reader, public Writer {
 public:
  File() = default;
  File(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // open(2) with O_CLOEXEC added; errors name the path.
  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0666);

  Result<size_t> Read(char* buf, size_t n) override;
  Error Write(std::string_view data) override;
  // Closes, reporting what close(2) says (a late write error on some file
  // systems); closing a closed file is fine.
  Error Close();
  Result<int64_t> Size() const;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// "not the file the scan saw": a link, a folder or other non-regular file, a
// file of another size or time, or an entry gone since the scan.
extern const Error ErrNotAsScanned;

// What a scan saw of a regular file.
struct ScannedFile {
  int64_t size = 0;
  int64_t mtime_ms = 0;  // modification time in Unix milliseconds
};

// Opens `rel` ("a/b/c", clean and relative) for reading below the open folder
// `dirfd`, one element at a time, never following a link at any level, so a
// folder or file swapped for a link since the scan is never read from outside
// the folder. O_NONBLOCK keeps a pipe put in a file's place from hanging the
// open. The opened file must be the regular file of the size and time the
// scan saw; otherwise, and when an element is gone or is a link, the error
// Is(ErrNotAsScanned). Other failures are "open <dir_path>/<rel>: ...". The
// returned file is named "<dir_path>/<rel>".
Result<File> OpenScannedFile(int dirfd, std::string_view dir_path, std::string_view rel,
                             const ScannedFile& seen);

}  // namespace base
