// A Reader over bytes the caller keeps alive, for the one-shot helpers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/io.h"

namespace codec {

class ViewReader : public base::Reader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size());
    if (k > 0) std::memcpy(buf, data_.data(), k);
    data_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view data_;
};

}  // namespace codec
