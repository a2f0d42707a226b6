#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "minipack/minipack_internal.h"
#include "testing/fake_clock.h"
#include "testing/fake_modrinth.h"

namespace minipack {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

base::Json Dep(const std::string& project, const std::string& type = "required") {
  return {{"project_id", project}, {"dependency_type", type}};
}

std::vector<std::string> Slugs(const Pack& p) {
  std::vector<std::string> out;
  for (const File& f : p.Files) out.push_back(f.Slug);
  return out;
}

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start().ok());
    for (const char* game : {"1.21.1", "1.21", "1.20.1"}) {
      fake_.SetFabricLoaders(
          game, base::Json::array({{{"loader", {{"version", "0.17.0-beta"}, {"stable", false}}}},
                                   {{"loader", {{"version", "0.16.9"}, {"stable", true}}}}}));
    }
    fake_.SetNeoForgeVersions({"21.0.0", "21.1.1", "21.1.5", "21.1.6-beta"});
    b_.API = fake_.api();
    b_.FabricMeta = fake_.fabric_meta();
    b_.NeoForgeMaven = fake_.neoforge_maven();
  }

  // A mod with one release for 1.21.1 Fabric, with dependencies.
  void Mod(const std::string& slug, base::Json deps = base::Json::array(),
           std::vector<std::string> games = {"1.21.1"}) {
    fake_.AddMod(slug + "-id", slug);
    fake_.AddModVersion({.id = slug + "-v",
                         .project = slug + "-id",
                         .games = std::move(games),
                         .deps = std::move(deps)});
  }

  // Every address the fake was asked, with its query.
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const auto& r : fake_.Requests()) {
      std::string q;
      for (const auto& [k, v] : r.query) q += "&" + k + "=" + v;
      out.push_back(r.method + " " + r.path + q);
    }
    return out;
  }

  testkit::FakeModrinth fake_;
  Builder b_;
  base::Context ctx_ = base::Context::Background();
};

