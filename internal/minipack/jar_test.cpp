#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/hash.h"
#include "minipack/minipack_internal.h"
#include "ourmod/fabricjar.h"
#include "ourmod/neoforgejar.h"
#include "testing/fake_modrinth.h"
#include "testing/jar_builder.h"
#include "testing/zip_builder.h"

namespace minipack {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(CompareVersions, Examples) {
  struct Row {
    std::string a, b;
    int want;
  };
  const Row rows[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0+build5", "1.0.0", 0},
      {"1.0.0-rc.1", "1.0.0-beta.2", 1},
      {"1.0.0", "1.0.0-SNAPSHOT", 1},
      {"abc", "0", 0},
      {"2", "10", -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(compareVersions(r.a, r.b), r.want) << r.a << " " << r.b;
    EXPECT_EQ(compareVersions(r.b, r.a), -r.want) << r.b << " " << r.a;
  }
}

TEST(VersionIn, RangesAndTerms) {
  struct Row {
    std::string v, p;
    inResult want;
  };
  const Row rows[] = {
      {"1.5", "[1.0,2.0)", {true, true}},
      {"1.5", ">=1.0 <2.0", {true, true}},
      {"2.0", "[1.0,2.0)", {false, true}},
      {"2.0", "[1.0,2.0]", {true, true}},
      {"1.0", "(1.0,2.0)", {false, true}},
      {"1.0", "[1.0]", {true, true}},
      {"1.1", "[1.0]", {false, true}},
      {"5", "[1.0,)", {true, true}},
      {"0.1", "(,1.0]", {true, true}},
      {"3.0", "[1.0,2.0), [2.5,3.5)", {true, true}},
      {"2.2", "[1.0,2.0),[2.5,3.5)", {false, true}},
      {"anything", "", {true, true}},
      {"1.5", "  ", {true, true}},
      {"1.5", "~1.2", {false, false}},
      {"1.5", "^1.2", {false, false}},
      {"1.5", "*", {false, false}},
      {"1.5", ">=", {false, false}},
      {"", ">=1.0", {false, false}},
      {"1.5", "1.5", {true, true}},
      {"1.5", "=1.4", {false, true}},
      {"1.5", "<1.6 >1.5", {false, true}},
      {"1.5", "<=1.5", {true, true}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(versionIn(r.v, r.p), r.want) << r.v << " in " << r.p;
  }
}

std::string Fabric(base::Json meta) { return testkit::JarBuilder().FabricModJson(meta).Build(); }

TEST(ReadJar, FabricMetadata) {
  jarInfo info = readJar(
      Fabric({{"id", "a"},
              {"version", "1.2.3"},
              {"provides", {"a_alias"}},
              {"depends", {{"fabricloader", ">=0.15"}, {"b", "*"}}},
              {"breaks", {{"c", "<2.0"}, {"d", {" 1.0 ", "1.1", 7}}, {"e", "*"}, {"f", 3}}}}));
  EXPECT_THAT(info.Provides, ElementsAre("a", "a_alias"));
  EXPECT_THAT(info.Needs, ElementsAre("fabricloader", "b"));
  EXPECT_EQ(info.Versions, (std::map<std::string, std::string>{{"a", "1.2.3"}}));
  EXPECT_THAT(info.Breaks, ElementsAre(clash{"c", "<2.0"}, clash{"d", "1.0"}, clash{"d", "1.1"},
                                       clash{"e", ""}));

  // Tabs and line ends inside strings are blanked before decoding.
  jarInfo tabs = readJar(testkit::JarBuilder()
                             .Add("fabric.mod.json", "{\"id\":\"t\",\n\"version\":\"1.0\tx\"}")
                             .Build());
  EXPECT_THAT(tabs.Provides, ElementsAre("t"));
  EXPECT_EQ(tabs.Versions["t"], "1.0 x");
  // A placeholder version is not recorded.
  EXPECT_THAT(readJar(Fabric({{"id", "p"}, {"version", "${version}"}})).Versions, IsEmpty());
}

TEST(ReadJar, BadInputRecordsNothing) {
  const std::string rows[] = {
      "not a zip at all",
      "",
      testkit::JarBuilder().Add("fabric.mod.json", "{broken").Build(),
      testkit::JarBuilder().Add("fabric.mod.json", R"({"id": ""})").Build(),
      testkit::JarBuilder().Add("fabric.mod.json", R"({"id": 5})").Build(),
      testkit::JarBuilder().Add("fabric.mod.json", R"({"id": "x", "provides": "y"})").Build(),
      testkit::JarBuilder().Add("fabric.mod.json", R"({"id": "x", "depends": ["y"]})").Build(),
      testkit::JarBuilder().Add("fabric.mod.json", R"([1, 2])").Build(),
      testkit::JarBuilder().Add("META-INF/mods.toml", "[[mods\n=\n'''\n").Build(),
      testkit::JarBuilder().Add("META-INF/jars/x.jar", "not a jar").Build(),
  };
  for (const std::string& jar : rows) {
    jarInfo info = readJar(jar);
    EXPECT_THAT(info.Provides, IsEmpty());
    EXPECT_THAT(info.Needs, IsEmpty());
    EXPECT_THAT(info.Breaks, IsEmpty());
  }
}

TEST(ReadJar, TomlMetadata) {
  const std::string toml = R"toml(modLoader="javafml" # the loader
loaderVersion="[4,)"

[[mods]] # the mod
modId="tm"
version="${file.jarVersion}"
displayName = 'Toml Mod'

[[dependencies.tm]]
  modId="neoforge"
  type="REQUIRED"
  versionRange="[21.1,)"
[[dependencies.tm]]
  modId = "other" # comment
  type = "incompatible"
  versionRange = "[1.0,2.0)"
[[dependencies.tm]]
  modId="old"
  mandatory=true
[[dependencies.tm]]
  modId="maybe"
  mandatory=false
[[dependencies.tm]]
  modId="unclosed
  type="required"

[[mods]]
modId="second"
version="2.0"
)toml";
  jarInfo info =
      readJar(testkit::JarBuilder()
                  .Manifest("Implementation-Version: 0.9\r\nImplementation-Version : 1.4")
                  .ModsToml(toml, true)
                  .Build());
  EXPECT_THAT(info.Provides, ElementsAre("tm", "second"));
  EXPECT_EQ(info.Versions, (std::map<std::string, std::string>{{"tm", "1.4"}, {"second", "2.0"}}));
  EXPECT_THAT(info.Needs, ElementsAre("neoforge", "old", "\"unclosed"));
  EXPECT_THAT(info.Breaks, ElementsAre(clash{"other", "[1.0,2.0)"}));
}

TEST(ReadJar, NestedJarsThreeLevelsDownProvideButNeedNothing) {
  auto level = [](const std::string& id, const std::string& inner, const std::string& dir) {
    testkit::JarBuilder j;
    j.FabricModJson({{"id", id}, {"version", "1.0"}, {"depends", {{"needs-" + id, "*"}}}});
    if (!inner.empty()) j.Add(dir + "/" + id + "-inner.jar", inner);
    return j.Build();
  };
  std::string l4 = level("l4", "", "");
  std::string l3 = level("l3", l4, "META-INF/jars");
  std::string l2 = level("l2", l3, "META-INF/jars");
  std::string l1 = level("l1", l2, "META-INF/jars");
  std::string outer = testkit::JarBuilder()
                          .FabricModJson({{"id", "outer"}, {"depends", {{"x", "*"}}}})
                          .Add("META-INF/jarjar/l1.jar", l1)
                          .Add("META-INF/jarjar/sub/no.jar", level("no", "", ""))
                          .Add("elsewhere/no.jar", level("no", "", ""))
                          .Build();
  jarInfo info = readJar(outer);
  EXPECT_THAT(info.Provides, ElementsAre("outer", "l1", "l2", "l3"));
  EXPECT_THAT(info.Needs, ElementsAre("x"));
  EXPECT_EQ(info.Versions.count("l3"), 1u);
}

TEST(ReadJar, TheCompanionModsAreReadAsRealMetadata) {
  jarInfo fabric = readJar(std::string(ourmod::FabricJar()));
  EXPECT_THAT(fabric.Provides, ElementsAre("quillet"));
  EXPECT_EQ(fabric.Versions["quillet"], "1.0.0");
  EXPECT_THAT(fabric.Needs,
              UnorderedElementsAre("fabricloader", "minecraft", "java", "fabric-api"));
  jarInfo neo = readJar(std::string(ourmod::NeoForgeJar()));
  EXPECT_THAT(neo.Provides, ElementsAre("quillet"));
  EXPECT_EQ(neo.Versions["quillet"], "1.0.0+neoforge-1.21.1");
  EXPECT_THAT(neo.Needs, ElementsAre("neoforge", "minecraft"));
}

// Reading stops once the budget is spent across entries and levels; what
// was read before counts. The nested jars are small inside the outer one
// and expand to 130 MiB each.
TEST(ReadJar, OneJarReadsAtMostItsBudget) {
  auto padded = [](const std::string& id, size_t pad) {
    return testkit::ZipBuilder()
        .Add("fabric.mod.json", R"({"id":")" + id + R"("})")
        .Add("pad.bin", std::string(pad, '\0'), testkit::ZipBuilder::Method::kStore)
        .Build();
  };
  std::string outer = testkit::JarBuilder()
                          .FabricModJson({{"id", "outer"}})
                          .Add("META-INF/jars/one.jar", padded("one", 130u << 20))
                          .Add("META-INF/jars/two.jar", padded("two", 130u << 20))
                          .Add("META-INF/jars/three.jar", padded("three", 10))
                          .Build();
  ASSERT_LT(outer.size(), 4u << 20);
  EXPECT_THAT(readJar(outer).Provides, ElementsAre("outer", "one"));
  EXPECT_THAT(readJar(outer, uint64_t{1} << 30).Provides,
              ElementsAre("outer", "one", "two", "three"));
}

TEST(Clashes, SureUnsureAndNone) {
  std::vector<File> files = {{.Slug = "a"}, {.Slug = "b"}, {.Slug = "c"}};
  std::vector<jarInfo> infos(3);
  infos[0].Breaks = {{"bid", ""}, {"cid", "<2.0"}, {"nobody", ""}};
  infos[1].Provides = {"bid"};
  infos[1].Versions = {{"bid", "3.1"}};
  infos[2].Provides = {"cid"};  // version unknown
  infos[2].Breaks = {{"bid", ">=4.0"}, {"bid", "~3"}};
  EXPECT_THAT(clashes(files, infos),
              ElementsAre(fileClash{0, 1, "a doesn't work with bid 3.1 (in b)", true},
                          fileClash{0, 2, "a doesn't work with cid  (in c)", false},
                          fileClash{2, 1, "c doesn't work with bid 3.1 (in b)", false}));
}

TEST(SlugsFor, FabricIdsMeanTheFabricApi) {
  EXPECT_THAT(slugsFor("fabric"), ElementsAre("fabric-api"));
  EXPECT_THAT(slugsFor("fabric-rendering-v1"), ElementsAre("fabric-api"));
  EXPECT_THAT(slugsFor("cloth_config"), ElementsAre("cloth_config", "cloth-config"));
  EXPECT_THAT(slugsFor("sodium"), ElementsAre("sodium"));
}

// Builds that read their jars: unlisted needs found on Modrinth, extras
// dropped for needs nothing provides, clashes settled.
class Unlisted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start().ok());
    fake_.SetFabricLoaders(
        "1.21.1", base::Json::array({{{"loader", {{"version", "0.16.9"}, {"stable", true}}}}}));
    b_.API = fake_.api();
    b_.FabricMeta = fake_.fabric_meta();
    b_.Fetch = [this](const base::Context& ctx, const File& f) -> base::Result<std::string> {
      fetched_.push_back(f.Slug);
      web::Request req;
      req.url = f.URL;
      ASSIGN_OR_RETURN(auto resp, web::Client::Shared().Do(ctx, req));
      if (resp->status() != 200) return base::Fail(base::Error::New(web::StatusLine(*resp)));
      return resp->ReadAll(64 << 20);
    };
    b_.Log = base::Logger::CaptureForTesting([this](const std::string& l) { lines_.push_back(l); });
  }

  // A mod whose jar says what it provides, needs and breaks.
  void Mod(const std::string& slug, base::Json meta, base::Json deps = base::Json::array(),
           base::Json more = {}) {
    fake_.AddMod(slug + "-id", slug, std::move(more));
    fake_.AddModVersion(
        {.id = slug + "-v", .project = slug + "-id", .deps = std::move(deps), .jar = Fabric(meta)});
  }

  std::vector<std::string> Slugs(const Pack& p) {
    std::vector<std::string> out;
    for (const File& f : p.Files) out.push_back(f.Slug + " (" + f.Why + ")");
    return out;
  }

  testkit::FakeModrinth fake_;
  Builder b_;
  base::Context ctx_ = base::Context::Background();
  std::vector<std::string> fetched_, lines_;
};

