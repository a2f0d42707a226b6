#include "copies/frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/fd.h"

namespace copies {

namespace {

constexpr uint32_t kMagic = 0xFD2FB528;
constexpr uint32_t kMaxBlock = 128 << 10;

// Reads exactly n bytes at off; false on a short read or an error.
bool ReadAt(int fd, int64_t off, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool WholeZstdFrame(const std::string& path) {
  const base::UniqueFd file(base::OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return false;
  const int fd = file.get();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t size = st.st_size;

  // The frame header: magic number, descriptor, then the optional window
  // descriptor, dictionary id and content size.
  unsigned char head[5];
  if (!ReadAt(fd, 0, head, sizeof head)) return false;
  const uint32_t magic =
      head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
  if (magic != kMagic) return false;
  const unsigned desc = head[4];
  if (desc & 0x08) return false;  // the reserved bit
  const bool single_segment = desc & 0x20;
  const bool checksum = desc & 0x04;
  static constexpr int kDictBytes[] = {0, 1, 2, 4};
  static constexpr int kSizeBytes[] = {0, 2, 4, 8};
  const unsigned size_flag = desc >> 6;
  int64_t off = 5 + (single_segment ? 0 : 1) + kDictBytes[desc & 0x03] +
                (size_flag == 0 && single_segment ? 1 : kSizeBytes[size_flag]);

  // The blocks: a 3-byte header each, giving the last-block bit, the type
  // and the size of what follows.
  for (;;) {
    unsigned char b[3];
    if (!ReadAt(fd, off, b, sizeof b)) return false;
    const uint32_t header = b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16;
    const bool last = header & 1;
    const unsigned type = (header >> 1) & 3;
    const uint32_t block = header >> 3;
    off += 3;
    if (type == 3 || block > kMaxBlock) return false;
    off += type == 1 ? 1 : block;  // an RLE block holds one byte
    if (off > size) return false;
    if (last) break;
  }
  if (checksum) off += 4;
  return off == size;
}

}  // namespace copies