TEST(SlugFromLink, Links) {
  struct Row {
    std::string text, want;
  };
  const Row rows[] = {
      {"https://modrinth.com/mod/sodium", "sodium"},
      {"  http://www.modrinth.com/plugin/a_b.c-D/versions?x=1 ", "a_b.c-D"},
      {"modrinth.com/datapack/terralith#top", "terralith"},
      {"sodium", "sodium"},
      {"two words", ""},
      {"https://example.com/mod/sodium", ""},
      {"https://modrinth.com/modpack/fo", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    auto got = SlugFromLink(r.text);
    if (r.want.empty()) {
      ASSERT_FALSE(got) << r.text;
      EXPECT_TRUE(got.error().Is(ErrNotModLink)) << r.text;
    } else {
      EXPECT_EQ(got.value_or("<error>"), r.want) << r.text;
    }
  }
}

TEST_F(Resolver, LinksThatAreNoModsAndModsWithNothingToRun) {
  fake_.AddMod("pack-id", "fo", {{"project_type", "modpack"}});
  fake_.AddMod("alpha-id", "alpha");
  fake_.AddModVersion({.id = "a1", .project = "alpha-id", .type = "alpha"});
  fake_.AddMod("snap-id", "snap");
  fake_.AddModVersion({.id = "s1", .project = "snap-id", .games = {"24w10a", "1.21-pre1"}});
  fake_.AddMod("forge-id", "forgeonly");
  fake_.AddModVersion({.id = "f1", .project = "forge-id", .loaders = {"forge"}});
  struct Row {
    std::string link;
    const base::Error* want;
  };
  const Row rows[] = {
      {"https://modrinth.com/mod/fo", &ErrNotModLink},
      {"https://modrinth.com/mod/nowhere", &ErrNotModLink},
      {"alpha", &ErrNoVersion},
      {"snap", &ErrNoVersion},
      {"forgeonly", &ErrNoVersion},
  };
  for (const Row& r : rows) {
    auto got = b_.Build(ctx_, r.link, false);
    ASSERT_FALSE(got) << r.link;
    EXPECT_TRUE(got.error().Is(*r.want)) << r.link << ": " << got.error().text();
  }
}

TEST(Targets, ReleasesFirstThenNewerGamesThenFabric) {
  auto v = [](std::string type, std::vector<std::string> games, std::vector<std::string> loaders) {
    version x;
    x.version_type = std::move(type);
    x.game_versions = std::move(games);
    x.loaders = std::move(loaders);
    return x;
  };
  std::vector<version> vs = {
      v("beta", {"1.21.4"}, {"fabric"}),
      v("alpha", {"1.22"}, {"fabric"}),
      v("release", {"1.21.1", "24w10a"}, {"neoforge", "fabric", "quilt"}),
      v("release", {"1.9.4", "1.20"}, {"fabric"}),
      v("beta", {"1.21.1"}, {"forge", "neoforge"}),
  };
  std::vector<std::string> got;
  for (const cand& c : targets(vs)) {
    got.push_back(c.target.Minecraft + " " + c.target.Loader + (c.release ? " r" : ""));
  }
  EXPECT_THAT(got, ElementsAre("1.21.1 fabric r", "1.21.1 neoforge r", "1.20 fabric r",
                               "1.9.4 fabric r", "1.21.4 fabric"));
}

TEST(Versions, NewerAndBest) {
  EXPECT_TRUE(newer("1.21.1", "1.21"));
  EXPECT_TRUE(newer("1.10", "1.9.9"));
  EXPECT_FALSE(newer("1.21", "1.21.0"));
  EXPECT_FALSE(newer("1.21.1", "1.21.1"));
  EXPECT_TRUE(newer("26.2", "1.21.5"));

  auto v = [](std::string id, std::string type, bool files = true) {
    version x;
    x.id = std::move(id);
    x.version_type = std::move(type);
    x.game_versions = {"1.21.1"};
    x.loaders = {"fabric"};
    if (files) x.files.push_back({});
    return x;
  };
  std::vector<version> vs = {v("a", "alpha"), v("b1", "beta"), v("r0", "release", false),
                             v("r1", "release"), v("b2", "beta")};
  EXPECT_EQ(best(vs, "1.21.1", "fabric")->id, "r1");
  vs.erase(vs.begin() + 3);
  EXPECT_EQ(best(vs, "1.21.1", "fabric")->id, "b1");
  EXPECT_EQ(best(vs, "1.21", "fabric"), nullptr);
  EXPECT_EQ(best(vs, "1.21.1", "neoforge"), nullptr);
}

TEST(Versions, TakenBackGameVersionsAreDropped) {
  auto v = [](std::string number, std::vector<std::string> games, std::string file = "") {
    version x;
    x.version_number = std::move(number);
    x.game_versions = std::move(games);
    x.loaders = {"fabric"};
    if (!file.empty()) x.files.push_back({.url = "", .filename = file});
    return x;
  };
  // Newest first. The 1.20.4 line once also claimed 1.21, which its newer
  // release takes back; the 1.21 line and a version naming no game keep theirs.
  std::vector<version> vs = {
      v("2.1", {"1.20.4"}, "mod-2.1+1.20.4.jar"),
      v("2.0+1.21", {"1.21", "1.21.1"}),
      v("2.0+1.20.4", {"1.20.4", "1.21", "1.20.4.1"}),
      v("1.9", {"1.20.4", "1.21"}),
  };
  EXPECT_THAT(namedFor(vs[0]), ElementsAre("1.20.4"));
  dropTakenBack(vs);
  EXPECT_THAT(vs[0].game_versions, ElementsAre("1.20.4"));
  EXPECT_THAT(vs[1].game_versions, ElementsAre("1.21", "1.21.1"));
  EXPECT_THAT(vs[2].game_versions, ElementsAre("1.20.4", "1.20.4.1"));
  EXPECT_THAT(vs[3].game_versions, ElementsAre("1.20.4", "1.21"));
}

TEST_F(Resolver, BuildsTheBestTargetWithDependenciesAndTheLoader) {
  Mod("fabric-api");
  fake_.AddMod("lib-id", "lib", {{"client_side", "unsupported"}, {"server_side", "unsupported"}});
  fake_.AddModVersion({.id = "lib-v", .project = "lib-id"});
  fake_.AddMod("main-id", "main", {{"title", "Main"}, {"server_side", "unsupported"}});
  fake_.AddModVersion({.id = "old", .project = "main-id", .number = "0.9", .games = {"1.20.1"}});
  fake_.AddModVersion({.id = "new",
                       .project = "main-id",
                       .number = "1.0",
                       .games = {"1.21.1"},
                       .loaders = {"neoforge", "fabric"},
                       .deps = {Dep("fabric-api-id"), Dep("lib-id"), Dep("gone-id", "optional")}});
  auto p = b_.Build(ctx_, "https://modrinth.com/mod/main", false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Mod, "main");
  EXPECT_EQ(p->Title, "Main");
  EXPECT_EQ(p->Target(), "fabric:1.21.1:0.16.9");
  EXPECT_THAT(Slugs(*p), ElementsAre("main", "fabric-api", "lib"));
  EXPECT_EQ(p->Files[0].Why, "mod");
  EXPECT_EQ(p->Files[0].Number, "1.0");
  EXPECT_EQ(p->Files[1].Why, "required by main");
  EXPECT_EQ(p->Files[0].Filename, "new.jar");
  EXPECT_EQ(p->Files[0].URL, fake_.FileUrl("new.jar"));
  EXPECT_EQ(p->Files[0].SHA512.size(), 128u);
  EXPECT_TRUE(p->Files[0].SHA256.empty());
  // The lib runs wherever a mod that needs it runs.
  EXPECT_EQ(p->Files[2].Client, "required");
  EXPECT_EQ(p->Files[2].Server, "unsupported");
  EXPECT_THAT(p->Left, IsEmpty());
  for (const auto& r : fake_.Requests()) EXPECT_EQ(r.Header("User-Agent"), "veltrin-minipack/0.1");
}

TEST_F(Resolver, FollowNeedsRaisesSidesThroughChains) {
  Pack p;
  p.Files = {{.Project = "a", .Client = "required", .Server = "unsupported"},
             {.Project = "b", .Client = "unsupported", .Server = "unsupported"},
             {.Project = "c", .Client = "unsupported", .Server = "optional"}};
  followNeeds(p, {{"a", {"b", "x"}}, {"b", {"c"}}, {"c", {"b"}}});
  EXPECT_EQ(p.Files[1].Client, "required");
  EXPECT_EQ(p.Files[2].Client, "required");
  EXPECT_EQ(p.Files[1].Server, "required");  // c runs on the server and needs b
  EXPECT_EQ(p.Files[0].Server, "unsupported");
}

TEST_F(Resolver, IncompatibilitiesFailTheTargetOrLeaveTheExtraOut) {
  // bad's version says it doesn't work with the mod that needs it.
  fake_.AddMod("bad-id", "bad");
  fake_.AddModVersion({.id = "bad-v", .project = "bad-id", .deps = {Dep("m1-id", "incompatible")}});
  Mod("m1", {Dep("bad-id")});
  // m2 needs a and b, and a says it doesn't work with b.
  Mod("b");
  fake_.AddMod("a-id", "a");
  fake_.AddModVersion({.id = "a-v", .project = "a-id", .deps = {Dep("b-id", "incompatible")}});
  Mod("m2", {Dep("a-id"), Dep("b-id")});
  // m3 says it doesn't work with sodium.
  Mod("sodium");
  Mod("m3", {Dep("sodium-id", "incompatible")});

  auto r1 = b_.Build(ctx_, "m1", false);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text(), "bad doesn't work with a mod it needs");
  auto r2 = b_.Build(ctx_, "m2", false);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "a doesn't work with b");
  auto r3 = b_.Build(ctx_, "m3", true);
  ASSERT_TRUE(r3) << r3.error().text();
  EXPECT_THAT(Slugs(*r3), ElementsAre("m3"));
  EXPECT_THAT(r3->Left, ElementsAre("sodium: m3 says it doesn't work with it"));
}

