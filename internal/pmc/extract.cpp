#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "base/datafiles.h"
#include "base/file.h"
#include "codec/hash.h"
#include "pmc/pmc_internal.h"

namespace pmc {

namespace {

// The image's digest, worked out once per image: the build's image is
// checked at every start.
std::string ImageDigest(std::string_view image) {
  static std::mutex mu;
  static std::map<std::pair<const char*, size_t>, std::string> digests;
  std::lock_guard lock(mu);
  std::string& d = digests[{image.data(), image.size()}];
  if (d.empty()) d = codec::Sha256Hex(image);
  return d;
}

// Whether the file holds exactly the image.
bool Holds(const std::string& path, std::string_view image) {
  auto info = base::Stat(path);
  if (!info || !info->is_regular() || static_cast<size_t>(info->size) != image.size()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  codec::Hasher h(codec::HashKind::kSha256);
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf.get(), 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      if (n < 0) return false;
      break;
    }
    h.Update(buf.get(), static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  return total == image.size() && h.FinishHex() == ImageDigest(image);
}

}  // namespace

base::Result<std::string> Extract(const std::string& dir, std::string_view image) {
  std::string path = base::JoinPath(dir, base::BaseName(base::datafiles::kDriver));
  if (image.empty()) return base::Fail(ErrNoDriver);
  if (Holds(path, image)) return path;
  RETURN_IF_ERROR(base::MakeDirs(dir));
  RETURN_IF_ERROR(base::WriteFileAtomic(path, image, 0755));
  return path;
}

}  // namespace pmc
