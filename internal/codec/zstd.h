// Zstandard streams.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace codec {

// The decoder's memory cap: frames that need a larger window are refused.
inline constexpr int kZstdMaxWindowLog = 28;  // 256 MiB

// Compresses everything written into `out`. Close ends the frame.
class ZstdWriter : public base::Writer {
 public:
  // workers = 0 compresses on the calling thread.
  ZstdWriter(base::Writer& out, int level, int workers = 0);
  ~ZstdWriter() override;
  base::Error Write(std::string_view data) override;
  base::Error Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decompresses a stream of one or more frames read from `in`.
class ZstdReader : public base::Reader {
 public:
  explicit ZstdReader(base::Reader& in, int max_window_log = kZstdMaxWindowLog);
  ~ZstdReader() override;
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

base::Result<std::string> ZstdCompress(std::string_view data, int level);
// Fails when the output would exceed `limit` bytes.
base::Result<std::string> ZstdDecompress(std::string_view data, size_t limit);

}  // namespace codec
