// gzip streams (zlib).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace codec {

// Whether data starts with the gzip magic bytes 1f 8b.
bool IsGzip(std::string_view head);

class GzipReader : public base::Reader {
 public:
  explicit GzipReader(base::Reader& in);
  ~GzipReader() override;
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class GzipWriter : public base::Writer {
 public:
  explicit GzipWriter(base::Writer& out, int level = 6);
  ~GzipWriter() override;
  base::Error Write(std::string_view data) override;
  base::Error Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

base::Result<std::string> Gzip(std::string_view data, int level = 6);
// Fails when the output would exceed `limit` bytes.
base::Result<std::string> Gunzip(std::string_view data, size_t limit);

}  // namespace codec
