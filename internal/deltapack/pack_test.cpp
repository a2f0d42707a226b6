#include "deltapack/pack.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/hash.h"
#include "codec/varint.h"
#include "deltapack/pack_internal.h"
#include "testing/streams.h"

namespace deltapack {
namespace {

// Bodies and packs are assembled here by hand and compressed with libzstd
// directly, so that a fault shared by our encoder and decoder cannot hide
// behind a round trip.
std::string uv(uint64_t v) {
  std::string s;
  codec::AppendUvarint(s, v);
  return s;
}

struct Body {
  std::string bytes;
  explicit Body(uint64_t size) : bytes(uv(size)) {}
  Body& copy(uint64_t off, uint64_t len) {
    bytes += '\x01' + uv(off) + uv(len);
    return *this;
  }
  Body& literal(std::string_view data) {
    bytes += '\x02' + uv(data.size());
    bytes += data;
    return *this;
  }
  Body& end() {
    bytes += '\0';
    return *this;
  }
};

std::string zstdFrame(std::string_view body) {
  std::string out(ZSTD_compressBound(body.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string pack(std::string_view body) { return std::string(kPackMagic) + zstdFrame(body); }

std::string unzstd(std::string_view frame) {
  unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  std::string out;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR) {
    out.resize(size);
    size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(n);
    return out;
  }
  ZSTD_DStream* d = ZSTD_createDStream();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  char buf[1 << 16];
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf, sizeof buf, 0};
    size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) {
      ADD_FAILURE() << ZSTD_getErrorName(r);
      break;
    }
    out.append(buf, o.pos);
  }
  ZSTD_freeDStream(d);
  return out;
}

// Distinct pseudo-random blocks: block i of seed s.
std::string block(int i, int seed = 0, size_t n = kBlockSize) {
  std::mt19937_64 rng(static_cast<uint64_t>(i) * 7919 + static_cast<uint64_t>(seed) * 104729 + 1);
  std::string b(n, '\0');
  for (auto& c : b) c = static_cast<char>(rng());
  return b;
}

std::vector<uint64_t> sumsOf(std::string_view data) {
  std::vector<uint64_t> s;
  for (size_t off = 0; off < data.size(); off += kBlockSize)
    s.push_back(blockSum(data.substr(off, kBlockSize)));
  return s;
}

// Fails the test when more than `max` bytes arrive.
class CappedWriter : public base::Writer {
 public:
  explicit CappedWriter(int64_t max) : max_(max) {}
  base::Error Write(std::string_view data) override {
    out.append(data);
    EXPECT_LE(static_cast<int64_t>(out.size()), max_) << "decoder wrote past its maximum";
    return {};
  }
  std::string out;

 private:
  int64_t max_;
};

base::Result<std::string> encodeBody(const std::string& base, const std::string& file) {
  base::StringWriter out;
  base::StringReader in(file);
  auto sums = sumsOf(base);
  RETURN_IF_ERROR(EncodePack(out, sums, in, static_cast<int64_t>(file.size()), 0));
  EXPECT_EQ(out.out.substr(0, 8), kPackMagic);
  return unzstd(std::string_view(out.out).substr(8));
}

TEST(BlockSumTest, CheckVector) {
  EXPECT_EQ(blockSum("123456789"), 0xe3069283cbf43926ull);
  EXPECT_EQ(blockSum(""), 0ull);
}

TEST(SumReaderTest, MatchesBlockByBlockAndCopesWithShortReads) {
  std::string data = block(1) + block(2) + block(3) + block(4, 0, 100);
  for (size_t step : {size_t{1} << 20, size_t{4095}, size_t{7}}) {
    testkit::TrickleReader r(data, step);
    auto sum = SumReader(r);
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(sum->Size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(sum->SHA256, codec::Sha256Hex(data));
    EXPECT_EQ(sum->Blocks, sumsOf(data)) << "step " << step;
  }
}

TEST(SumReaderTest, EmptyAndLargerThanItsBuffer) {
  base::StringReader empty("");
  auto sum = SumReader(empty);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Size, 0);
  EXPECT_EQ(sum->SHA256, codec::Sha256Hex(""));
  EXPECT_TRUE(sum->Blocks.empty());

  std::string big((3 << 20) + 5, 'x');
  base::StringReader r(big);
  sum = SumReader(r);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Blocks.size(), (big.size() + kBlockSize - 1) / kBlockSize);
  EXPECT_EQ(sum->SHA256, codec::Sha256Hex(big));
}

TEST(SumReaderTest, ReadErrorIsReturned) {
  testkit::FailingReader r(base::Error::New("disk on fire"));
  auto sum = SumReader(r);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().text(), "disk on fire");
}

