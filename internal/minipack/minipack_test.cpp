#include "minipack/minipack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/file.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "testing/fake_modrinth.h"
#include "testing/temp_dir.h"

namespace minipack {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = base::ReadDir(dir)) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

Pack WorkedPack() {
  Pack p;
  p.Minecraft = "1.21.1";
  p.Loader = "fabric";
  p.LoaderVer = "0.16.5";
  File b, a;
  b.SHA512 = "b";
  a.SHA512 = "a";
  p.Files = {b, a};
  p.Kept = {{"config/x.toml", "c", 0}};
  return p;
}

TEST(Key, WorkedExamples) {
  EXPECT_EQ(WorkedPack().Key(), "2e859c9ae2c8");
  Pack plain;
  plain.Minecraft = "1.21.1";
  EXPECT_EQ(plain.Key(), "38b462329eb7");
}

TEST(Key, NamesContentsOnly) {
  Pack p = WorkedPack();
  std::swap(p.Files[0], p.Files[1]);
  p.Files[0].Title = "Other";
  p.Files[0].URL = "https://elsewhere/x.jar";
  p.Files[1].Why = "extra";
  p.Files[1].Client = "unsupported";  // every file counts, whatever its sides
  p.Left = {"Sodium: left out"};
  p.Title = "Renamed";
  EXPECT_EQ(p.Key(), "2e859c9ae2c8");
  p.LoaderVer = "0.16.6";
  EXPECT_NE(p.Key(), "2e859c9ae2c8");
}

TEST(Target, ByLoader) {
  struct Row {
    std::string loader, version, want;
  };
  const Row rows[] = {
      {"neoforge", "21.1.77", "neoforge::21.1.77"},
      {"forge", "1.20.1-47.2.0", "forge::1.20.1-47.2.0"},
      {"forge", "47.2.0", "forge::1.20.1-47.2.0"},
      {"", "", "mojang:1.20.1"},
      {"", "0.16", "mojang:1.20.1"},
      {"neoforge", "", "neoforge:1.20.1"},
      {"forge", "", "forge:1.20.1"},
      {"fabric", "", "fabric:1.20.1"},
      {"fabric", "0.16.5", "fabric:1.20.1:0.16.5"},
      {"quilt", "0.26", "quilt:1.20.1:0.26"},
  };
  for (const Row& row : rows) {
    Pack p;
    p.Minecraft = "1.20.1";
    p.Loader = row.loader;
    p.LoaderVer = row.version;
    EXPECT_EQ(p.Target(), row.want) << row.loader << " " << row.version;
  }
}

TEST(SafePath, Table) {
  for (const char* ok : {"mods/a.jar", "a", "config/x.toml", "a/b/c", "..a", "a..b/c"}) {
    EXPECT_TRUE(SafePath(ok)) << ok;
  }
  for (const char* bad : {"", "./a", "a//b", "a/", "a/../b", "../a", "..", ".", "/a", "a\\b", "c:x",
                          "a/./b", "a/.."}) {
    EXPECT_FALSE(SafePath(bad)) << bad;
  }
}

TEST(Parse, RefusesWhatIsNotAPack) {
  struct Row {
    std::string text, error;
  };
  const Row rows[] = {
      {"{", "json:"},
      {"[]", "json:"},
      {R"({"Minecraft":"1.21.1"})", "not a pack"},
      {R"({"Minecraft":"1.21.1","Files":[],"Kept":null})", "not a pack"},
      {R"({"Files":[{"Filename":"a.jar"}]})", "not a pack"},
      {R"({"Minecraft":"1","Files":[{"Filename":".hidden.jar"}]})",
       R"(a mod file with a strange name: ".hidden.jar")"},
      {R"({"Minecraft":"1","Files":[{"Filename":"a/b.jar"}]})", "a mod file with a strange name"},
      {R"({"Minecraft":"1","Files":[{"Filename":"a\\b.jar"}]})", "a mod file with a strange name"},
      {R"({"Minecraft":"1","Files":[{"Filename":"c:b.jar"}]})", "a mod file with a strange name"},
      {R"({"Minecraft":"1","Files":[{"Filename":""}]})", "a mod file with a strange name"},
      {R"({"Minecraft":"1","Kept":[{"Path":"mods/x.jar","SHA256":")" + std::string(63, 'a') +
           R"("}]})",
       R"(a kept file with a strange name: "mods/x.jar")"},
      {R"({"Minecraft":"1","Kept":[{"Path":"../x","SHA256":")" + std::string(64, 'a') + R"("}]})",
       "a kept file with a strange name"},
  };
  for (const Row& row : rows) {
    auto p = Parse(row.text);
    ASSERT_FALSE(p) << row.text;
    EXPECT_THAT(p.error().text(), HasSubstr(row.error)) << row.text;
  }
}