TEST_F(Resolver, RequirementsTwelveDeepAreFineThirteenAreNot) {
  for (int i = 13; i >= 1; i--) {
    std::string next = "c" + std::to_string(i + 1) + "-id";
    Mod("c" + std::to_string(i), i == 13 ? base::Json::array() : base::Json::array({Dep(next)}));
  }
  auto ok = b_.Build(ctx_, "c1", false);  // c1 at depth 0 .. c13 at depth 12
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Files.size(), 13u);
  Mod("c0", base::Json::array({Dep("c1-id")}));
  auto deep = b_.Build(ctx_, "c0", false);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "requirements go too deep");
}

TEST_F(Resolver, ExtrasTakeAlternatesAndRollBack) {
  Mod("main");
  // sodium has no version for the target; embeddium has.
  Mod("sodium", base::Json::array(), {"1.20.1"});
  Mod("embeddium");
  // lithium needs a mod that has no 1.21.1 version: it is rolled back whole.
  Mod("helper");
  Mod("ghost", base::Json::array(), {"1.20.1"});
  Mod("lithium", {Dep("helper-id"), Dep("ghost-id")});
  // ferrite-core brings a dependency of its own.
  Mod("ferrite-core", {Dep("helper-id")});
  Mod("e4mc");
  b_.Always = {{"e4mc", {}}};

  auto p = b_.Build(ctx_, "main", true);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_THAT(Slugs(*p), ElementsAre("main", "embeddium", "ferrite-core", "helper", "e4mc"));
  EXPECT_EQ(p->Files[1].Why, "extra");
  EXPECT_EQ(p->Files[3].Why, "extra (required by ferrite-core)");
  EXPECT_EQ(p->Files[4].Why, "extra");
  EXPECT_THAT(p->Left,
              ElementsAre("lithium: lithium needs ghost, which has no fabric 1.21.1 version"));

  // Without extras only the always-added ones come.
  auto plain = b_.Build(ctx_, "main", false);
  ASSERT_TRUE(plain);
  EXPECT_THAT(Slugs(*plain), ElementsAre("main", "e4mc"));
}

