// Byte streams: the small Reader and Writer interfaces that files, HTTP
// bodies and codecs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Error Write(std::string_view data) = 0;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// Reads the stream to its end; more than `limit` bytes is the error
// "too long: more than <limit> bytes".
Result<std::string> ReadAll(Reader& r, size_t limit);

// Reads once, up to n bytes, onto the end of out (which is not zero-filled
// first); returns the bytes added.
Result<size_t> ReadAppend(Reader& r, std::string& out, size_t n);

// Copies r into w until the end of r; returns the bytes copied.
Result<int64_t> Copy(Writer& w, Reader& r);

}  // namespace base