TEST(Parse, ReadsLeniently) {
  auto p = Parse(R"({"minecraft":"1.21.1","LOADER":"fabric","files":[{"filename":"a.jar",
      "sha512":"x","size":12,"extra":true}],"Unknown":{"a":1},"from":"prism"})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Minecraft, "1.21.1");
  EXPECT_EQ(p->Loader, "fabric");
  ASSERT_EQ(p->Files.size(), 1u);
  EXPECT_EQ(p->Files[0].Filename, "a.jar");
  EXPECT_EQ(p->Files[0].Size, 12);
  EXPECT_EQ(p->From, "prism");
}

Pack SamplePack() {
  Pack p;
  p.Mod = "sodium";
  p.Title = "A&B <x>";
  p.Minecraft = "1.21.1";
  p.Loader = "fabric";
  p.LoaderVer = "0.16.5";
  File f;
  f.Project = "AANobbMI";
  f.Slug = "sodium";
  f.Title = "Sodium";
  f.Version = "v1";
  f.Number = "0.6.0";
  f.Filename = "sodium.jar";
  f.URL = "https://cdn.example/x?a=1&b=2";
  f.SHA512 = "aa";
  f.SHA1 = "bb";
  f.Size = 5;
  f.Client = "required";
  f.Server = "unsupported";
  f.Why = "mod";
  p.Files = {f};
  return p;
}

TEST(Encode, GoldenText) {
  EXPECT_EQ(SamplePack().Encode(),
            R"({
  "Mod": "sodium",
  "Title": "A\u0026B \u003cx\u003e",
  "Minecraft": "1.21.1",
  "Loader": "fabric",
  "LoaderVer": "0.16.5",
  "Files": [
    {
      "Project": "AANobbMI",
      "Slug": "sodium",
      "Title": "Sodium",
      "Version": "v1",
      "Number": "0.6.0",
      "Filename": "sodium.jar",
      "URL": "https://cdn.example/x?a=1\u0026b=2",
      "SHA512": "aa",
      "SHA1": "bb",
      "Size": 5,
      "Client": "required",
      "Server": "unsupported",
      "Why": "mod"
    }
  ],
  "Left": null
})");
  Pack p = SamplePack();
  p.Files[0].SHA256 = "cc";
  p.Kept = {{"config/x.toml", std::string(64, 'd'), 3}};
  p.Left = {"Iris: doesn't fit"};
  p.From = "prism";
  std::string text = p.Encode();
  EXPECT_THAT(text, HasSubstr("\"SHA1\": \"bb\",\n      \"SHA256\": \"cc\",\n      \"Size\": 5"));
  EXPECT_THAT(text, HasSubstr("\"Left\": [\n    \"Iris: doesn't fit\"\n  ],\n  \"Kept\": [\n"));
  EXPECT_THAT(text, HasSubstr("\"Size\": 3\n    }\n  ],\n  \"From\": \"prism\"\n}"));
  EXPECT_NE(text.back(), '\n');
}