TEST_F(Resolver, AFailingTargetIsLoggedAndTheNextTriedWithoutAskingTwice) {
  std::vector<std::string> lines;
  b_.Log = base::Logger::CaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  Mod("dep", base::Json::array(), {"1.21.1", "1.21"});
  const base::Json pinned_dep = {
      {"version_id", "dep-v"}, {"project_id", "dep-id"}, {"dependency_type", "required"}};
  fake_.AddMod("main-id", "main");
  fake_.AddModVersion(
      {.id = "m-old", .project = "main-id", .games = {"1.21"}, .deps = {pinned_dep}});
  fake_.AddModVersion(
      {.id = "m-new", .project = "main-id", .games = {"1.21.1"}, .deps = {pinned_dep}});
  fake_.SetFabricLoaders("1.21.1", base::Json::array());
  // Extras on: the built-in ones are not on this Modrinth, on either target.
  auto p = b_.Build(ctx_, "main", true);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Minecraft, "1.21");
  EXPECT_THAT(Slugs(*p), ElementsAre("main", "dep"));
  EXPECT_THAT(lines, ElementsAre("main on fabric 1.21.1: fabric version: no version of this mod "
                                 "that Veltrin can run"));
  std::vector<std::string> asked = Asked();
  std::set<std::string> once(asked.begin(), asked.end());
  EXPECT_EQ(once.size(), asked.size()) << ::testing::PrintToString(asked);

  // A version named by id is fetched; one for another loader is passed over.
  fake_.SetFabricLoaders(
      "1.21.1", base::Json::array({{{"loader", {{"version", "0.16.9"}, {"stable", true}}}}}));
  b_ = Builder();
  b_.API = fake_.api();
  b_.FabricMeta = fake_.fabric_meta();
  fake_.AddMod("pinned-id", "pinned");
  fake_.AddModVersion({.id = "pin-forge", .project = "pinned-id", .loaders = {"forge"}});
  fake_.AddModVersion({.id = "pin-fabric", .project = "pinned-id"});
  fake_.AddModVersion({.id = "pin-newest", .project = "pinned-id"});
  fake_.AddMod("uses-id", "uses");
  fake_.AddModVersion({.id = "uses-v",
                       .project = "uses-id",
                       .deps = {{{"version_id", "pin-fabric"}, {"dependency_type", "required"}}}});
  fake_.AddMod("uses2-id", "uses2");
  fake_.AddModVersion({.id = "uses2-v",
                       .project = "uses2-id",
                       .deps = {{{"version_id", "pin-forge"}, {"dependency_type", "required"}}}});
  auto pinned = b_.Build(ctx_, "uses", false);
  ASSERT_TRUE(pinned) << pinned.error().text();
  EXPECT_EQ(pinned->Files[1].Version, "pin-fabric");
  auto other = b_.Build(ctx_, "uses2", false);
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(other->Files[1].Version, "pin-newest");
}

