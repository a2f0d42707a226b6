#include "pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "base/datafiles.h"
#include "base/file.h"
#include "codec/hash.h"
#include "ourmod/fabricjar.h"
#include "ourmod/neoforgejar.h"
#include "testing/fake_clock.h"
#include "testing/fake_modrinth.h"
#include "testing/mrpack_builder.h"
#include "testing/temp_dir.h"

namespace pack {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

constexpr char kProjectId[] = "fo1";

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = base::ReadDir(dir)) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

// Every progress report, in order.
class ProgressLog {
 public:
  Progress fn() {
    return [this](int64_t done, int64_t total) {
      std::lock_guard lock(mu_);
      calls_.emplace_back(done, total);
    };
  }
  std::vector<std::pair<int64_t, int64_t>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WentBack() {
    auto c = calls();
    for (size_t i = 1; i < c.size(); i++) {
      if (c[i].first < c[i - 1].first) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> calls_;
};

class PackTest : public ::testing::Test {
 protected:
  PackTest() {
    EXPECT_TRUE(fake_.Start().ok());
    fake_.AddProject({{"id", kProjectId}, {"slug", "fabulously-optimized"}, {"title", "FO"}});
    in_.Data = dir_.Join("data");
    in_.GameDir = dir_.Join("game");
    in_.HTTP = &web::Client::Shared();
    in_.API = fake_.api();
    in_.ModBase = fake_.mod_base();
    in_.Log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
    // The waits between tries pass at once.
    clock_mover_ = base::Task([this] {
      while (!stop_) {
        if (clock_.Pending() > 0) clock_.Advance(1s);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~PackTest() override {
    stop_ = true;
    fake_.ReleaseStalls();
  }

  // A release in the fake, newer than those added before.
  void AddRelease(const std::string& id, const std::string& number, const std::string& mrpack,
                  const std::string& type = "release") {
    fake_.AddVersion({{"id", id},
                      {"project_id", kProjectId},
                      {"version_number", number},
                      {"version_type", type},
                      {"loaders", {"fabric"}},
                      {"game_versions", {"26.2"}},
                      {"files", {fake_.FileRecord(id + ".mrpack", mrpack)}}});
  }

  // A pack with mods a and b, a config file and overrides.
  testkit::MrpackBuilder Standard(const std::string& number, const std::string& mc = "26.2") {
    testkit::MrpackBuilder b(number, mc, "0.17.2");
    b.AddFile("mods/a.jar", mod_a_, {fake_.AddFile("a.jar", mod_a_)}, "required");
    b.AddFile("mods/b.jar", mod_b_, {fake_.AddFile("b.jar", mod_b_)});
    b.AddFile("config/c.txt", "c=1", {fake_.AddFile("c.txt", "c=1")}, "optional");
    b.Override("options.txt", "fov:70");
    b.ClientOverride("options.txt", "fov:90");
    b.Override("config/o.txt", "o");
    return b;
  }

  Ensured Ensure(const Progress& p = nullptr) { return in_.Ensure(ctx_, p); }

  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  size_t Fetches(const std::string& name) { return fake_.Requests("GET", "/files/" + name).size(); }
  std::string PackPath(std::string_view rel) {
    return base::JoinPath(base::JoinPath(in_.Data, base::datafiles::kPack), rel);
  }

  testkit::TempDir dir_;
  testkit::FakeModrinth fake_;
  testkit::FakeClock clock_;
  base::Context ctx_ = base::Context::Background().WithClock(clock_);
  Installer in_;
  std::string mod_a_ = Bytes(200000, 1);
  std::string mod_b_ = Bytes(3000, 2);
  std::mutex mu_;
  std::vector<std::string> log_;
  std::atomic<bool> stop_{false};
  base::Task clock_mover_;
};

TEST_F(PackTest, FreshEnsureInstallsThePack) {
  auto b = Standard("1.0");
  b.AddFile("mods/sub/d.jar", "d", {fake_.AddFile("d.jar", "d")});
  b.AddFile("mods/CrashAssistant-1.2.jar", "x", {fake_.AddFile("ca.jar", "x")});
  b.AddFile("mods/server.jar", "s", {fake_.AddFile("s.jar", "s")}, "unsupported");
  b.AddFile("mods\\win.jar", "w", {fake_.AddFile("w.jar", "w")});
  AddRelease("v1", "1.0", b.Build());

  ProgressLog progress;
  auto [state, err] = Ensure(progress.fn());
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(state, (State{"1.0", "v1", "26.2", "0.17.2", "1.0"}));
  EXPECT_EQ(state.Target(), "fabric:26.2:0.17.2");
  EXPECT_EQ(in_.Installed(), state);
  EXPECT_EQ(Read(PackPath("state.json")),
            "{\n  \"version\": \"1.0\",\n  \"versionId\": \"v1\",\n  \"minecraft\": \"26.2\",\n"
            "  \"loader\": \"0.17.2\",\n  \"overrides\": \"1.0\"\n}");

  EXPECT_THAT(Names(in_.ModsDir()), ElementsAre("a.jar", "b.jar", "quillet-1.0.0.jar", "win.jar"));
  EXPECT_EQ(Read(in_.ModsDir() + "/a.jar"), mod_a_);
  EXPECT_EQ(Read(in_.ModsDir() + "/quillet-1.0.0.jar"), ourmod::FabricJar());
  EXPECT_TRUE(in_.HasOurMod());
  EXPECT_EQ(Read(in_.GameDir + "/config/c.txt"), "c=1");
  EXPECT_EQ(Read(in_.GameDir + "/mods/sub/d.jar"), "d");
  EXPECT_EQ(Read(in_.GameDir + "/options.txt"), "fov:90");  // the later entry wins
  EXPECT_EQ(Read(in_.GameDir + "/config/o.txt"), "o");
  EXPECT_TRUE(base::Exists(PackPath("versions/v1.mrpack")));
  EXPECT_EQ(Fetches("ca.jar"), 0u);
  EXPECT_EQ(Fetches("s.jar"), 0u);

  // The whole list was asked for with the pack's own User-Agent.
  auto lists = fake_.Requests("GET", "/v2/project/fabulously-optimized/version");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Param("loaders"), R"(["fabric"])");
  EXPECT_EQ(lists[0].Param("include_changelog"), "false");
  EXPECT_EQ(lists[0].Header("User-Agent"), "skerrow/0.1");

  int64_t total = static_cast<int64_t>(mod_a_.size() + mod_b_.size() + 3 + 1 + 1);
  auto calls = progress.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), std::make_pair(int64_t{0}, total));
  EXPECT_EQ(calls.back().first, total);
  EXPECT_THAT(log(), ::testing::Contains("pack: fetching v1.mrpack"));
  EXPECT_THAT(log(), ::testing::Contains("pack: 1.0 for Minecraft 26.2, 5 files to fetch (" +
                                         std::to_string(total) + " bytes)"));
}

TEST_F(PackTest, SecondEnsureFetchesNothingAndLeavesOverridesAlone) {
  AddRelease("v1", "1.0", Standard("1.0").Build());
  ASSERT_TRUE(Ensure().error.ok());
  // A player's own change to a copied override stays: overrides go once per release.
  ASSERT_TRUE(base::WriteFileAtomic(in_.GameDir + "/options.txt", "mine").ok());
  auto o_before = base::Stat(in_.GameDir + "/config/o.txt");
  // A stray mod and a left-out one are pruned.
  ASSERT_TRUE(base::WriteFileAtomic(in_.ModsDir() + "/stray.jar", "x").ok());
  ASSERT_TRUE(base::WriteFileAtomic(in_.ModsDir() + "/CrashAssistant-2.jar", "x").ok());
  fake_.ClearRequests();

  ProgressLog progress;
  auto [state, err] = Ensure(progress.fn());
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(state.Version, "1.0");
  EXPECT_THAT(fake_.Requests("GET", "/files/.*"), IsEmpty());
  EXPECT_THAT(progress.calls(), ElementsAre(std::make_pair(int64_t{0}, int64_t{0})));
  EXPECT_EQ(Read(in_.GameDir + "/options.txt"), "mine");
  EXPECT_EQ(base::Stat(in_.GameDir + "/config/o.txt")->mtime_ns, o_before->mtime_ns);
  EXPECT_THAT(Names(in_.ModsDir()), ElementsAre("a.jar", "b.jar", "quillet-1.0.0.jar"));
}

TEST_F(PackTest, UpdateThenMarkBadGoesBackAndPrunes) {
  AddRelease("v1", "1.0", Standard("1.0").Build());
  ASSERT_TRUE(Ensure().error.ok());
  auto o_before = base::Stat(in_.GameDir + "/config/o.txt");

  testkit::MrpackBuilder b2("2.0", "26.2", "0.17.3");
  b2.AddFile("mods/a.jar", mod_a_, {fake_.FileUrl("a.jar")});
  b2.AddFile("mods/c.jar", "cc", {fake_.AddFile("c.jar", "cc")});
  b2.Override("config/o.txt", "o");
  b2.Override("options.txt", "fov:100");
  AddRelease("v2", "2.0", b2.Build());
  fake_.ClearRequests();
  auto [state, err] = Ensure();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(state, (State{"2.0", "v2", "26.2", "0.17.3", "2.0"}));
  EXPECT_THAT(Names(in_.ModsDir()), ElementsAre("a.jar", "c.jar", "quillet-1.0.0.jar"));
  EXPECT_EQ(Fetches("a.jar"), 0u);
  EXPECT_EQ(Read(in_.GameDir + "/options.txt"), "fov:100");
  // An override identical to what the game folder has is not rewritten.
  EXPECT_EQ(base::Stat(in_.GameDir + "/config/o.txt")->mtime_ns, o_before->mtime_ns);

  ASSERT_TRUE(in_.MarkBad("v2").ok());
  ASSERT_TRUE(in_.MarkBad("v2").ok());
  EXPECT_EQ(Read(PackPath("bad.json")), R"(["v2"])");
  auto [back, err2] = Ensure();
  ASSERT_TRUE(err2.ok()) << err2.text();
  EXPECT_EQ(back, (State{"1.0", "v1", "26.2", "0.17.2", "1.0"}));
  EXPECT_THAT(Names(in_.ModsDir()), ElementsAre("a.jar", "b.jar", "quillet-1.0.0.jar"));
  EXPECT_EQ(Read(in_.GameDir + "/options.txt"), "fov:90");
  EXPECT_EQ(Fetches("v1.mrpack"), 0u);  // the archive was kept

  ASSERT_TRUE(in_.MarkBad("v1").ok());
  EXPECT_EQ(Read(PackPath("bad.json")), R"(["v1","v2"])");
}

TEST_F(PackTest, ChoosesTheNewestGoodRelease) {
  struct Version {
    std::string id, type;
  };
  struct Row {
    std::string name;
    std::vector<Version> versions;  // oldest first
    std::vector<std::string> bad;
    std::string want;  // id, or the error
  };
  const Row rows[] = {
      {"newest release", {{"r1", "release"}, {"r2", "release"}}, {}, "r2"},
      {"beta and alpha passed over",
       {{"r1", "release"}, {"b1", "beta"}, {"a1", "alpha"}},
       {},
       "r1"},
      {"newest release bad", {{"r1", "release"}, {"r2", "release"}}, {"r2"}, "r1"},
      {"every release bad", {{"r1", "release"}, {"b1", "beta"}}, {"r1"}, "no release of the pack"},
      {"no versions", {}, {}, "no release of the pack"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir data;
    testkit::FakeModrinth fake;
    ASSERT_TRUE(fake.Start().ok());
    fake.AddProject({{"id", kProjectId}, {"slug", "fabulously-optimized"}});
    for (const auto& v : row.versions) {
      testkit::MrpackBuilder b(v.id, "26.2", "0.17.2");
      fake.AddVersion({{"id", v.id},
                       {"project_id", kProjectId},
                       {"version_number", v.id},
                       {"version_type", v.type},
                       {"loaders", {"fabric"}},
                       {"files", {fake.FileRecord(v.id + ".mrpack", b.Build())}}});
    }
    Installer in;
    in.Data = data.Join("data");
    in.GameDir = data.Join("game");
    in.API = fake.api();
    for (auto it = row.bad.rbegin(); it != row.bad.rend(); ++it) ASSERT_TRUE(in.MarkBad(*it).ok());
    auto [state, err] = in.Ensure(base::Context::Background());
    if (row.want.size() <= 2) {
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(state.VersionID, row.want);
    } else {
      EXPECT_EQ(err.text(), row.want);
      EXPECT_FALSE(state.valid());
    }
  }
}

TEST_F(PackTest, ChoosesThePackFileOfARelease) {
  std::string first = Standard("first").Build();
  std::string second = Standard("second").Build();
  struct Row {
    bool first_primary, second_primary;
    std::string want;
  };
  for (const Row& row : {Row{false, true, "second"}, Row{false, false, "first"},
                         Row{true, false, "first"}, Row{true, true, "second"}}) {
    SCOPED_TRACE(row.want + std::to_string(row.first_primary) + std::to_string(row.second_primary));
    testkit::TempDir data;
    testkit::FakeModrinth fake;
    ASSERT_TRUE(fake.Start().ok());
    fake.AddProject({{"id", kProjectId}, {"slug", "fabulously-optimized"}});
    fake.AddFile("a.jar", mod_a_);
    fake.AddVersion({{"id", "v"},
                     {"project_id", kProjectId},
                     {"version_number", "n"},
                     {"version_type", "release"},
                     {"loaders", {"fabric"}},
                     {"files",
                      {fake.FileRecord("readme.txt", "hi", true),
                       fake.FileRecord("1.mrpack", first, row.first_primary),
                       fake.FileRecord("2.mrpack", second, row.second_primary)}}});
    Installer in;
    in.Data = data.Join("data");
    in.GameDir = data.Join("game");
    in.API = fake.api();
    auto [state, err] = in.Ensure(base::Context::Background());
    EXPECT_EQ(fake.Requests("GET", "/files/.\\.mrpack").size(), 1u);
    EXPECT_EQ(
        fake.Requests("GET", "/files/" + std::string(row.want == "first" ? "1" : "2") + ".mrpack")
            .size(),
        1u);
  }

  // A release without one fails.
  fake_.AddVersion({{"id", "v"},
                    {"project_id", kProjectId},
                    {"version_type", "release"},
                    {"loaders", {"fabric"}},
                    {"files", {fake_.FileRecord("x.zip", "zip")}}});
  EXPECT_EQ(Ensure().error.text(), "the pack release has no pack file");
}

TEST_F(PackTest, DownloadFaults) {
  struct Row {
    std::string name;
    std::function<void(testkit::FakeModrinth&)> script;
    std::string error;  // empty: succeeds
    bool went_back;
  };
  const Row rows[] = {
      {"404 three times at the first address, then the second",
       [](auto& f) { f.FailNext("GET", "/files/a.jar", 404, "", 3); }, "", false},
      {"wrong bytes once", [](auto& f) { f.WrongBytes("GET", "/files/a.jar"); }, "", true},
      {"cut once", [](auto& f) { f.Cut("GET", "/files/a.jar"); }, "", true},
      {"failing everywhere", [](auto& f) { f.FailNext("GET", "/files/(a|a2).jar", 500, "", 6); },
       "/files/a2.jar: 500 Internal Server Error", false},
      {"wrong bytes everywhere", [](auto& f) { f.WrongBytes("GET", "/files/(a|a2).jar", 6); },
       "a.jar: the download doesn't match its checksum", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir data;
    in_.Data = data.Join("data");
    in_.GameDir = data.Join("game");
    fake_.ClearRequests();
    testkit::MrpackBuilder b(row.name, "26.2", "0.17.2");
    b.AddFile("mods/a.jar", mod_a_,
              {fake_.AddFile("a.jar", mod_a_), fake_.AddFile("a2.jar", mod_a_)});
    b.AddFile("mods/b.jar", mod_b_, {fake_.AddFile("b.jar", mod_b_)});
    std::string id = "v" + std::to_string(&row - rows);
    AddRelease(id, row.name, b.Build());
    row.script(fake_);

    ProgressLog progress;
    auto [state, err] = Ensure(progress.fn());
    EXPECT_EQ(progress.WentBack(), row.went_back);
    if (row.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(Read(in_.ModsDir() + "/a.jar"), mod_a_);
      EXPECT_EQ(progress.calls().back().first, static_cast<int64_t>(mod_a_.size() + mod_b_.size()));
      if (&row == rows) {
        EXPECT_EQ(Fetches("a.jar"), 3u);
        EXPECT_EQ(Fetches("a2.jar"), 1u);
      }
    } else {
      EXPECT_THAT(err.text(), HasSubstr(row.error));
      EXPECT_FALSE(state.valid());
      EXPECT_FALSE(base::Exists(PackPath("state.json")));
      EXPECT_FALSE(base::Exists(in_.ModsDir() + "/a.jar"));
      // The other file finished all the same, and the sum went back to it.
      EXPECT_EQ(Read(in_.ModsDir() + "/b.jar"), mod_b_);
      EXPECT_EQ(progress.calls().back().first, static_cast<int64_t>(mod_b_.size()));
      EXPECT_EQ(Fetches("a.jar"), 3u);
      EXPECT_EQ(Fetches("a2.jar"), 3u);
    }
    // No temporary file is left behind.
    for (const auto& name : Names(in_.ModsDir())) EXPECT_FALSE(name.starts_with(".dl-")) << name;
  }
}

TEST_F(PackTest, AStallEndsWithTheContext) {
  AddRelease("v1", "1.0", Standard("1.0").Build());
  fake_.Stall("GET", "/files/a.jar");
  base::Context ctx = ctx_.WithCancel();
  base::Task cancel([&] {
    fake_.WaitForRequests(1, "GET", "/files/a.jar");
    ctx.Cancel();
  });
  auto [state, err] = in_.Ensure(ctx);
  EXPECT_TRUE(err.Is(base::ErrCanceled)) << err.text();
  EXPECT_FALSE(state.valid());
  EXPECT_EQ(Fetches("a.jar"), 1u);
}

TEST_F(PackTest, WithAPackInstalledFailuresKeepIt) {
  AddRelease("v1", "1.0", Standard("1.0").Build());
  ASSERT_TRUE(Ensure().error.ok());
  State v1 = *in_.Installed();
  std::string v2 = Standard("2.0").Build();

  // The list can't be had: the installed pack stays, logged, no error.
  fake_.FailNext("GET", "/v2/project/.*", 500);
  auto [kept, err] = Ensure();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(kept, v1);
  EXPECT_THAT(log().back(), HasSubstr("pack: can't check for a newer pack ("));
  EXPECT_THAT(log().back(), HasSubstr("500 Internal Server Error), keeping 1.0"));

  // The new archive can't be had.
  AddRelease("v2", "2.0", v2);
  fake_.FailNext("GET", "/files/v2.mrpack", 404, "", 3);
  auto [kept2, err2] = Ensure();
  EXPECT_TRUE(err2.ok()) << err2.text();
  EXPECT_EQ(kept2, v1);
  EXPECT_THAT(log().back(), HasSubstr("pack: can't fetch v2.mrpack ("));
  EXPECT_THAT(log().back(), HasSubstr("404 Not Found), keeping 1.0"));
  EXPECT_EQ(in_.Installed(), v1);
}

TEST_F(PackTest, BadPacksFailBeforeAnyDownload) {
  auto with = [&](auto change) {
    auto b = Standard("x");
    change(b);
    return b.Build();
  };
  auto file = [](std::string path) {
    return [path](testkit::MrpackBuilder& b) { b.AddFile(path, "z", {"http://127.0.0.1:1/z"}); };
  };
  struct Row {
    std::string name;
    std::string archive;
    std::string error;
  };
  const Row rows[] = {
      {"not a zip", "this is no zip", "zip: open"},
      {"no index", testkit::ZipBuilder().Add("overrides/a", "a").Build(),
       "the pack file has no modrinth.index.json"},
      {"index not json", testkit::ZipBuilder().Add("modrinth.index.json", "{").Build(), "json:"},
      {"no minecraft", with([](auto& b) { b.index()["dependencies"].erase("minecraft"); }),
       "the pack file doesn't say which game it is for"},
      {"no loader", with([](auto& b) { b.index()["dependencies"]["fabric-loader"] = ""; }),
       "the pack file doesn't say which game it is for"},
      {"parent", with(file("../evil.jar")), R"(strange place: "../evil.jar")"},
      {"deep parent", with(file("config/../../evil")), "strange place"},
      {"backslash parent", with(file("mods\\..\\..\\evil")), "strange place"},
      {"absolute", with(file("/etc/evil")), "strange place"},
      {"drive letter", with(file("C:/evil")), "strange place"},
      {"dot", with(file(".")), "strange place"},
      {"dot dot", with(file("..")), "strange place"},
      {"bad hash", with([](auto& b) { b.index()["files"][0]["hashes"]["sha512"] = "zz"; }),
       "without a proper checksum"},
      {"no hash", with([](auto& b) { b.index()["files"][0].erase("hashes"); }),
       "without a proper checksum"},
      {"no address",
       with([](auto& b) { b.index()["files"][0]["downloads"] = base::Json::array(); }),
       "without a download address"},
      {"negative size", with([](auto& b) { b.index()["files"][0]["fileSize"] = -5; }),
       "strange size"},
      {"absurd size", with([](auto& b) { b.index()["files"][0]["fileSize"] = 1e15; }),
       "strange size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir data;
    in_.Data = data.Join("data");
    in_.GameDir = data.Join("game");
    std::string id = "bad" + std::to_string(&row - rows);
    AddRelease(id, row.name, row.archive);
    fake_.ClearRequests();
    auto [state, err] = Ensure();
    EXPECT_THAT(err.text(), HasSubstr(row.error));
    EXPECT_FALSE(state.valid());
    EXPECT_EQ(fake_.Requests("GET", "/files/.*").size(), 1u);  // the archive only
    EXPECT_FALSE(base::Exists(PackPath("state.json")));
    EXPECT_FALSE(base::Exists(in_.GameDir));
  }
}

TEST_F(PackTest, AnOverrideTooBigIsLeftOut) {
  auto b = Standard("1.0");
  b.Override("big.bin", "small but said to be huge");
  std::string mrpack = b.Build();
  // The central directory states 300 MiB for the entry.
  std::string name = "overrides/big.bin";
  size_t at = mrpack.rfind(name);
  ASSERT_NE(at, std::string::npos);
  size_t header = at - 46;
  ASSERT_EQ(mrpack.substr(header, 4), std::string("PK\1\2"));
  uint32_t huge = 300u << 20;
  std::memcpy(mrpack.data() + header + 24, &huge, 4);
  AddRelease("v1", "1.0", mrpack);

  auto [state, err] = Ensure();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_FALSE(base::Exists(in_.GameDir + "/big.bin"));
  EXPECT_EQ(Read(in_.GameDir + "/options.txt"), "fov:90");
  EXPECT_THAT(log(), ::testing::Contains(
                         "pack: leaving out overrides/big.bin: 314572800 bytes is too big"));
}

TEST_F(PackTest, CompanionModForEachGame) {
  std::string published = "published jar";
  std::string sha = codec::Sha256Hex(published);
  fake_.AddFile("quillet-26.3.jar", published);
  fake_.SetOurModRecord("26.20", R"({"url":")" + fake_.FileUrl("quillet-26.3.jar") +
                                     R"(","sha256":")" + sha + R"("})");
  fake_.SetOurModRecord("26.21", R"({"url":")" + fake_.FileUrl("quillet-26.3.jar") +
                                     R"(","sha256":")" + std::string(64, '0') + R"("})");
  struct Row {
    std::string minecraft;
    std::string want;  // the companion mod's bytes; empty: none
  };
  const Row rows[] = {
      {"26.2", std::string(ourmod::FabricJar())},
      {"26.2.1", std::string(ourmod::FabricJar())},
      {"26.20", published},
      {"26.21", ""},   // the download doesn't match
      {"1.20.1", ""},  // not published
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minecraft);
    testkit::TempDir data;
    in_.Data = data.Join("data");
    in_.GameDir = data.Join("game");
    ASSERT_TRUE(base::MakeDirs(in_.ModsDir()).ok());
    ASSERT_TRUE(base::WriteFileAtomic(in_.ModsDir() + "/quillet-1.0.0.jar", "old").ok());
    AddRelease("m" + std::to_string(n++), row.minecraft, Standard("x", row.minecraft).Build());
    auto [state, err] = Ensure();
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(state.Minecraft, row.minecraft);
    if (row.want.empty()) {
      EXPECT_FALSE(in_.HasOurMod());
      EXPECT_THAT(log().back(), HasSubstr("pack: no helper mod for Minecraft " + row.minecraft));
      EXPECT_THAT(log().back(), HasSubstr("; playing without it"));
    } else {
      EXPECT_EQ(Read(in_.ModsDir() + "/quillet-1.0.0.jar"), row.want);
    }
  }
}

TEST_F(PackTest, CachedCompanionModServesOffline) {
  std::string published = "published jar";
  fake_.AddFile("q.jar", published);
  fake_.SetOurModRecord("27.1", R"({"url":")" + fake_.FileUrl("q.jar") + R"(","sha256":")" +
                                    codec::Sha256Hex(published) + R"("})");
  AddRelease("v1", "1.0", Standard("1.0", "27.1").Build());
  ASSERT_TRUE(Ensure().error.ok());
  EXPECT_EQ(Read(PackPath("ourmod/27.1.jar")), published);
  ASSERT_TRUE(base::WriteFileAtomic(PackPath("ourmod/27.1.jar"), "cached other").ok());

  // The record can't be had: the cached file is used as it is.
  fake_.FailNext("GET", "/mod/27.1.json", 500);
  ASSERT_TRUE(Ensure().error.ok());
  EXPECT_EQ(Read(in_.ModsDir() + "/quillet-1.0.0.jar"), "cached other");
  // With its record, a cache that doesn't match is fetched again.
  ASSERT_TRUE(Ensure().error.ok());
  EXPECT_EQ(Read(in_.ModsDir() + "/quillet-1.0.0.jar"), published);

  // No base at all: no companion mod, and no error.
  in_.ModBase.clear();
  ASSERT_TRUE(base::WriteFileAtomic(PackPath("ourmod/27.1.jar"), "").ok());
  ASSERT_TRUE(base::RemoveAll(PackPath("ourmod")).ok());
  ASSERT_TRUE(Ensure().error.ok());
  EXPECT_FALSE(in_.HasOurMod());
}

