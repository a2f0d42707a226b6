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
  auto got = codec::HashFileHex(path, codec::HashKind::kSha256);
  return got && *got == ImageDigest(image);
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