TEST(NeoForgeFor, PicksTheLastStableOfTheLine) {
  struct Row {
    std::string minecraft;
    std::vector<std::string> list;
    std::string want;  // empty: an error
  };
  const Row rows[] = {
      {"1.21.1", {"21.0.3", "21.1.1", "21.1.5", "21.1.6-beta", "21.10.1"}, "21.1.5"},
      {"1.21.1", {"21.1.6-beta"}, "21.1.6-beta"},
      {"1.21", {"21.0.1-beta", "21.0.2", "21.1.1"}, "21.0.2"},
      {"26.2", {"26.2.0.1-beta", "26.2.1.3"}, "26.2.0.1-beta"},
      {"26.2.1", {"26.2.1.3", "26.2.10.1"}, "26.2.1.3"},
      {"1.20.1", {"21.1.1"}, ""},
  };
  for (const Row& r : rows) {
    auto got = NeoForgeFor(r.minecraft, r.list);
    if (r.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "no NeoForge for " + r.minecraft);
    } else {
      EXPECT_EQ(got.value_or("<error>"), r.want) << r.minecraft;
    }
  }
}

TEST_F(Resolver, LoaderVersionsAndTheirBadAnswers) {
  EXPECT_EQ(b_.loaderVersion(ctx_, "1.21.1", "fabric").value_or("<error>"), "0.16.9");
  EXPECT_EQ(b_.loaderVersion(ctx_, "1.21.1", "neoforge").value_or("<error>"), "21.1.5");
  EXPECT_EQ(b_.loaderVersion(ctx_, "1.21", "neoforge").value_or("<error>"), "21.0.0");
  EXPECT_EQ(fake_.Requests("GET", ".*maven-metadata.xml").size(), 1u);  // read once
  auto none = b_.loaderVersion(ctx_, "1.19", "fabric");                 // an empty list
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoVersion));
  EXPECT_EQ(b_.loaderVersion(ctx_, "1.21.1", "quilt").error().text(), "can't run quilt");
  fake_.SetFabricLoaders("1.18", base::Json::array({{{"loader", {{"version", 7}}}}}));
  EXPECT_FALSE(b_.loaderVersion(ctx_, "1.18", "fabric"));

  // Failures are not remembered; each row asks a new builder.
  auto fresh = [&] {
    Builder b;
    b.API = fake_.api();
    b.FabricMeta = fake_.fabric_meta();
    b.NeoForgeMaven = fake_.neoforge_maven();
    return b;
  };
  fake_.FailNext("GET", ".*maven-metadata.xml", 200, "<metadata><versioning>");
  auto xml = fresh().loaderVersion(ctx_, "1.21.1", "neoforge");
  ASSERT_FALSE(xml);
  EXPECT_THAT(xml.error().text(), HasSubstr("xml: "));
  fake_.FailNext("GET", ".*maven-metadata.xml", 200, "<other/>");
  EXPECT_EQ(fresh().loaderVersion(ctx_, "1.21.1", "neoforge").error().text(),
            "no NeoForge for 1.21.1");

  // A failing loader version fails the build with the loader named.
  Mod("main");
  fake_.FailNext("GET", "/fabric-meta/.*", 503);
  auto p = fresh().Build(ctx_, "main", false);
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().text(), HasSubstr("fabric version: "));
  EXPECT_THAT(p.error().text(), HasSubstr("503 Service Unavailable"));
}

