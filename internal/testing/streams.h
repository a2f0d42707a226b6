// Streams for tests: readers that hand out their data in small pieces, fail
// or never end, and a writer that fails.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace testkit {

// Hands out its data at most `step` bytes a call; at the end, 0 (the end of
// the stream), or `fail` when one is given.
class TrickleReader : public base::Reader {
 public:
  TrickleReader(std::string data, size_t step, base::Error fail = {})
      : data_(std::move(data)), step_(step), fail_(std::move(fail)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    largest_ask_ = std::max(largest_ask_, n);
    if (pos_ == data_.size() && !fail_.ok()) return base::Fail(fail_);
    n = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // The bytes handed out so far, and the most room a caller offered at once.
  size_t pos() const { return pos_; }
  size_t largest_ask() const { return largest_ask_; }

 private:
  std::string data_;
  size_t step_;
  base::Error fail_;
  size_t pos_ = 0;
  size_t largest_ask_ = 0;
};

// Hands out `good` bytes of 'x', then fails with `err`.
class FailingReader : public base::Reader {
 public:
  explicit FailingReader(base::Error err, size_t good = 0) : err_(std::move(err)), left_(good) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0) return base::Fail(err_);
    n = std::min(n, left_);
    std::memset(buf, 'x', n);
    left_ -= n;
    return n;
  }

 private:
  base::Error err_;
  size_t left_;
};

// Never ends: up to 1 KiB of 'y' every 2 ms.
class EndlessReader : public base::Reader {
 public:
  base::Result<size_t> Read(char* buf, size_t n) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = std::min<size_t>(n, 1024);
    std::memset(buf, 'y', n);
    return n;
  }
};

// Fails every write with `err`.
class FailingWriter : public base::Writer {
 public:
  explicit FailingWriter(base::Error err) : err_(std::move(err)) {}
  base::Error Write(std::string_view) override { return err_; }

 private:
  base::Error err_;
};

}  // namespace testkit
