#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "codec/hash.h"
#include "codec/varint.h"
#include "testing/temp_dir.h"
#include "worldsync/state_internal.h"

namespace worldsync {
namespace {

digest hashOfText(std::string_view hex) { return *digest::FromHex(hex); }

const std::string kHexA(64, 'a'), kHexB(64, 'b'), kHexC = std::string(63, '0') + "c";
const digest kA = hashOfText(kHexA), kB = hashOfText(kHexB), kC = hashOfText(kHexC);

state sample() {
  state s;
  s.World = "own-0a1b";
  s.Dir = "/home/p/saves/Island";
  s.Seq = 42;
  s.Saved = {{"level.dat", kA}, {"region/r.0.0.mca", kB}, {"region/r.0.1.mca", kB}};
  s.Files = {{"level.dat", {10, 1700000000123, kA}},
             {"region/r.0.0.mca", {8193, -5, kC}},
             {"region/r.0.1.mca", {0, 0, kB}}};
  s.Blocks = {{kA, {1, 0xffffffffffffffffull, 3}}, {kC, {4, 5, 6, 7}}};
  s.PackSent = kHexB;
  s.extra = {{"mods/x.jar", "/abs/x.jar"}};
  return s;
}

// The file format's pieces, for files written by hand.
void putStr(std::string& out, std::string_view s) {
  codec::AppendUvarint(out, s.size());
  out.append(s);
}

std::string withCrc(std::string body) {
  uint32_t crc = codec::Crc32c(0, body.data(), body.size());
  for (int i = 0; i < 4; i++) body.push_back(static_cast<char>(crc >> (8 * i)));
  return body;
}

TEST(StateTest, EncodingKeepsEveryStoredField) {
  state s = sample();
  auto back = decodeState(encodeState(s));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->sameStored(s));
  EXPECT_TRUE(back->extra.empty());

  state fresh;
  fresh.World = "w";
  back = decodeState(encodeState(fresh));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sameStored(fresh));
}

TEST(StateTest, DigestFollowsEveryStoredField) {
  const state s = sample();
  EXPECT_EQ(s.storedDigest(), decodeState(encodeState(s))->storedDigest());
  state no_extra = s;
  no_extra.extra.clear();
  EXPECT_EQ(no_extra.storedDigest(), s.storedDigest());

  const std::vector<std::function<void(state&)>> changes = {
      [](state& c) { c.World = "w2"; },
      [](state& c) { c.Dir += "x"; },
      [](state& c) { c.Seq++; },
      [](state& c) { c.Saved.begin()->second = kC; },
      [](state& c) { c.Files.begin()->second.Mtime++; },
      [](state& c) { c.Files.begin()->second.Size++; },
      [](state& c) { c.Blocks[kA].push_back(0); },
      [](state& c) { c.Blocks[kA].back() ^= 1; },
      [](state& c) { c.PackSent.clear(); },
      // Pieces that run together the same way must still differ.
      [](state& c) {
        c.World += c.Dir.substr(0, 1);
        c.Dir.erase(0, 1);
      },
  };
  for (size_t i = 0; i < changes.size(); i++) {
    state c = s;
    changes[i](c);
    EXPECT_NE(c.storedDigest(), s.storedDigest()) << "change " << i;
  }
}

TEST(StateTest, SaveAndLoadThroughTheStateFolder) {
  testkit::TempDir tmp;
  const std::string dir = tmp.Join("worlds");  // made by save
  state s = sample();
  ASSERT_TRUE(s.save(dir).ok());
  EXPECT_FALSE(base::Exists(statePath(dir, s.World) + ".tmp"));
  EXPECT_EQ(statePath(dir, s.World), dir + "/own-0a1b.state");
  auto info = base::Stat(statePath(dir, s.World));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0644u);

  state loaded = loadState(dir, s.World);
  EXPECT_TRUE(loaded.sameStored(s));
}

TEST(StateTest, SavePrunesBlockSumsNoHashNames) {
  testkit::TempDir tmp;
  state s;
  s.World = "w";
  s.Saved = {{"a", kA}};
  s.Files = {{"b", {9000, 1, kB}}};
  s.Blocks = {{kA, {1, 1, 1}}, {kB, {2, 2, 2}}, {kC, {3, 3, 3}}};
  ASSERT_TRUE(s.save(tmp.path()).ok());
  EXPECT_EQ(s.Blocks, (std::map<digest, std::vector<uint64_t>>{{kA, {1, 1, 1}}, {kB, {2, 2, 2}}}));
  EXPECT_EQ(loadState(tmp.path(), "w").Blocks, s.Blocks);
}

