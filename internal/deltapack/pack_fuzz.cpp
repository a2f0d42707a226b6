// Fuzzes the pack decoder: it must never crash and never write more than the
// maximum it was given. Input layout: one mode byte, two bytes of base size,
// two bytes of maximum, then the pack. With an odd mode byte the rest is a
// raw body that is compressed here first, so that the fuzzer reaches the
// operation parser instead of stopping at the zstd frame check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/zstd.h"
#include "deltapack/pack.h"

namespace {

class CappedWriter : public base::Writer {
 public:
  explicit CappedWriter(int64_t max) : max_(max) {}
  base::Error Write(std::string_view data) override {
    n_ += static_cast<int64_t>(data.size());
    if (n_ > max_) std::abort();
    return {};
  }

 private:
  int64_t max_;
  int64_t n_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool raw_body = data[0] & 1;
  const size_t base_size = size_t{data[1]} | size_t{data[2]} << 8;
  const int64_t max = int64_t{data[3]} | int64_t{data[4]} << 8;
  std::string rest(reinterpret_cast<const char*>(data + 5), size - 5);

  std::string base(base_size, '\0');
  for (size_t i = 0; i < base_size; i++) base[i] = static_cast<char>(i * 31 + 7);

  std::string pack;
  if (raw_body) {
    auto frame = codec::ZstdCompress(rest, 1);
    if (!frame) return 0;
    pack = std::string(deltapack::kPackMagic) + *frame;
  } else {
    pack = std::move(rest);
  }

  deltapack::StringReaderAt at(base);
  base::StringReader in(std::move(pack));
  CappedWriter out(max);
  auto made = deltapack::DecodePack(out, at, static_cast<int64_t>(base.size()), in, max);
  if (made && *made > max) std::abort();
  return 0;
}
