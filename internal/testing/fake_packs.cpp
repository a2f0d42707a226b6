#include "testing/fake_packs.h"

#include <optional>
#include <string>

#include "base/io.h"
#include "deltapack/pack.h"

namespace testkit {

void UsePackCodec(FakeStore& store, PackCodecOptions opts) {
  store.SetPackApplier([](std::string_view base, std::string_view pack,
                          int64_t size) -> base::Result<std::string> {
    base::StringWriter out;
    deltapack::StringReaderAt at(base);
    base::StringReader in{std::string(pack)};
    ASSIGN_OR_RETURN(int64_t made,
                     deltapack::DecodePack(out, at, static_cast<int64_t>(base.size()), in, size));
    (void)made;
    return out.out;
  });
  store.SetPackMaker(
      [opts](std::string_view have, std::string_view want) -> std::optional<std::string> {
        base::StringReader old{std::string(have)};
        auto sums = deltapack::SumReader(old);
        if (!sums) return std::nullopt;
        base::StringReader file{std::string(want)};
        base::StringWriter out;
        const int64_t size = static_cast<int64_t>(want.size());
        if (!deltapack::EncodePack(out, sums->Blocks, file, size,
                                   opts.only_when_smaller ? size * 3 / 4 : 0)) {
          return std::nullopt;
        }
        return out.out;
      });
}

}  // namespace testkit