TEST(EncodePackTest, BodiesAreExactlyTheExpectedOperations) {
  const std::string b0 = block(0), b1 = block(1), b2 = block(2), x = block(9, 1);
  const std::string short_tail = block(5, 0, 1000);
  std::string lit256;
  for (int i = 0; i < 256; i++) lit256 += block(i, 2);
  const std::string extra = block(300, 2);

  struct Case {
    const char* name;
    std::string base, file, body;
  } cases[] = {
      {"empty file", b0, "", Body(0).end().bytes},
      {"equal to the base", b0 + b1 + b2, b0 + b1 + b2,
       Body(3 * kBlockSize).copy(0, 3 * kBlockSize).end().bytes},
      {"duplicate base blocks copy from the lowest", x + b1 + b1, b1,
       Body(kBlockSize).copy(kBlockSize, kBlockSize).end().bytes},
      {"blocks 2 then 0 are two copies", b0 + b1 + b2, b2 + b0,
       Body(2 * kBlockSize).copy(2 * kBlockSize, kBlockSize).copy(0, kBlockSize).end().bytes},
      {"a repeated block does not merge with itself", b0 + b1, b0 + b0,
       Body(2 * kBlockSize).copy(0, kBlockSize).copy(0, kBlockSize).end().bytes},
      {"literal between copies", b0 + b1 + b2, b0 + x + b2,
       Body(3 * kBlockSize)
           .copy(0, kBlockSize)
           .literal(x)
           .copy(2 * kBlockSize, kBlockSize)
           .end()
           .bytes},
      {"short last block matching the base's", b0 + short_tail, b0 + short_tail,
       Body(kBlockSize + 1000).copy(0, kBlockSize + 1000).end().bytes},
      {"short last block without a match", b0 + b1, b0 + block(5, 0, 999),
       Body(kBlockSize + 999).copy(0, kBlockSize).literal(block(5, 0, 999)).end().bytes},
      {"256 unmatched blocks make one 1 MiB literal, the 257th a new one", b0, lit256 + extra,
       Body(lit256.size() + extra.size()).literal(lit256).literal(extra).end().bytes},
  };
  for (const auto& c : cases) {
    auto body = encodeBody(c.base, c.file);
    ASSERT_TRUE(body) << c.name << ": " << body.error().text();
    EXPECT_TRUE(*body == c.body) << c.name;
  }
}

TEST(EncodePackTest, ReturnsTheFilesSum) {
  std::string file = block(1) + block(2) + "tail";
  base::StringWriter out;
  base::StringReader in(file);
  auto sum = EncodePack(out, {}, in, static_cast<int64_t>(file.size()), 0);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Size, static_cast<int64_t>(file.size()));
  EXPECT_EQ(sum->SHA256, codec::Sha256Hex(file));
  EXPECT_EQ(sum->Blocks, sumsOf(file));
}

TEST(EncodePackTest, LimitCountsTheWholePack) {
  std::string file;
  for (int i = 0; i < 8; i++) file += block(i, 3);
  auto run = [&](int64_t limit) {
    base::StringWriter out;
    base::StringReader in(file);
    auto sum = EncodePack(out, {}, in, static_cast<int64_t>(file.size()), limit);
    return std::make_pair(sum ? base::Error() : sum.error(), out.out);
  };
  auto [err, full] = run(0);
  ASSERT_TRUE(err.ok());
  const int64_t len = static_cast<int64_t>(full.size());

  auto [at, at_out] = run(len);
  EXPECT_TRUE(at.ok()) << at.text();
  EXPECT_EQ(at_out, full);
  EXPECT_TRUE(run(len - 1).first.Is(ErrNotSmaller));
  EXPECT_TRUE(run(4).first.Is(ErrNotSmaller));  // smaller than the magic
  EXPECT_TRUE(run(-1).first.ok());              // no limit
}

TEST(EncodePackTest, LimitStopsEarlyOnALargeFile) {
  std::string file;
  for (int i = 0; i < 2048; i++) file += block(i, 4);  // 8 MiB, incompressible
  testkit::TrickleReader in(file, 1 << 20);
  base::StringWriter out;
  auto sum = EncodePack(out, {}, in, static_cast<int64_t>(file.size()), 1 << 20);
  ASSERT_FALSE(sum);
  EXPECT_TRUE(sum.error().Is(ErrNotSmaller));
  EXPECT_LE(out.out.size(), size_t{1} << 20);
}

