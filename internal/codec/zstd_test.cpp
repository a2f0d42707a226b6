#include "codec/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "testing/streams.h"

namespace codec {
namespace {

// Text-like data that compresses but not to nothing.
std::string SampleData(size_t n) {
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(rng() % 1000) + " of the sample\n";
  s.resize(n);
  return s;
}

base::Result<std::string> ReadWhole(base::Reader& r, size_t buf_size) {
  std::string out, buf(buf_size, '\0');
  for (;;) {
    ASSIGN_OR_RETURN(auto got, r.Read(buf.data(), buf.size()));
    if (got == 0) return out;
    out.append(buf.data(), got);
  }
}

std::string Compress(std::string_view data) {
  auto c = ZstdCompress(data, 3);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return c.value_or("");
}

TEST(Zstd, RoundTripInSmallPieces) {
  const std::string data = SampleData(300000);
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    base::StringWriter sink;
    ZstdWriter w(sink, 3, workers);
    for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step % 17 + 1) {
      ASSERT_TRUE(w.Write(std::string_view(data).substr(pos, step)).ok());
    }
    ASSERT_TRUE(w.Close().ok());
    EXPECT_LT(sink.out.size(), data.size() / 2);
    EXPECT_EQ(w.Write("more").text(), "zstd: write after close");

    testkit::TrickleReader in(sink.out, 5);
    ZstdReader r(in);
    auto got = ReadWhole(r, 777);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, data);
  }
}

TEST(Zstd, EmptyContentIsOneFrame) {
  std::string frame = Compress("");
  EXPECT_FALSE(frame.empty());
  auto got = ZstdDecompress(frame, 0);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "");
}

TEST(Zstd, ConcatenatedFramesReadWhole) {
  std::string stream = Compress("hello, ") + Compress("") + Compress(SampleData(70000));
  auto got = ZstdDecompress(stream, 1 << 20);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "hello, " + SampleData(70000));

  testkit::TrickleReader in(stream, 3);
  ZstdReader r(in);
  auto streamed = ReadWhole(r, 100);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().text();
  EXPECT_EQ(*streamed, *got);
}

TEST(Zstd, TruncatedStreamIsAnError) {
  const std::string frame = Compress(SampleData(100000));
  for (size_t keep : {size_t{0}, size_t{1}, size_t{5}, frame.size() / 2, frame.size() - 1}) {
    SCOPED_TRACE(keep);
    testkit::TrickleReader in(frame.substr(0, keep), 1000);
    ZstdReader r(in);
    auto got = ReadWhole(r, 4096);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "zstd: unexpected end of stream");
    // The failure sticks.
    char c;
    EXPECT_FALSE(r.Read(&c, 1).has_value());
  }
}

TEST(Zstd, CorruptOrTrailingBytesAreErrors) {
  std::string frame = Compress(SampleData(5000));
  auto trailing = ZstdDecompress(frame + "junk", 1 << 20);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().text().starts_with("zstd: ")) << trailing.error().text();

  std::string flipped = frame;
  flipped[flipped.size() / 2] ^= 0x55;
  auto corrupt = ZstdDecompress(flipped, 1 << 20);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_TRUE(corrupt.error().text().starts_with("zstd: ")) << corrupt.error().text();
}

TEST(Zstd, WindowLargerThanCapIsRefused) {
  // A streamed frame (size unknown up front) keeps the window it was made with.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 29);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  std::string data = SampleData(10000), frame(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue)));
  ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  frame.resize(out.pos);

  auto got = ZstdDecompress(frame, 1 << 20);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("zstd: ")) << got.error().text();
  EXPECT_NE(got.error().text().find("memory"), std::string::npos) << got.error().text();
}

TEST(Zstd, DecompressLimit) {
  std::string frame = Compress(SampleData(1000));
  EXPECT_TRUE(ZstdDecompress(frame, 1000).has_value());
  auto over = ZstdDecompress(frame, 999);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "zstd: output is more than 999 bytes");
}

TEST(Zstd, StreamErrorsPassThrough) {
  testkit::FailingReader bad_in(base::Error::New("disk gone"));
  ZstdReader r(bad_in);
  char buf[16];
  auto got = r.Read(buf, sizeof buf);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "disk gone");

  testkit::FailingWriter bad_out(base::Error::New("disk full"));
  ZstdWriter w(bad_out, 1);
  base::Error err = w.Write(SampleData(1 << 20));
  if (err.ok()) err = w.Close();
  EXPECT_EQ(err.text(), "disk full");
}

}  // namespace
}  // namespace codec