TEST_F(PackTest, ConcurrentEnsuresRunOneAfterTheOther) {
  AddRelease("v1", "1.0", Standard("1.0").Build());
  Ensured a, b;
  {
    base::Task t1([&] { a = Ensure(); });
    base::Task t2([&] { b = Ensure(); });
  }
  EXPECT_TRUE(a.error.ok()) << a.error.text();
  EXPECT_TRUE(b.error.ok()) << b.error.text();
  EXPECT_EQ(Fetches("a.jar"), 1u);
  EXPECT_EQ(Fetches("v1.mrpack"), 1u);
}

TEST_F(PackTest, DamagedStateFiles) {
  ASSERT_TRUE(base::MakeDirs(PackPath("")).ok());
  for (std::string text : {"", "garbage", "[]", R"({"version":"1"})", R"({"minecraft":""})"}) {
    ASSERT_TRUE(base::WriteFileAtomic(PackPath("state.json"), text).ok());
    EXPECT_FALSE(in_.Installed()) << text;
  }
  // Leniently read: other key cases are fine.
  ASSERT_TRUE(
      base::WriteFileAtomic(PackPath("state.json"), R"({"Minecraft":"26.2","LOADER":"1"})").ok());
  EXPECT_EQ(in_.Installed(), (State{"", "", "26.2", "1", ""}));

  // bad.json keeps the ids decoded before its fault.
  ASSERT_TRUE(base::WriteFileAtomic(PackPath("bad.json"), R"(["a","b",x)").ok());
  ASSERT_TRUE(in_.MarkBad("c").ok());
  EXPECT_EQ(Read(PackPath("bad.json")), R"(["c","a","b"])");
  ASSERT_TRUE(base::WriteFileAtomic(PackPath("bad.json"), "{}").ok());
  ASSERT_TRUE(in_.MarkBad("c").ok());
  EXPECT_EQ(Read(PackPath("bad.json")), R"(["c"])");
}