TEST(EncodePackTest, FileThatChangedSizeWhileRead) {
  std::string file = block(1) + "abc";
  struct Case {
    int64_t expected;
    std::string want;
  } cases[] = {
      {static_cast<int64_t>(file.size()) + 1,
       "worldsync: file changed while reading (4099 bytes, expected 4100)"},
      {static_cast<int64_t>(file.size()) - 1,
       "worldsync: file changed while reading (4099 bytes, expected 4098)"},
  };
  for (const auto& c : cases) {
    base::StringWriter out;
    base::StringReader in(file);
    auto sum = EncodePack(out, {}, in, c.expected, 0);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error().text(), c.want);
  }
}

TEST(EncodePackTest, ReadAndWriteErrorsAreReturned) {
  base::StringWriter out;
  testkit::FailingReader bad_in(base::Error::New("disk on fire"));
  auto sum = EncodePack(out, {}, bad_in, 10, 0);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().text(), "disk on fire");

  testkit::FailingWriter bad_out(base::Error::New("pipe burst"));
  base::StringReader in(block(1));
  sum = EncodePack(bad_out, {}, in, kBlockSize, 0);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().text(), "pipe burst");
}

struct DecodeCase {
  const char* name;
  std::string pack;
  std::string base;
  int64_t max;
  std::string want;      // output on success
  std::string want_err;  // error text, empty for success
};

void runDecode(const DecodeCase& c) {
  StringReaderAt base(c.base);
  base::StringReader in(c.pack);
  CappedWriter out(c.max);
  auto n = DecodePack(out, base, static_cast<int64_t>(c.base.size()), in, c.max);
  if (c.want_err.empty()) {
    ASSERT_TRUE(n) << c.name << ": " << n.error().text();
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size())) << c.name;
    EXPECT_TRUE(out.out == c.want) << c.name;
  } else {
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().text(), c.want_err) << c.name;
  }
}

TEST(DecodePackTest, GoodPacks) {
  const std::string base = "0123456789abcdef";
  std::string big_literal = block(1) + block(2, 0, 300000);
  DecodeCase cases[] = {
      {"empty", pack(Body(0).end().bytes), base, 0, "", ""},
      {"empty against no base", pack(Body(0).end().bytes), "", 100, "", ""},
      {"copies at any offset and literals",
       pack(Body(9).copy(3, 4).literal("xy").copy(15, 1).copy(0, 2).end().bytes), base, 9,
       "3456xyf01", ""},
      {"copy ending exactly at the base's end", pack(Body(6).copy(10, 6).end().bytes), base, 100,
       "abcdef", ""},
      {"size exactly max", pack(Body(3).literal("abc").end().bytes), base, 3, "abc", ""},
      {"literal longer than the copy buffer",
       pack(Body(big_literal.size()).literal(big_literal).end().bytes), base, 1 << 20, big_literal,
       ""},
      {"bytes after the end are not read",
       pack(Body(2).literal("ok").end().bytes + "\x03garbage") + "not zstd at all", base, 2, "ok",
       ""},
  };
  for (const auto& c : cases) runDecode(c);
}

TEST(DecodePackTest, EveryRefusal) {
  const std::string base = "0123456789abcdef";  // 16 bytes
  const uint64_t huge = ~uint64_t{0};
  DecodeCase cases[] = {
      {"short", "GRVPAC", base, 10, "", "not a pack"},
      {"empty", "", base, 10, "", "not a pack"},
      {"other magic", "GRVPACK2" + zstdFrame(Body(0).end().bytes), base, 10, "", "not a pack"},
      {"no stream", std::string(kPackMagic), base, 10, "",
       "pack header: zstd: unexpected end of stream"},
      {"no size", pack(""), base, 10, "", "pack header: unexpected EOF"},
      {"size varint of 11 bytes", pack(std::string(10, '\x80') + '\x01'), base, 10, "",
       "pack header: varint longer than 64 bits"},
      {"size varint past 64 bits", pack(std::string(9, '\xff') + '\x02'), base, 10, "",
       "pack header: varint longer than 64 bits"},
      {"size max + 1", pack(Body(11).literal("x").end().bytes), base, 10, "",
       "pack makes 11 bytes, more than 10"},
      {"size past 1 TiB", pack(Body((uint64_t{1} << 40) + 1).end().bytes), base, INT64_MAX, "",
       "pack makes 1099511627777 bytes, more than 9223372036854775807"},
      {"copy one past the base", pack(Body(7).copy(10, 7).end().bytes), base, 100, "",
       "copy 10+7 outside the base (16 bytes)"},
      {"copy past the size", pack(Body(4).copy(0, 5).end().bytes), base, 100, "",
       "copy 0+5 outside the base (16 bytes)"},
      {"copy whose end overflows", pack(Body(4).copy(huge, 2).end().bytes), base, 100, "",
       "copy 18446744073709551615+2 outside the base (16 bytes)"},
      {"copy whose length overflows", pack(Body(4).copy(2, huge).end().bytes), base, 100, "",
       "copy 2+18446744073709551615 outside the base (16 bytes)"},
      {"copy without length", pack(Body(4).bytes + '\x01' + uv(3)), base, 100, "", "bad copy"},
      {"copy with an overlong offset", pack(Body(4).bytes + '\x01' + std::string(11, '\x80')), base,
       100, "", "bad copy"},
      {"literal past the size", pack(Body(2).literal("abc").end().bytes), base, 100, "",
       "bad literal"},
      {"literal whose length overflows", pack(Body(2).literal("a").bytes + '\x02' + uv(huge)), base,
       100, "", "bad literal"},
      {"literal cut short", pack(Body(5).bytes + '\x02' + uv(5) + "ab"), base, 100, "",
       "pack ops: unexpected EOF"},
      {"unknown op", pack(Body(1).bytes + '\x03'), base, 100, "", "unknown pack op 3"},
      {"end too early", pack(Body(5).literal("abc").end().bytes), base, 100, "",
       "pack made 3 bytes, said 5"},
      {"no end", pack(Body(3).literal("abc").bytes), base, 100, "", "pack ops: unexpected EOF"},
      {"negative max", pack(Body(0).end().bytes), base, -1, "", "pack makes 0 bytes, more than -1"},
  };
  for (const auto& c : cases) runDecode(c);
}

