// The one-shot forms of the stream codecs: whole input in, whole output out.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace codec {

// A Reader over bytes the caller keeps alive.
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

// Runs data through a fresh stream writer W(out, level) and closes it.
template <class W>
base::Result<std::string> EncodeWhole(std::string_view data, int level) {
  base::StringWriter out;
  W w(out, level);
  if (base::Error err = w.Write(data); !err.ok()) return base::Fail(err);
  if (base::Error err = w.Close(); !err.ok()) return base::Fail(err);
  return std::move(out.out);
}

// Reads data through a fresh stream reader R(in) to its end; more than
// limit bytes of output is "<name>: output is more than <limit> bytes".
template <class R>
base::Result<std::string> DecodeWhole(std::string_view data, size_t limit, const char* name) {
  ViewReader in(data);
  R r(in);
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ASSIGN_OR_RETURN(auto got, r.Read(buf, sizeof buf));
    if (got == 0) return out;
    if (got > limit - out.size()) {
      return base::Fail(base::Errorf("%s: output is more than %zu bytes", name, limit));
    }
    out.append(buf, got);
  }
}

}  // namespace codec