TEST(SaveLoad, RoundTripAndBounds) {
  testkit::TempDir dir;
  Pack p = SamplePack();
  p.Kept = {{"mods/own.jar", std::string(64, 'd'), 3}, {"mods/sub/x.jar", std::string(64, 'e'), 1}};
  ASSERT_TRUE(p.Save(dir.Join("pack.json")).ok());
  EXPECT_FALSE(base::Exists(dir.Join("pack.json.tmp")));
  EXPECT_EQ(base::Stat(dir.Join("pack.json"))->mode & 0777, 0644u);
  auto back = Load(dir.Join("pack.json"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  EXPECT_THAT(back->KeptMods(), ElementsAre("own.jar"));

  EXPECT_FALSE(Load(dir.Join("missing.json")));
  // More than 64 MiB is not read.
  int fd = ::open(dir.Join("big.json").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (64 << 20) + 1), 0);
  ::close(fd);
  EXPECT_FALSE(Load(dir.Join("big.json")));
}

TEST(Settings, FromTheBuiltInTable) {
  Pack p;
  File a, w;
  a.Slug = "sodium";
  w.Slug = "worldweaver";
  p.Files = {a, w};
  auto s = p.Settings();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Path, "config/wover/client.json");
  EXPECT_EQ(s[0].Body.size(), 91u);
  EXPECT_EQ(
      s[0].Body,
      R"({"internal":{"did_present_welcome_screen":true},"general":{"check_for_new_versions":false}})");
}

TEST(Files, CopyFileAndSHA256Of) {
  testkit::TempDir dir;
  dir.Put("a", std::string(200000, 'a'));
  dir.Put("b", "longer old content that goes");
  ASSERT_TRUE(CopyFile(dir.Join("a"), dir.Join("b")).ok());
  EXPECT_EQ(Read(dir.Join("b")), std::string(200000, 'a'));
  EXPECT_EQ(SHA256Of(dir.Join("b")).value_or(""), codec::Sha256Hex(std::string(200000, 'a')));
  EXPECT_FALSE(CopyFile(dir.Join("missing"), dir.Join("c")).ok());
  EXPECT_FALSE(base::Exists(dir.Join("c")));
  EXPECT_FALSE(SHA256Of(dir.Join("missing")));
}

// InstallFrom against a fake file server.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    EXPECT_TRUE(fake_.Start().ok());
    pack_.Minecraft = "1.21.1";
    pack_.Loader = "fabric";
    AddFile("Alpha", "a.jar", std::string(150000, 'a'));
    AddFile("Beta", "b.jar", std::string(1000, 'b'));
    opts_.UserAgent = "skerrow/0.1";
    opts_.Progress = [this](int64_t done, int64_t total) {
      std::lock_guard lock(mu_);
      progress_.emplace_back(done, total);
    };
  }
  ~InstallTest() override { fake_.ReleaseStalls(); }

  File& AddFile(const std::string& title, const std::string& name, const std::string& bytes) {
    File f;
    f.Title = title;
    f.Slug = base::ToLowerASCII(title);
    f.Filename = name;
    f.URL = fake_.AddFile(name, bytes);
    f.SHA512 = codec::Sha512Hex(bytes);
    f.SHA256 = codec::Sha256Hex(bytes);
    f.Size = static_cast<int64_t>(bytes.size());
    pack_.Files.push_back(f);
    bytes_[name] = bytes;
    return pack_.Files.back();
  }

  base::Error Install(const base::Context& ctx = base::Context::Background()) {
    return pack_.InstallFrom(ctx, dir_.path(), opts_);
  }
  std::string Mods(const std::string& name = "") { return dir_.Join("mods/" + name); }
  std::vector<std::pair<int64_t, int64_t>> progress() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  size_t Fetches(const std::string& name) { return fake_.Requests("GET", "/files/" + name).size(); }

  testkit::TempDir dir_;
  testkit::FakeModrinth fake_;
  Pack pack_;
  InstallOptions opts_;
  std::map<std::string, std::string> bytes_;
  std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(InstallTest, FetchesMissingFilesAndPrunes) {
  dir_.Put("mods/old.jar", "old");
  dir_.Put("mods/mine.jar", "keep me");
  dir_.Put("mods/folder/x", "x");
  opts_.Keep = [](const std::string& name) { return name == "mine.jar"; };
  ASSERT_TRUE(Install().ok());
  EXPECT_THAT(Names(Mods()), ElementsAre("a.jar", "b.jar", "folder", "mine.jar"));
  EXPECT_EQ(Read(Mods("a.jar")), bytes_["a.jar"]);
  auto reqs = fake_.Requests("GET", "/files/a.jar");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), "skerrow/0.1");
  auto p = progress();
  EXPECT_EQ(p.front(), std::make_pair(int64_t{0}, int64_t{151000}));
  EXPECT_EQ(p.back(), std::make_pair(int64_t{151000}, int64_t{151000}));

  // Everything present: no download, and pruning and settings all the same.
  progress_.clear();
  fake_.ClearRequests();
  dir_.Put("mods/stray.jar", "x");
  AddFile("WorldWeaver", "ww.jar", "w").Client = "unsupported";
  dir_.Put("mods/ww.jar", "w");
  ASSERT_TRUE(Install().ok());
  EXPECT_THAT(progress(), ElementsAre(std::make_pair(int64_t{0}, int64_t{0})));
  EXPECT_THAT(fake_.Requests(), IsEmpty());
  EXPECT_THAT(Names(Mods()), ElementsAre("a.jar", "b.jar", "folder", "mine.jar"));
  // The unsupported mod is not installed, yet its settings file is written.
  EXPECT_THAT(Read(dir_.Join("config/wover/client.json")), HasSubstr("did_present_welcome_screen"));

  // An existing settings file is never overwritten.
  dir_.Put("config/wover/client.json", "mine");
  ASSERT_TRUE(Install().ok());
  EXPECT_EQ(Read(dir_.Join("config/wover/client.json")), "mine");
}

