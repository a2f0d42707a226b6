#include "codec/hash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace codec {
namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Hash, KnownDigests) {
  struct Case {
    HashKind kind;
    std::string (*one_shot)(std::string_view);
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {HashKind::kSha1, Sha1Hex, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashKind::kSha1, Sha1Hex, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::kSha256, Sha256Hex, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashKind::kSha256, Sha256Hex, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashKind::kSha512, Sha512Hex, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {HashKind::kSha512, Sha512Hex, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(c.one_shot(c.input), c.hex);
    Hasher h(c.kind);
    h.Update(c.input);
    std::string raw = h.Finish();
    EXPECT_EQ(raw.size() * 2, c.hex.size());
    EXPECT_EQ(Hex(raw), c.hex);
  }
  auto raw = Sha256("abc");
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())),
            Sha256Hex("abc"));
}

TEST(Hash, StreamingInPiecesEqualsOneShotAndRestartsAfterFinish) {
  std::string data = RandomBytes(20000, 1);
  Hasher h(HashKind::kSha256);
  for (int pass = 0; pass < 2; ++pass) {
    size_t pos = 0;
    for (size_t step = 0; pos < data.size(); ++step) {
      size_t k = std::min(data.size() - pos, step % 97);
      h.Update(data.data() + pos, k);
      pos += k;
    }
    EXPECT_EQ(h.FinishHex(), Sha256Hex(data)) << "pass " << pass;
  }
  Hasher moved = std::move(h);
  moved.Update("abc");
  EXPECT_EQ(moved.FinishHex(), Sha256Hex("abc"));
}

TEST(Hash, Hex) {
  EXPECT_EQ(Hex(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(Hex(""), "");
  struct Case {
    std::string s;
    size_t n;
    bool want;
  };
  const Case cases[] = {
      {"0123456789abcdef", 16, true},
      {"", 0, true},
      {"abc", 4, false},
      {"ABCD", 4, false},
      {"abcg", 4, false},
      {"ab d", 4, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLowerHex(c.s, c.n), c.want) << c.s;
}

TEST(Crc, StandardVectors) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(0, check.data(), check.size()), 0xcbf43926u);
  EXPECT_EQ(Crc32c(0, check.data(), check.size()), 0xe3069283u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc32c(0, nullptr, 0), 0u);

  // iSCSI test patterns.
  std::string zeros(32, '\0'), ones(32, '\xff'), ascending(32, '\0');
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<char>(i);
  EXPECT_EQ(Crc32c(0, zeros.data(), 32), 0x8a9136aau);
  EXPECT_EQ(Crc32c(0, ones.data(), 32), 0x62a8ab43u);
  EXPECT_EQ(Crc32c(0, ascending.data(), 32), 0x46dd794eu);
}

TEST(Crc, ContinuesAcrossPieces) {
  std::string data = RandomBytes(50000, 2);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{3072}, size_t{25001}, data.size()}) {
    uint32_t c = Crc32c(Crc32c(0, data.data(), cut), data.data() + cut, data.size() - cut);
    EXPECT_EQ(c, Crc32c(0, data.data(), data.size())) << cut;
    uint32_t z = Crc32(Crc32(0, data.data(), cut), data.data() + cut, data.size() - cut);
    EXPECT_EQ(z, Crc32(0, data.data(), data.size())) << cut;
  }
}

// CRC-32 comes from another library than zlib: it must be zlib's exactly,
// at every length (the folding kernels switch at 16, 64 and 256 bytes) and
// start, and continued from any value.
TEST(Crc, Crc32IsZlibs) {
  std::string data = RandomBytes((1 << 20) + 77, 4);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 512, 513, 4095, 4096, 4097, 65537, 1 << 20}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t start : {0, 1, 3, 7, 8, 13}) {
      const auto* p = reinterpret_cast<const Bytef*>(data.data() + start);
      for (uint32_t from : {0u, 0xcbf43926u, 0xffffffffu}) {
        ASSERT_EQ(Crc32(from, p, n), static_cast<uint32_t>(crc32_z(from, p, n)))
            << "length " << n << " start " << start << " from " << from;
      }
    }
  }
}

// CRC-32C against the bit-at-a-time definition, at every short length and
// start (the library's kernels switch on both) and a few long ones.
TEST(Crc, Crc32cMatchesTheDefinition) {
  auto reference = [](uint32_t crc, const char* p, size_t n) {
    uint32_t c = ~crc;
    for (size_t i = 0; i < n; ++i) {
      c ^= static_cast<uint8_t>(p[i]);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82f63b78u : c >> 1;
    }
    return ~c;
  };
  std::string data = RandomBytes(70000, 3);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 3072, 3073, 4096, 4097, 69992}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t start = 0; start < 8; ++start) {
      const char* p = data.data() + start;
      ASSERT_EQ(Crc32c(0x12345678, p, n), reference(0x12345678, p, n))
          << "length " << n << " start " << start;
    }
  }
}

}  // namespace
}  // namespace codec
