#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace base {

Result<size_t> StringReader::Read(char* buf, size_t n) {
  n = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<size_t> ReadAppend(Reader& r, std::string& out, size_t n) {
  const size_t old = out.size();
  Result<size_t> got = size_t{0};
  out.resize_and_overwrite(old + n, [&](char* p, size_t) {
    got = r.Read(p + old, n);
    if (got && *got > n) got = n;  // a reader that overstates keeps no more than fits
    return old + (got ? *got : 0);
  });
  return got;
}

Result<std::string> ReadAll(Reader& r, size_t limit) {
  constexpr size_t kChunk = 64 * 1024;
  std::string out;
  for (;;) {
    // Ask for one byte past the limit so an over-long stream is seen without
    // reading all of it.
    size_t left = limit - out.size();
    size_t want = left >= kChunk ? kChunk : left + 1;
    Result<size_t> got = ReadAppend(r, out, want);
    if (!got) return Fail(got.error());
    if (*got == 0) return out;
    if (out.size() > limit) return Fail(Errorf("too long: more than %zu bytes", limit));
  }
}

Result<int64_t> Copy(Writer& w, Reader& r) {
  std::string buf(64 * 1024, '\0');
  int64_t total = 0;
  for (;;) {
    Result<size_t> got = r.Read(buf.data(), buf.size());
    if (!got) return Fail(got.error());
    if (*got == 0) return total;
    if (Error err = w.Write(std::string_view(buf.data(), *got)); !err.ok()) return Fail(err);
    total += static_cast<int64_t>(*got);
  }
}

}  // namespace base
