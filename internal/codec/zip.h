// ZIP archives, read with libzip: from a file or from memory, entries in
// archive order (repeated names kept), reads capped per entry and in total.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace codec {

struct ZipEntry {
  size_t index = 0;
  std::string name;   // as stored, "/" separated; a folder ends in "/"
  uint64_t size = 0;  // uncompressed, as the archive states it
  bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  static base::Result<ZipReader> OpenFile(const std::string& path);
  static base::Result<ZipReader> OpenMemory(std::string data);

  // Every entry, in archive order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The indexes of every entry named exactly `name`, in archive order.
  std::vector<size_t> Find(std::string_view name) const;

  // Caps the bytes that all reads together may return; reading past it fails.
  void SetTotalLimit(uint64_t limit);

  // Reads an entry whole; more than `limit` bytes is "too long" (nothing of
  // it is returned).
  base::Result<std::string> Read(size_t index, size_t limit);
  // Streams an entry; it fails once it gives more than `limit` bytes. Only
  // one stream of an archive may be used at a time, and none outlives it.
  base::Result<std::unique_ptr<base::Reader>> Open(size_t index, uint64_t limit);

  struct Impl;

 private:
  ZipReader();
  std::unique_ptr<Impl> impl_;
  std::vector<ZipEntry> entries_;
};

}  // namespace codec
