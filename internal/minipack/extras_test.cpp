#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "codec/hash.h"
#include "minipack/minipack_internal.h"
#include "testing/fake_clock.h"
#include "testing/fake_home.h"
#include "testing/fake_modrinth.h"
#include "testing/jar_builder.h"
#include "testing/temp_dir.h"

namespace minipack {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

std::string Jar(const std::string& id) {
  return testkit::JarBuilder().FabricModJson({{"id", id}, {"version", "1.0"}}).Build();
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start().ok());
    // Sodium is on Modrinth under another file name than the instance's.
    fake_.AddMod("sodium-id", "sodium", {{"title", "Sodium"}, {"server_side", "unsupported"}});
    fake_.AddProject({{"id", "e4mc-id"},
                      {"slug", "e4mc"},
                      {"title", "e4mc"},
                      {"project_type", "mod"},
                      {"client_side", "optional"},
                      {"server_side", "optional"}});
    base::Json v = fake_.AddModVersion({.id = "sodium-v",
                                        .project = "sodium-id",
                                        .number = "0.6.0",
                                        .jar = sodium_,
                                        .filename = "sodium-fabric-0.6.0+mc1.21.1.jar"});
    fake_.AddModVersion({.id = "e4mc-v", .project = "e4mc-id", .number = "5.2", .jar = e4mc_});
    fake_.AddModVersion({.id = "e4mc-neo", .project = "e4mc-id", .loaders = {"neoforge"}});

    extras_.Builder.API = fake_.api();
    extras_.Builder.UserAgent = "skerrow/0.1";
    extras_.Builder.Always = {{"e4mc", {}}};
    extras_.Builder.Log = log_;
    extras_.Log = log_;
    extras_.Cache = dir_.Join("data/instance-packs");
    extras_.PackFile = "veltrin-pack.json";
  }

  // An instance with a world, sodium, a mod Modrinth doesn't know and a
  // settings file; returns the world folder.
  std::string Instance(const std::string& name,
                       std::string loader_uid = "net.fabricmc.fabric-loader",
                       std::vector<std::pair<std::string, std::string>> files = {}) {
    game_ = home_.MmcInstance("instances/" + name, name, "1.21.1", loader_uid, "0.16.9");
    if (files.empty()) {
      files = {{"mods/my-sodium.jar", sodium_},
               {"mods/homemade.jar", homemade_},
               {"config/sodium.json", "{\"x\": 1}"}};
    }
    home_.InstanceFiles(game_, files);
    return home_.JavaWorld(game_ + "/saves", "World", "World");
  }

  Pack Record(const std::map<std::string, std::string>& got) {
    auto it = got.find("veltrin-pack.json");
    if (it == got.end()) return {};
    return Load(it->second).value_or(Pack{});
  }

  size_t Asked() { return fake_.Requests().size(); }

  testkit::FakeModrinth fake_;
  testkit::TempDir dir_;
  testkit::FakeHome home_{dir_.Join("home")};
  std::string game_;
  // Jars carry their build time: each is made once.
  std::string sodium_ = Jar("sodium"), homemade_ = Jar("homemade"), e4mc_ = Jar("e4mc");
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_ =
      base::Logger::CaptureForTesting([this](const std::string& l) { lines_.push_back(l); });
  BackupExtras extras_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(Instances, AModSetTravelsWithTheWorldAndIsCached) {
  std::string world = Instance("Fab");
  auto got = extras_.For(ctx_, world);
  const std::string mods = game_ + "/mods/", config = game_ + "/config/";
  EXPECT_THAT(
      got, UnorderedElementsAre(Pair("veltrin-pack.json", ::testing::_),
                                Pair("veltrin-pack/mods/my-sodium.jar", mods + "my-sodium.jar"),
                                Pair("veltrin-pack/mods/homemade.jar", mods + "homemade.jar"),
                                Pair("veltrin-pack/config/sodium.json", config + "sodium.json")));
  const std::string record = got["veltrin-pack.json"];
  EXPECT_EQ(base::DirName(record), extras_.Cache);
  EXPECT_TRUE(codec::IsLowerHex(base::BaseName(record).substr(0, 24), 24)) << record;
  EXPECT_EQ(base::BaseName(record).substr(24), ".json");

  Pack p = Record(got);
  EXPECT_EQ(p.Mod, "");
  EXPECT_EQ(p.Title, "Fab");
  EXPECT_EQ(p.Target(), "fabric:1.21.1:0.16.9");
  EXPECT_EQ(p.From, "prism");
  ASSERT_EQ(p.Files.size(), 2u);
  const File& s = p.Files[0];
  EXPECT_EQ(s.Slug, "sodium");
  EXPECT_EQ(s.Title, "Sodium");
  EXPECT_EQ(s.Filename, "my-sodium.jar");
  EXPECT_EQ(s.URL, fake_.FileUrl("sodium-fabric-0.6.0+mc1.21.1.jar"));
  EXPECT_EQ(s.SHA512, codec::Sha512Hex(sodium_));
  EXPECT_EQ(s.SHA1, codec::Sha1Hex(sodium_));
  EXPECT_EQ(s.SHA256, codec::Sha256Hex(sodium_));
  EXPECT_EQ(s.Client, "required");
  EXPECT_EQ(s.Server, "unsupported");
  EXPECT_EQ(s.Why, "in the instance");
  EXPECT_EQ(s.Number, "0.6.0");
  EXPECT_EQ(p.Files[1].Slug, "e4mc");
  EXPECT_EQ(p.Files[1].Why, "extra");
  EXPECT_EQ(p.Files[1].Client, "optional");
  ASSERT_EQ(p.Kept.size(), 2u);
  EXPECT_EQ(p.Kept[0].Path, "mods/homemade.jar");
  EXPECT_EQ(p.Kept[0].SHA256, codec::Sha256Hex(homemade_));
  EXPECT_EQ(p.Kept[1].Path, "config/sodium.json");
  auto posted = fake_.Requests("POST", "/v2/version_files");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Json()["algorithm"], "sha512");
  EXPECT_EQ(posted[0].Header("User-Agent"), "skerrow/0.1");
  EXPECT_EQ(fake_.Requests("GET", "/v2/projects").at(0).Param("ids"), R"(["sodium-id"])");

  // Unchanged: the cached record, and no request.
  fake_.ClearRequests();
  EXPECT_EQ(extras_.For(ctx_, world), got);
  EXPECT_EQ(Asked(), 0u);

  // A settings file touched: another key, built again.
  ASSERT_TRUE(base::SetMtime(config + "sodium.json", 1'000'000).ok());
  auto again = extras_.For(ctx_, world);
  EXPECT_NE(again["veltrin-pack.json"], got["veltrin-pack.json"]);
  EXPECT_EQ(fake_.Requests("POST", "/v2/version_files").size(), 1u);
}

