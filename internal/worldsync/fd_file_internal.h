// An owned file descriptor with the stream interfaces, for the transfers of
// saves and fetches.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace worldsync {

class fdFile : public base::Reader, public base::Writer {
 public:
  fdFile() = default;
  fdFile(fdFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  fdFile& operator=(fdFile&& o) noexcept;
  ~fdFile() override;

  // open(2) with O_CLOEXEC added; errors name the path.
  static base::Result<fdFile> Open(const std::string& path, int flags, mode_t mode = 0666);

  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Error Write(std::string_view data) override;
  // Closes, reporting what close(2) says (a late write error on some file
  // systems).
  base::Error Close();
  base::Result<int64_t> Size() const;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace worldsync