TEST_F(Unlisted, NeedsAreFoundByIdBySearchAndByTheModsOwnDependencies) {
  // "cloth_config" is found under its dashed slug; "geckolib" only by the
  // search (the project's slug is another); "api-core" through a version of
  // the needing mod for the loader.
  Mod("cloth-config", {{"id", "cloth_config"}});
  Mod("gecko-lib", {{"id", "geckolib"}}, base::Json::array(),
      {{"categories", {"fabric"}}, {"game_versions", {"1.21.1"}}, {"title", "geckolib"}});
  Mod("core", {{"id", "api-core"}});
  Mod("main",
      {{"id", "main"},
       {"depends",
        {{"minecraft", "*"}, {"cloth_config", "*"}, {"geckolib", "*"}, {"api-core", "*"}}}});
  fake_.AddModVersion({.id = "main-old",
                       .project = "main-id",
                       .date = "2020-01-01T00:00:00Z",
                       .deps = {{{"project_id", "core-id"}, {"dependency_type", "required"}}}});
  auto p = b_.Build(ctx_, "main", false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_THAT(Slugs(*p), ElementsAre("main (mod)", "cloth-config (needed by main (not listed))",
                                     "gecko-lib (needed by main (not listed))",
                                     "core (needed by main (not listed))"));
  EXPECT_THAT(lines_, ElementsAre("main needs cloth_config, not listed on Modrinth: added "
                                  "cloth-config",
                                  "main needs geckolib, not listed on Modrinth: added gecko-lib",
                                  "main needs api-core, not listed on Modrinth: added core"));
  auto search = fake_.Requests("GET", "/v2/search");
  ASSERT_FALSE(search.empty());
  EXPECT_EQ(search[0].Param("facets"),
            R"([["project_type:mod"],["categories:fabric"],["versions:1.21.1"]])");
  EXPECT_EQ(search[0].Param("limit"), "5");
  // Each jar fetched once across the passes and the search.
  std::set<std::string> once(fetched_.begin(), fetched_.end());
  EXPECT_EQ(once.size(), fetched_.size());
}

TEST_F(Unlisted, AMissingNeedDropsAnExtraButFailsTheMod) {
  Mod("main", {{"id", "main"}});
  Mod("sodium", {{"id", "sodium"}, {"depends", {{"nowhere", "*"}}}});
  auto p = b_.Build(ctx_, "main", true);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_THAT(Slugs(*p), ElementsAre("main (mod)"));
  EXPECT_THAT(p->Left, ElementsAre("sodium: needs nowhere, which isn't on Modrinth"));

  Mod("needy", {{"id", "needy"}, {"depends", {{"nowhere", "*"}}}});
  auto f = b_.Build(ctx_, "needy", false);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "needy needs nowhere, which isn't on Modrinth");
}