TEST_F(Instances, AFailedLookupKeepsEveryModAndAsksAgainNextTime) {
  std::string world = Instance("Fab");
  fake_.FailNext("POST", "/v2/version_files", 500);
  auto got = extras_.For(ctx_, world);
  ASSERT_TRUE(got["veltrin-pack.json"].ends_with("-again.json")) << got["veltrin-pack.json"];
  Pack p = Record(got);
  EXPECT_THAT(p.Files, IsEmpty());
  ASSERT_EQ(p.Kept.size(), 3u);
  EXPECT_EQ(p.Kept[0].Path, "mods/homemade.jar");  // in the instance's order
  EXPECT_EQ(p.Kept[1].Path, "mods/my-sodium.jar");
  EXPECT_EQ(got["veltrin-pack/mods/my-sodium.jar"], game_ + "/mods/my-sodium.jar");
  EXPECT_THAT(lines_, ElementsAre(::testing::StartsWith("finding Fab's mods on Modrinth: ")));

  auto second = extras_.For(ctx_, world);
  EXPECT_FALSE(second["veltrin-pack.json"].ends_with("-again.json"));
  EXPECT_EQ(Record(second).Files.size(), 2u);
}

TEST_F(Instances, ExtrasOnlyWithALoaderAndNeverTwice) {
  // No loader: no extras.
  std::string plain = Instance("Plain", "");
  EXPECT_EQ(Record(extras_.For(ctx_, plain)).Files.size(), 1u);

  // e4mc already there.
  std::string with = Instance("With", "net.fabricmc.fabric-loader", {{"mods/e4mc.jar", e4mc_}});
  Pack p = Record(extras_.For(ctx_, with));
  ASSERT_EQ(p.Files.size(), 1u);
  EXPECT_EQ(p.Files[0].Why, "in the instance");

  // No mods at all: no version-files request; the settings and the extra.
  fake_.ClearRequests();
  std::string empty = Instance("Empty", "net.fabricmc.fabric-loader",
                               {{"config/a.txt", "a"}, {"kubejs/b.js", "b"}});
  Pack e = Record(extras_.For(ctx_, empty));
  EXPECT_THAT(fake_.Requests("POST", ".*"), IsEmpty());
  ASSERT_EQ(e.Files.size(), 1u);
  EXPECT_EQ(e.Files[0].Slug, "e4mc");
  ASSERT_EQ(e.Kept.size(), 2u);
  EXPECT_EQ(e.Kept[0].Path, "config/a.txt");
}

TEST_F(Instances, WorldsOutsideInstancesAndUnreadableModsGiveNothing) {
  std::string loose = home_.JavaWorld(dir_.Join("home/minecraft/saves"), "Loose", "Loose");
  EXPECT_THAT(extras_.For(ctx_, loose), IsEmpty());
  std::string odd = home_.JavaWorld(dir_.Join("home/x/mc/worlds"), "Odd", "Odd");
  EXPECT_THAT(extras_.For(ctx_, odd), IsEmpty());
  std::string bare = home_.JavaWorld(dir_.Join("home/bare/.minecraft/saves"), "Bare", "Bare");
  EXPECT_THAT(extras_.For(ctx_, bare), IsEmpty());  // no mmc-pack.json

  std::string world = Instance("Broken");
  home_.Link(game_ + "/mods/gone.jar", dir_.Join("nowhere.jar"));
  EXPECT_THAT(extras_.For(ctx_, world), IsEmpty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], ::testing::StartsWith("instance Broken: open "));
  EXPECT_THAT(Asked(), 0u);
}

