#include "codec/gzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "testing/streams.h"

namespace codec {
namespace {

std::string SampleData(size_t n) {
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < n) s += "entry " + std::to_string(rng() % 5000) + ";";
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
  auto c = Gzip(data);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return c.value_or("");
}

TEST(Gzip, IsGzip) {
  EXPECT_TRUE(IsGzip("\x1f\x8b"));
  EXPECT_TRUE(IsGzip(Compress("x")));
  EXPECT_FALSE(IsGzip("\x1f"));
  EXPECT_FALSE(IsGzip(""));
  EXPECT_FALSE(IsGzip("\x8b\x1f"));
}

TEST(Gzip, RoundTripInSmallPieces) {
  const std::string data = SampleData(200000);
  base::StringWriter sink;
  GzipWriter w(sink, 9);
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step % 13 + 1) {
    ASSERT_TRUE(w.Write(std::string_view(data).substr(pos, step)).ok());
  }
  ASSERT_TRUE(w.Close().ok());
  EXPECT_EQ(w.Write("more").text(), "gzip: write after close");
  ASSERT_TRUE(IsGzip(sink.out));
  EXPECT_LT(sink.out.size(), data.size() / 2);

  testkit::TrickleReader in(sink.out, 7);
  GzipReader r(in);
  auto got = ReadWhole(r, 333);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, data);
}

TEST(Gzip, ConcatenatedMembersReadWhole) {
  std::string stream = Compress("first ") + Compress("") + Compress(SampleData(90000));
  auto got = Gunzip(stream, 1 << 20);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "first " + SampleData(90000));
}

TEST(Gzip, TruncatedOrCorruptInputIsAnError) {
  const std::string member = Compress(SampleData(50000));
  for (size_t keep : {size_t{0}, size_t{1}, size_t{10}, member.size() / 2, member.size() - 1}) {
    testkit::TrickleReader in(member.substr(0, keep), 100);
    GzipReader r(in);
    auto got = ReadWhole(r, 1024);
    ASSERT_FALSE(got.has_value()) << keep;
    EXPECT_EQ(got.error().text(), "gzip: unexpected end of stream") << keep;
  }

  std::string bad_crc = member;
  bad_crc[bad_crc.size() - 6] ^= 1;  // inside the CRC-32 of the trailer
  auto crc = Gunzip(bad_crc, 1 << 20);
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error().text(), "gzip: incorrect data check");

  auto trailing = Gunzip(member + "trailing", 1 << 20);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().text().starts_with("gzip: ")) << trailing.error().text();

  auto plain = Gunzip("not gzip at all", 1 << 20);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().text().starts_with("gzip: ")) << plain.error().text();
}

TEST(Gzip, GunzipLimit) {
  std::string member = Compress(SampleData(4096));
  EXPECT_TRUE(Gunzip(member, 4096).has_value());
  auto over = Gunzip(member, 4095);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "gzip: output is more than 4095 bytes");
}

TEST(Gzip, BadLevelIsAnError) {
  auto got = Gzip("x", 42);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "gzip: bad compression level 42");
}

}  // namespace
}  // namespace codec
