// The delta pack codec: block sums, file summaries and delta packs.
//
// A file is cut into 4096-byte blocks from offset 0 (the last may be
// shorter). A block's sum is its CRC-32C in the high 32 bits and its CRC-32
// in the low 32 bits. A delta pack rebuilds a file from an older version (the
// base) as copies of base ranges and literal bytes:
//
//   "GRVPACK1" | zstd( uvarint size | op* | 0 )
//   op: 1 uvarint offset uvarint length   copy from the base
//       2 uvarint length bytes            literal bytes
//
// The encoder matches on the base's block sums alone and never reads the
// base; a false match shows up as a wrong SHA-256 at the receiving side.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace deltapack {

inline constexpr size_t kBlockSize = 4096;
inline constexpr std::string_view kPackMagic = "GRVPACK1";

// Size, SHA-256 (lowercase hex) and block sums of one file.
struct Sum {
  int64_t Size = 0;
  std::string SHA256;
  std::vector<uint64_t> Blocks;
};

// Reads r to its end through a 1 MiB buffer, hashing and summing in one pass.
base::Result<Sum> SumReader(base::Reader& r);

// A byte source readable at any offset (the base of a pack).
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to n bytes at off; 0 means off is at or past the end.
  virtual base::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) = 0;
};

class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string_view data) : data_(data) {}
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override;

 private:
  std::string_view data_;
};

// pread on a descriptor the caller owns.
class FileReaderAt : public ReaderAt {
 public:
  explicit FileReaderAt(int fd) : fd_(fd) {}
  base::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override;

 private:
  int fd_;
};

// "worldsync: pack not smaller than the file": send the file whole instead.
extern const base::Error ErrNotSmaller;

// Writes to `out` a pack that makes `file` from the base whose block sums are
// given. `size` is the size the file should have; `limit` is the largest pack
// worth writing, magic included (0 or less: none). Returns the file's Sum.
base::Result<Sum> EncodePack(base::Writer& out, std::span<const uint64_t> base_sums,
                             base::Reader& file, int64_t size, int64_t limit);

// Applies the pack read from `pack` to `base` (base_size bytes), writing the
// file to `out`; never writes more than `max` bytes. Returns the bytes made.
// On failure what was written is the caller's to discard.
base::Result<int64_t> DecodePack(base::Writer& out, ReaderAt& base, int64_t base_size,
                                 base::Reader& pack, int64_t max);

}  // namespace deltapack