TEST_F(Instances, ACachedRecordThatIsNoPackIsBuiltAgain) {
  std::string world = Instance("Fab");
  auto got = extras_.For(ctx_, world);
  ASSERT_TRUE(base::WriteFileAtomic(got["veltrin-pack.json"], R"({"Minecraft": ""})").ok());
  fake_.ClearRequests();
  auto again = extras_.For(ctx_, world);
  EXPECT_EQ(again, got);
  EXPECT_EQ(Record(again).Files.size(), 2u);
  EXPECT_EQ(fake_.Requests("POST", "/v2/version_files").size(), 1u);
}

TEST_F(Instances, RecordsUnusedForNinetyDaysAreRemovedOnceADay) {
  testkit::FakeClock clock(base::RealClock().Now());
  base::Context ctx = ctx_.WithClock(clock);
  const int64_t now = base::UnixMillis(clock.Now());
  const int64_t day = 24 * 3600 * 1000;
  ASSERT_TRUE(base::MakeDirs(extras_.Cache).ok());
  auto put = [&](const std::string& name, int64_t age_days) {
    std::string path = extras_.Cache + "/" + name;
    EXPECT_TRUE(base::WriteFileAtomic(path, "{}").ok());
    EXPECT_TRUE(base::SetMtime(path, now - age_days * day).ok());
    return path;
  };
  std::string old = put("000000000000000000000001.json", 91);
  std::string old_again = put("000000000000000000000002-again.json", 100);
  std::string recent = put("000000000000000000000003.json", 89);
  std::string other = put("notes.txt", 400);

  std::string world = Instance("Fab");
  auto got = extras_.For(ctx, world);
  // The world's own record, written long ago, was read: it counts as used.
  ASSERT_TRUE(base::SetMtime(got["veltrin-pack.json"], now - 200 * day).ok());
  EXPECT_FALSE(base::Exists(old));
  EXPECT_FALSE(base::Exists(old_again));
  EXPECT_TRUE(base::Exists(recent));
  EXPECT_TRUE(base::Exists(other));

  // Within the day nothing more is removed; a day later the next one goes.
  clock.Advance(std::chrono::hours(23));
  std::string later = put("000000000000000000000004.json", 95);
  extras_.For(ctx, world);
  EXPECT_TRUE(base::Exists(later));
  clock.Advance(std::chrono::hours(1));
  extras_.For(ctx, world);
  EXPECT_FALSE(base::Exists(later));
  EXPECT_TRUE(base::Exists(got["veltrin-pack.json"]));
}

TEST(HashFile, ThreeDigestsFromOneRead) {
  testkit::TempDir dir;
  std::string data(3 << 20, 'x');
  data += "tail";
  dir.Put("f.bin", data);
  std::string path = dir.Join("f.bin");
  auto d = hashFile(path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SHA1, codec::Sha1Hex(data));
  EXPECT_EQ(d->SHA256, codec::Sha256Hex(data));
  EXPECT_EQ(d->SHA512, codec::Sha512Hex(data));
  auto missing = hashFile(dir.Join("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
  auto folder = hashFile(dir.path());
  EXPECT_FALSE(folder);
}

TEST(ByHash, ProjectsMissingFromTheAnswerGetStandIns) {
  testkit::FakeModrinth fake;
  ASSERT_TRUE(fake.Start().ok());
  std::string jar = Jar("orphan");
  fake.AddModVersion({.id = "o-v", .project = "orphan-id", .jar = jar, .filename = "o.jar"});
  Builder b;
  b.API = fake.api();
  Local l{.Rel = "mods/x.jar",
          .Path = "",
          .Size = 1,
          .SHA1 = "",
          .SHA256 = "",
          .SHA512 = codec::Sha512Hex(jar)};
  auto got = b.byHash(base::Context::Background(), {l, {.SHA512 = "00"}});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  const File& f = got->begin()->second;
  EXPECT_EQ(f.Project, "orphan-id");
  EXPECT_EQ(f.Slug, "orphan-id");
  EXPECT_EQ(f.Title, "");
  EXPECT_EQ(f.Filename, "o.jar");
  EXPECT_TRUE(b.byHash(base::Context::Background(), {}).value().empty());
  fake.FailNext("POST", "/v2/version_files", 200, "[]");
  EXPECT_FALSE(b.byHash(base::Context::Background(), {l}));
  fake.FailNext("GET", "/v2/projects", 502);
  EXPECT_FALSE(b.byHash(base::Context::Background(), {l}));
}

}  // namespace
}  // namespace minipack