TEST(DecodePackTest, RefusesAFrameNeedingMoreThan256MiB) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 29);
  std::string body = Body(1).literal("a").end().bytes;
  std::string frame(ZSTD_compressBound(body.size()) + 64, '\0');
  ZSTD_outBuffer o{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  // Streaming without a known size keeps the large window in the header.
  ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue)));
  ZSTD_inBuffer none{nullptr, 0, 0};
  ASSERT_EQ(ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  frame.resize(o.pos);

  StringReaderAt base("");
  base::StringReader r(std::string(kPackMagic) + frame);
  base::StringWriter out;
  auto n = DecodePack(out, base, 0, r, 10);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text().rfind("pack header: zstd: ", 0), 0u) << n.error().text();
}

TEST(DecodePackTest, BaseAndOutputErrorsArePassedOn) {
  class FailingBase : public ReaderAt {
   public:
    base::Result<size_t> ReadAt(char*, size_t, int64_t) override {
      return base::Fail(base::Error::New("base gone"));
    }
  } failing_base;
  std::string p = pack(Body(4).copy(0, 4).end().bytes);
  base::StringReader r1(p);
  base::StringWriter out;
  auto n = DecodePack(out, failing_base, 16, r1, 100);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "base gone");

  // A base that is shorter than it was said to be.
  StringReaderAt shrunk("01");
  base::StringReader r2(p);
  n = DecodePack(out, shrunk, 16, r2, 100);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "copy 0+4: the base ended at 2");

  StringReaderAt base("0123");
  testkit::FailingWriter bad_out(base::Error::New("pipe burst"));
  base::StringReader r3(p);
  n = DecodePack(bad_out, base, 4, r3, 100);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "pipe burst");
}

TEST(PackRoundTripTest, EditsOfAFileRebuildFromTheBase) {
  std::string base;
  for (int i = 0; i < 40; i++) base += block(i, 5);
  base += block(40, 5, 123);

  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"unchanged", base},
      {"two blocks rewritten", base.substr(0, 5 * kBlockSize) + block(1, 6) +
                                   base.substr(6 * kBlockSize, 20 * kBlockSize) + block(2, 6) +
                                   base.substr(27 * kBlockSize)},
      {"appended", base + block(7, 6, 5000)},
      {"truncated mid-block", base.substr(0, 17 * kBlockSize + 10)},
      {"shifted by one byte", "!" + base},
      {"reordered",
       base.substr(20 * kBlockSize, 20 * kBlockSize) + base.substr(0, 20 * kBlockSize)},
  };
  for (const auto& c : cases) {
    base::StringWriter packed;
    base::StringReader in(c.file);
    auto sums = sumsOf(base);
    auto sum = EncodePack(packed, sums, in, static_cast<int64_t>(c.file.size()), 0);
    ASSERT_TRUE(sum) << c.name;
    EXPECT_EQ(sum->SHA256, codec::Sha256Hex(c.file)) << c.name;

    StringReaderAt at(base);
    base::StringReader p(packed.out);
    CappedWriter out(static_cast<int64_t>(c.file.size()));
    auto n = DecodePack(out, at, static_cast<int64_t>(base.size()), p,
                        static_cast<int64_t>(c.file.size()));
    ASSERT_TRUE(n) << c.name << ": " << n.error().text();
    EXPECT_TRUE(out.out == c.file) << c.name;
  }
}

}  // namespace
}  // namespace deltapack
