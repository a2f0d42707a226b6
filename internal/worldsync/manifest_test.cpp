#include "worldsync/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "worldsync/manifest_internal.h"

namespace worldsync {
namespace {

const std::string kHash(64, 'a');

File file(std::string path, int64_t size = 1, std::string sha = kHash) {
  return File{std::move(path), size, std::move(sha), 5};
}

TEST(CheckPathTest, Rule) {
  struct Case {
    std::string path;
    bool good;
  } cases[] = {
      {"level.dat", true},
      {"region/r.0.0.mca", true},
      {".hidden", true},
      {"a..b/c", true},
      {".../a/.b/..c", true},
      {std::string(1024, 'x'), true},
      {std::string(1025, 'x'), false},
      {"", false},
      {".", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"./a", false},
      {"a/", false},
      {"a/./b", false},
      {"a/../b", false},
      {"a/..", false},
      {"a/.", false},
      {"..", false},
      {"../x", false},
      {"c:x", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    base::Error err = CheckPath(c.path);
    EXPECT_EQ(err.ok(), c.good) << base::Quote(c.path);
    if (!c.good) {
      EXPECT_EQ(err.text(), "bad path " + base::Quote(c.path));
    }
  }
}

TEST(ValidSHATest, OnlySixtyFourLowercaseHexDigits) {
  EXPECT_TRUE(ValidSHA(std::string(32, '0') + std::string(32, 'f')));
  EXPECT_FALSE(ValidSHA(std::string(63, 'a')));
  EXPECT_FALSE(ValidSHA(std::string(65, 'a')));
  EXPECT_FALSE(ValidSHA(std::string(63, 'a') + "A"));
  EXPECT_FALSE(ValidSHA(std::string(63, 'a') + "g"));
}

TEST(ManifestCheckTest, FirstFaultWins) {
  struct Case {
    const char* name;
    Manifest m;
    std::string want;
  } cases[] = {
      {"good, unsorted",
       {{file("region/r.0.0.mca"), file("level.dat"), file("a.txt")}, {"region", "data"}},
       ""},
      {"empty file and empty folder", {{file("level.dat", 0)}, {"empty"}}, ""},
      {"folder listed twice", {{file("level.dat")}, {"data", "data"}}, "\"data\" listed twice"},
      {"file listed twice",
       {{file("level.dat"), file("level.dat")}, {}},
       "\"level.dat\" listed twice"},
      {"file also a folder",
       {{file("level.dat"), file("data")}, {"data"}},
       "\"data\" listed twice"},
      {"bad folder path", {{file("level.dat")}, {"../up"}}, "bad path \"../up\""},
      {"bad file path", {{file("level.dat"), file("a//b")}, {"a"}}, "bad path \"a//b\""},
      {"negative size", {{file("level.dat", -1)}, {}}, "\"level.dat\": bad size or hash"},
      {"bad hash", {{file("level.dat", 1, "ABC")}, {}}, "\"level.dat\": bad size or hash"},
      {"folder not listed",
       {{file("level.dat"), file("region/r.0.0.mca")}, {}},
       "\"region/r.0.0.mca\": its folder isn't listed"},
      {"only the deeper folder listed", {{file("level.dat"), file("a/b/c")}, {"a/b"}}, ""},
      {"level.dat only in a sub-folder",
       {{file("sub/level.dat")}, {"sub"}},
       "no level.dat: not a Minecraft world"},
      {"no files", {{}, {}}, "no level.dat: not a Minecraft world"},
  };
  for (auto& c : cases) EXPECT_EQ(c.m.Check().text(), c.want) << c.name;
}

TEST(ManifestCheckTest, SortsInByteOrder) {
  Manifest m{{file("level.dat"), file("a/b"), file("a-b"), file("B")}, {"a", "A"}};
  ASSERT_TRUE(m.Check().ok());
  std::vector<std::string> paths;
  for (const auto& f : m.Files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a-b", "a/b", "level.dat"}));
  EXPECT_EQ(m.Dirs, (std::vector<std::string>{"A", "a"}));
  EXPECT_EQ(m.Size(), 4);
  EXPECT_TRUE(containsDir(m.Dirs, "a"));
  EXPECT_FALSE(containsDir(m.Dirs, "b"));
}

TEST(ManifestJsonTest, RoundTripAndLenientNames) {
  Manifest m{{File{"level.dat", 12, kHash, 1700000000123}}, {"data"}};
  base::Json j = ManifestToJson(m);
  EXPECT_EQ(base::DumpJson(j, base::JsonStyle::kCompact),
            "{\"files\":[{\"path\":\"level.dat\",\"size\":12,\"sha256\":\"" + kHash +
                "\",\"mtime\":1700000000123}],\"dirs\":[\"data\"]}");
  auto back = ManifestFromJson(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  EXPECT_FALSE(ManifestToJson(Manifest{{}, {}}).contains("dirs"));

  auto lenient = ManifestFromJson(*base::ParseJson(
      R"({"Files":[{"PATH":"level.dat","Size":3,"SHA256":"x","mtime":9,"other":1}],"extra":true})"));
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->Files.size(), 1u);
  EXPECT_EQ(lenient->Files[0], (File{"level.dat", 3, "x", 9}));
}

TEST(ManifestJsonTest, TextIsTheTreeWritten) {
  Manifest plain{{File{"level.dat", 12, kHash, 1700000000123}, File{"region/r.0.0.mca", 0, "", -1}},
                 {"data", "region"}};
  EXPECT_EQ(ManifestText(plain), base::DumpJson(ManifestToJson(plain), base::JsonStyle::kCompact));
  EXPECT_EQ(ManifestText(Manifest{}), "{\"files\":[]}");

  // Names that need escapes read back as the same value (the bytes may
  // differ: escapes are a choice of the writer).
  Manifest odd{{File{"a \"quoted\" \\ name\t<&>", 1, kHash, 2}, File{"caf\xc3\xa9", 3, kHash, 4},
                File{"bad\xff\xfe", 5, kHash, 6}},
               {"\x01control"}};
  auto parsed = base::ParseJson(ManifestText(odd));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *base::ParseJson(base::DumpJson(ManifestToJson(odd))));
}

TEST(ManifestJsonTest, WrongTypesAreRefused) {
  for (const char* text : {R"([])", R"({"files":{}})", R"({"files":[1]})",
                           R"({"files":[{"size":"3"}]})", R"({"files":[{"size":1.5}]})",
                           R"({"files":[{"mtime":18446744073709551615}]})", R"({"dirs":[1]})"}) {
    auto j = base::ParseJson(text);
    ASSERT_TRUE(j) << text;
    EXPECT_FALSE(ManifestFromJson(*j)) << text;
  }
}

}  // namespace
}  // namespace worldsync