TEST_F(InstallTest, LocalCopies) {
  for (bool good : {true, false}) {
    SCOPED_TRACE(good);
    testkit::TempDir game;
    fake_.ClearRequests();
    opts_.Local = [&](const File& f, const std::string& dest) {
      return base::WriteFileAtomic(dest, good ? bytes_[f.Filename] : "wrong").ok();
    };
    ASSERT_TRUE(pack_.InstallFrom(base::Context::Background(), game.path(), opts_).ok());
    EXPECT_EQ(Read(game.Join("mods/a.jar")), bytes_["a.jar"]);
    EXPECT_EQ(Fetches("a.jar"), good ? 0u : 1u);
    EXPECT_THAT(Names(game.Join("mods")), ElementsAre("a.jar", "b.jar"));
  }
}

TEST_F(InstallTest, WrongBytesThenAStoredCopy) {
  struct Row {
    std::string name;
    bool stored_works;
    std::string error;
  };
  for (const Row& row : {Row{"stored copy works", true, ""},
                         Row{"stored copy fails", false, "Alpha: the download didn't match"}}) {
    SCOPED_TRACE(row.name);
    testkit::TempDir game;
    game.Put("mods/old.jar", "old");
    fake_.ClearRequests();
    progress_.clear();
    fake_.WrongBytes("GET", "/files/a.jar", 3);
    int stored_calls = 0;
    opts_.Stored = [&](const File& f, const std::string& dest) {
      stored_calls++;
      EXPECT_EQ(dest, game.Join("mods/a.jar.part"));
      if (!row.stored_works) return base::Error::New("not stored");
      return base::WriteFileAtomic(dest, bytes_[f.Filename]);
    };
    base::Error err = pack_.InstallFrom(base::Context::Background(), game.path(), opts_);
    EXPECT_EQ(stored_calls, 1);
    EXPECT_EQ(Fetches("a.jar"), 3u);
    EXPECT_FALSE(base::Exists(game.Join("mods/a.jar.part")));
    if (row.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(Read(game.Join("mods/a.jar")), bytes_["a.jar"]);
      EXPECT_THAT(Names(game.Join("mods")), ElementsAre("a.jar", "b.jar"));
    } else {
      EXPECT_EQ(err.text(), row.error);
      // Nothing pruned after a failure, and the count went back.
      EXPECT_THAT(Names(game.Join("mods")), ElementsAre("b.jar", "old.jar"));
      EXPECT_EQ(progress().back().first, 1000);
    }
  }
}