TEST_F(Resolver, BadModrinthAnswersAreErrors) {
  fake_.FailNext("GET", "/v2/project/x", 200, "{not json");
  EXPECT_FALSE(b_.project(ctx_, "x"));
  fake_.FailNext("GET", "/v2/project/y", 200, R"({"id": 7, "slug": "y"})");
  EXPECT_FALSE(b_.project(ctx_, "y"));
  fake_.FailNext("GET", "/v2/project/z/version", 200, R"({"id": "z"})");
  EXPECT_FALSE(b_.versionsOf(ctx_, "z"));
  fake_.FailNext("GET", "/v2/project/w/version", 200, R"([{"id": "v", "game_versions": "1.21"}])");
  EXPECT_FALSE(b_.versionsOf(ctx_, "w"));
  // Missing fields are empty, and errors are not remembered.
  fake_.FailNext("GET", "/v2/project/q", 200, R"({"id": "q"})");
  auto q = b_.project(ctx_, "q");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->slug, "");
  fake_.AddMod("y", "y");
  EXPECT_TRUE(b_.project(ctx_, "y"));
  auto gone = b_.project(ctx_, "nothing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(errNotFound));
  fake_.FailNext("GET", "/v2/project/teapot", 418);
  EXPECT_EQ(b_.project(ctx_, "teapot").error().text(),
            fake_.api() + "/project/teapot: 418 I'm a teapot");
}

class RateLimit : public Resolver {
 protected:
  void SetUp() override {
    Resolver::SetUp();
    b_.Timeout = base::Duration::zero();  // only the waits arm timers
    fake_.AddMod("p-id", "p");
  }
  void Limit(httplib::Headers headers, int times) {
    testkit::Fault f;
    f.status = 429;
    f.headers = std::move(headers);
    fake_.Script("GET", "/v2/project/p", f, times);
  }
  size_t Asks() { return fake_.Requests("GET", "/v2/project/p").size(); }

  testkit::FakeClock clock_;
  base::Context fctx_ = base::Context::Background().WithClock(clock_);
};

TEST_F(RateLimit, WaitsWhatTheHeaderSaysPlusOneElseTen) {
  struct Row {
    std::string reset;
    base::Duration wait;
  };
  const Row rows[] = {{"3", 4s}, {"119", 120s}, {"120", 10s}, {"0", 10s}, {"x", 10s}, {"", 10s}};
  for (const Row& r : rows) {
    fake_.ClearRequests();
    Limit(r.reset.empty() ? httplib::Headers{} : httplib::Headers{{"X-Ratelimit-Reset", r.reset}},
          1);
    base::Result<project> got = base::Fail(base::Error::New("unset"));
    {
      base::Task t([&] { got = b_.project(fctx_, "p"); });
      ASSERT_TRUE(clock_.WaitForTimers(1)) << r.reset;
      clock_.Advance(r.wait - 1ms);
      EXPECT_EQ(Asks(), 1u) << r.reset;
      clock_.Advance(1ms);
    }
    EXPECT_TRUE(got) << r.reset;
    EXPECT_EQ(Asks(), 2u) << r.reset;
    b_ = Builder();  // forget the project
    b_.API = fake_.api();
    b_.Timeout = base::Duration::zero();
  }
}

TEST_F(RateLimit, ASixthLimitFailsAndCancellingEndsTheWait) {
  Limit({}, 6);
  base::Result<project> got = base::Fail(base::Error::New("unset"));
  {
    base::Task t([&] { got = b_.project(fctx_, "p"); });
    for (int i = 0; i < 5; i++) {
      ASSERT_TRUE(clock_.WaitForTimers(1));
      clock_.Advance(10s);
    }
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), fake_.api() + "/project/p: 429 Too Many Requests");
  EXPECT_EQ(Asks(), 6u);

  Limit({}, 1);
  base::Context c = fctx_.WithCancel();
  {
    base::Task t([&] { got = b_.project(c, "p"); });
    ASSERT_TRUE(clock_.WaitForTimers(1));
    c.Cancel();
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrCanceled));
}

}  // namespace
}  // namespace minipack