TEST_F(Unlisted, ClashesDropExtrasAndFailSureOnes) {
  Mod("lithium", {{"id", "lithium"}, {"version", "0.14"}});
  Mod("main", {{"id", "main"}, {"breaks", {{"lithium", "<1.0"}}}});
  auto p = b_.Build(ctx_, "main", true);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_THAT(Slugs(*p), ElementsAre("main (mod)"));
  EXPECT_THAT(p->Left, ElementsAre("main doesn't work with lithium 0.14 (in lithium)"));

  // Between two mods that are not extras: sure fails, unsure is logged.
  Mod("dep", {{"id", "dep"}});
  Mod("sure", {{"id", "sure"}, {"breaks", {{"dep", "*"}}}},
      base::Json::array({{{"project_id", "dep-id"}, {"dependency_type", "required"}}}));
  auto s = b_.Build(ctx_, "sure", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "sure doesn't work with dep  (in dep)");
  Mod("unsure", {{"id", "unsure"}, {"breaks", {{"dep", "~1"}}}},
      base::Json::array({{{"project_id", "dep-id"}, {"dependency_type", "required"}}}));
  auto u = b_.Build(ctx_, "unsure", false);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_THAT(lines_, ::testing::Contains("maybe: unsure doesn't work with dep  (in dep)"));

  // A jar that cannot be fetched ends the target.
  Mod("lost", {{"id", "lost"}});
  fake_.FailNext("GET", "/files/lost-v.jar", 404);
  auto l = b_.Build(ctx_, "lost", false);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "getting lost: 404 Not Found");
}

}  // namespace
}  // namespace minipack