TEST(StateTest, MissingDamagedOrForeignStateReadsAsFresh) {
  testkit::TempDir tmp;
  state s = sample();
  ASSERT_TRUE(s.save(tmp.path()).ok());
  const std::string good = *base::ReadFile(statePath(tmp.path(), s.World));

  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  std::string other_version = good;
  other_version[8] = 2;

  // A body whose checksum is right but whose count cannot be: decoding must
  // refuse it without trying to allocate for it.
  std::string huge_count = "VLTSTATE\x01";
  huge_count += std::string(1, '\x01') + "w" + std::string(1, '\0') + std::string(1, '\0') +
                std::string(1, '\0');
  codec::AppendUvarint(huge_count, uint64_t{1} << 60);
  uint32_t crc = codec::Crc32c(0, huge_count.data(), huge_count.size());
  for (int i = 0; i < 4; i++) huge_count.push_back(static_cast<char>(crc >> (8 * i)));

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 7)},
      {"one bit flipped", flipped},
      {"other format version", other_version},
      {"another program's file", "{\"world\":\"own-0a1b\"}"},
      {"impossible count", huge_count},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::WriteFileAtomic(statePath(tmp.path(), s.World), c.bytes).ok());
    state got = loadState(tmp.path(), s.World);
    EXPECT_EQ(got.World, s.World) << c.name;
    EXPECT_EQ(got.Seq, 0) << c.name;
    EXPECT_TRUE(got.Saved.empty() && got.Files.empty() && got.Blocks.empty()) << c.name;
  }
  EXPECT_FALSE(decodeState(huge_count));

  // Another world's state copied under this id.
  ASSERT_TRUE(base::WriteFileAtomic(statePath(tmp.path(), "other"), good).ok());
  EXPECT_EQ(loadState(tmp.path(), "other").Seq, 0);
  EXPECT_EQ(loadState(tmp.path(), "other").World, "other");

  EXPECT_EQ(loadState(tmp.Join("nowhere"), "w").World, "w");
}

// Files written before hashes were held as bytes: the table in first-seen
// order, texts that are no SHA-256 as tag 1, sums of small contents.
TEST(StateTest, ReadsFilesOfTheEarlierWriter) {
  auto file = [](uint64_t second_saved_hash) {
    std::string b = "VLTSTATE\x01";
    putStr(b, "w");
    putStr(b, "/saves/w");
    codec::AppendUvarint(b, codec::Zigzag(7));
    putStr(b, "");
    // hashes: 0 = C, 1 = A, 2 = a text, 3 = B
    codec::AppendUvarint(b, 4);
    for (const digest& h : {kC, kA}) b += '\0' + std::string(h.raw());
    b += '\1';
    putStr(b, "not a hash");
    b += '\0' + std::string(kB.raw());
    // Saved: level.dat -> C, "region/r.0.0.mca" -> A or the text
    codec::AppendUvarint(b, 2);
    codec::AppendUvarint(b, 0);
    putStr(b, "level.dat");
    codec::AppendUvarint(b, 0);
    codec::AppendUvarint(b, 0);
    putStr(b, "region/r.0.0.mca");
    codec::AppendUvarint(b, second_saved_hash);
    // Files: a (text), level.dat (C), region/r.0.0.mca (A)
    codec::AppendUvarint(b, 3);
    for (auto [path, size, index] :
         {std::tuple{"a", 1, 2}, {"level.dat", 100, 0}, {"region/r.0.0.mca", 9000, 1}}) {
      codec::AppendUvarint(b, 0);
      putStr(b, path);
      codec::AppendUvarint(b, codec::Zigzag(size));
      codec::AppendUvarint(b, codec::Zigzag(5));
      codec::AppendUvarint(b, static_cast<uint64_t>(index));
    }
    // Blocks: C (one sum: small), A (three), the text (three), B (none)
    codec::AppendUvarint(b, 4);
    for (auto [index, sums] : {std::pair{0, 1}, {1, 3}, {2, 3}, {3, 0}}) {
      codec::AppendUvarint(b, static_cast<uint64_t>(index));
      codec::AppendUvarint(b, static_cast<uint64_t>(sums));
      for (int i = 0; i < sums; i++) b += std::string(7, '\0') + static_cast<char>(i + 1);
    }
    return withCrc(b);
  };

  auto got = decodeState(file(1));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->World, "w");
  EXPECT_EQ(got->Dir, "/saves/w");
  EXPECT_EQ(got->Seq, 7);
  EXPECT_EQ(got->Saved,
            (std::map<std::string, digest>{{"level.dat", kC}, {"region/r.0.0.mca", kA}}));
  // The entry naming a text vouches for no content: dropped, as are the
  // sums of small contents.
  EXPECT_EQ(got->Files, (std::map<std::string, cached>{{"level.dat", {100, 5, kC}},
                                                       {"region/r.0.0.mca", {9000, 5, kA}}}));
  const uint64_t one = uint64_t{1} << 56;
  EXPECT_EQ(got->Blocks, (std::map<digest, std::vector<uint64_t>>{{kA, {one, 2 * one, 3 * one}}}));
  // And what is written again reads back the same.
  auto again = decodeState(encodeState(*got));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->sameStored(*got));

  // A version's list naming a text: no version lists one.
  EXPECT_FALSE(decodeState(file(2)));
}

TEST(StateTest, SrcPrefersExtras) {
  state s = sample();
  EXPECT_EQ(s.src("/w", "mods/x.jar"), "/abs/x.jar");
  EXPECT_EQ(s.src("/w", "region/r.0.0.mca"), "/w/region/r.0.0.mca");
}

}  // namespace
}  // namespace worldsync