TEST_F(InstallTest, FailuresOfOneFile) {
  struct Row {
    std::string name;
    std::function<void(File&)> change;
    std::string error;
    size_t requests;
  };
  const Row rows[] = {
      {"404", [&](File&) { fake_.FailNext("GET", "/files/a.jar", 404, "", 3); },
       "Alpha: 404 Not Found", 3},
      {"no checksum", [](File& f) { f.SHA512.clear(); }, "Alpha: no checksum to check it against",
       0},
      {"not hex", [](File& f) { f.SHA512 = std::string(128, 'z'); },
       "Alpha: no checksum to check it against", 0},
      {"plain http elsewhere", [](File& f) { f.URL = "http://example.invalid/a.jar"; },
       "Alpha: not a secure address", 0},
      {"no scheme", [](File& f) { f.URL = "file:///etc/passwd"; }, "Alpha: not a secure address",
       0},
      {"strange name", [](File& f) { f.Filename = "../a.jar"; },
       R"(Alpha: a mod file with a strange name: "../a.jar")", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir game;
    fake_.ClearRequests();
    Pack p = pack_;
    row.change(p.Files[0]);
    base::Error err = p.InstallFrom(base::Context::Background(), game.path(), opts_);
    EXPECT_EQ(err.text(), row.error);
    EXPECT_EQ(Fetches("a.jar"), row.requests);
    // The other file is in place all the same.
    EXPECT_EQ(Read(game.Join("mods/b.jar")), bytes_["b.jar"]);
    EXPECT_FALSE(base::Exists(game.Join("mods/a.jar")));
  }
}

TEST_F(InstallTest, CancelEndsAttemptsAfterTheCurrentOne) {
  fake_.Stall("GET", "/files/a.jar");
  base::Context ctx = base::Context::Background().WithCancel();
  base::Task cancel([&] {
    fake_.WaitForRequests(1, "GET", "/files/a.jar");
    ctx.Cancel();
  });
  base::Error err = Install(ctx);
  EXPECT_TRUE(err.Is(base::ErrCanceled)) << err.text();
  EXPECT_EQ(Fetches("a.jar"), 1u);
}

TEST_F(InstallTest, AStalledDownloadFailsItsAttempt) {
  opts_.StallTimeout = std::chrono::milliseconds(200);
  fake_.StallBody("GET", "/files/a.jar", 1);
  ASSERT_TRUE(Install().ok());
  EXPECT_EQ(Fetches("a.jar"), 2u);
  EXPECT_EQ(Read(Mods("a.jar")), bytes_["a.jar"]);
}

TEST(InstallKept, FetchesWhatIsMissing) {
  testkit::TempDir game;
  std::string x = "x file", y = "y file";
  Pack p;
  p.Minecraft = "1.21.1";
  p.Kept = {{"config/x.toml", codec::Sha256Hex(x), 6}, {"mods/y.jar", codec::Sha256Hex(y), 6}};
  game.Put("config/x.toml", x);
  std::vector<std::string> asked;
  auto fetch = [&](const Kept& k, const std::string& dest) {
    asked.push_back(k.Path);
    EXPECT_EQ(dest, game.Join(k.Path) + ".part");
    return base::WriteFileAtomic(dest, k.Path == "mods/y.jar" ? y : "?");
  };
  ASSERT_TRUE(p.InstallKept(game.path(), fetch).ok());
  EXPECT_THAT(asked, ElementsAre("mods/y.jar"));
  EXPECT_EQ(Read(game.Join("mods/y.jar")), y);

  // The wrong bytes, a failed fetch, a strange path.
  p.Kept = {{"config/z.toml", codec::Sha256Hex("z"), 1}};
  EXPECT_EQ(p.InstallKept(game.path(), fetch).text(),
            "config/z.toml: not the file the world was saved with");
  EXPECT_FALSE(base::Exists(game.Join("config/z.toml.part")));
  EXPECT_EQ(p.InstallKept(game.path(),
                          [](const Kept&, const std::string&) { return base::Error::New("gone"); })
                .text(),
            "config/z.toml: gone");
  p.Kept = {{"../z", codec::Sha256Hex("z"), 1}};
  EXPECT_EQ(p.InstallKept(game.path(), fetch).text(), R"(a kept file with a strange name: "../z")");
}

}  // namespace
}  // namespace minipack