TEST(PackHelpers, CompanionModFitsAndLeftOut) {
  struct Row {
    std::string loader, minecraft;
    bool fits;
    std::optional<std::string_view> helper;
  };
  const Row rows[] = {
      {"fabric", "26.2", true, ourmod::FabricJar()},
      {"fabric", "26.2.1", true, ourmod::FabricJar()},
      {"fabric", "26.20", false, std::nullopt},
      {"fabric", "26.2-pre1", false, std::nullopt},
      {"fabric", "1.21.1", false, std::nullopt},
      {"neoforge", "1.21.1", false, ourmod::NeoForgeJar()},
      {"neoforge", "1.21.10", false, std::nullopt},
      {"neoforge", "26.2", true, std::nullopt},
      {"forge", "1.21.1", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.loader + " " + row.minecraft);
    EXPECT_EQ(OurModFits(row.minecraft), row.fits);
    EXPECT_EQ(HelperFor(row.loader, row.minecraft), row.helper);
  }
  EXPECT_TRUE(LeftOut("CrashAssistant-1.0.jar"));
  EXPECT_FALSE(LeftOut("crashassistant-1.0.jar"));
  EXPECT_FALSE(LeftOut("a-CrashAssistant-1.0.jar"));
}

}  // namespace
}  // namespace pack
