#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/hub_fixture_test.h"
#include "app/play_internal.h"
#include "base/datafiles.h"
#include "invite/relay.h"
#include "minipack/minipack.h"
#include "testing/fake_clock.h"
#include "testing/fake_java.h"
#include "testing/fake_store.h"
#include "web/http.h"

namespace app {
namespace {

// --- Launch requests ---

TEST(LinkTest, LooksLikeALink) {
  struct Case {
    std::string text;
    bool link;
  } cases[] = {{"https://modrinth.com/mod/sodium", true},
               {"modrinth.com/mod/x", true},
               {"modrinth.com", false},
               {"a/b", false},
               {"https://modrinth.com/mod/so dium", false},
               {"https://modrinth.com/mod/\tx", false},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(looksLikeLink(c.text), c.link) << c.text;
}

TEST(NewWorldArgsTest, NameModeAndPick) {
  What w;
  EXPECT_TRUE(newWorldArgs(w).empty());
  w.NewWorld = true;
  EXPECT_EQ(newWorldArgs(w), std::vector<std::string>{"-Ddovrel.newworld=true"});
  w.NewName = "Castle";
  w.NewMode = "creative";
  EXPECT_EQ(
      newWorldArgs(w),
      (std::vector<std::string>{"-Ddovrel.newworld=true", "-Ddovrel.newworld.name=Castle",
                                "-Ddovrel.newworld.mode=creative", "-Ddovrel.newworld.make=true"}));
  w.Pick = true;
  EXPECT_EQ(newWorldArgs(w).size(), 3u);
}

// --- Game watch ---

TEST(WatchTest, MarkersAndHostingAddresses) {
  EXPECT_TRUE(modLoadFailed("[main] Mod loading has failed"));
  EXPECT_TRUE(modLoadFailed("Incompatible mods found!"));
  EXPECT_FALSE(modLoadFailed("mod loading has failed"));  // letter case counts
  const std::string domain = invite::RelayDomains().at(0);
  EXPECT_EQ(hostingAddress("[e4mc] Domain assigned: abc-1.x." + domain + " now"),
            "abc-1.x." + domain);
  EXPECT_EQ(hostingAddress("Domain assigned: abc.example.org"), "");
  EXPECT_EQ(hostingAddress("Domain assigned " + domain), "");
}

TEST(WatchTest, LinkProblemsAndTheNetwork) {
  EXPECT_EQ(linkProblem(base::Error::Wrapping("x", minipack::ErrNotModLink)),
            "That link isn't a Minecraft mod.");
  EXPECT_EQ(linkProblem(minipack::ErrNoVersion),
            "That mod doesn't work with Veltrin yet. Try a different mod.");
  EXPECT_EQ(linkProblem(base::Error::New("boom")),
            "Couldn't get that mod ready. Try again, or try a different mod.");
  // A real refused connection on loopback, wrapped once more.
  web::Request req;
  req.url = "http://127.0.0.1:1/";
  auto res = web::Client::Shared().Do(base::Context::Background(), req);
  ASSERT_FALSE(res.has_value());
  base::Error wrapped = base::Error::Wrapping("mod link: " + res.error().text(), res.error());
  EXPECT_TRUE(isOffline(wrapped)) << wrapped.text();
  EXPECT_EQ(linkProblem(wrapped),
            "Couldn't reach the mod's page. Check the internet, then try again.");
}

TEST(WatchTest, NewestSince) {
  testkit::TempDir d;
  const base::Time start = base::FromUnixMillis(1'700'000'000'000);
  EXPECT_EQ(newestSince(d.Join("none"), start), "");
  d.Put("c/old.txt", "x");
  d.Put("c/a.txt", "x");
  d.Put("c/b.txt", "x");
  ASSERT_TRUE(base::SetMtime(d.Join("c/old.txt"), 1'600'000'000'000).ok());
  ASSERT_TRUE(base::SetMtime(d.Join("c/a.txt"), 1'700'000'005'000).ok());
  ASSERT_TRUE(base::SetMtime(d.Join("c/b.txt"), 1'700'000'009'000).ok());
  EXPECT_EQ(newestSince(d.Join("c"), start), d.Join("c/b.txt"));
  ASSERT_TRUE(base::SetMtime(d.Join("c/a.txt"), 1'700'000'009'000).ok());
  EXPECT_EQ(newestSince(d.Join("c"), start), d.Join("c/a.txt"));  // equal times: name order
  EXPECT_EQ(newestSince(d.Join("c"), base::FromUnixMillis(1'800'000'000'000)), "");
}

TEST(WatchTest, ScrubbedTexts) {
  const std::string token = "eyJhbGciOiJub25lIn0.eyJleHAiOjE3MDAwMDAwMDB9.fake1234abcd";
  std::string out = scrubbed("at /home/kid/game/x and " + token + " done", "/home/kid");
  EXPECT_EQ(out, "at ~/game/x and [hidden] done");
  EXPECT_EQ(scrubbed("java.lang.NullPointerException at net.minecraft.Foo", "/home/kid"),
            "java.lang.NullPointerException at net.minecraft.Foo");
}

class LoadingTest : public HubTest {
 protected:
  std::shared_ptr<Loading> Make(const std::string& recorded = "") {
    if (!recorded.empty()) dir.Put("data/minecraft/open-secs", recorded);
    return std::make_shared<Loading>(*hub, base::Context::Background().WithClock(clock),
                                     dir.Join("data/minecraft/open-secs"));
  }
  testkit::FakeClock clock;
};

TEST_F(LoadingTest, ExpectedTimeFromTheRecordedStart) {
  struct Case {
    std::string text;
    double secs;
  } cases[] = {{"", 30}, {"2.5", 30}, {"600", 30}, {"abc", 30}, {" 45\n", 45}, {"41.7", 41.7}};
  for (const Case& c : cases) {
    if (c.text.empty()) IGNORE_ERROR(base::RemoveAll(dir.Join("data/minecraft/open-secs")));
    auto l = Make(c.text);
    EXPECT_NEAR(std::chrono::duration<double>(l->took()).count(), c.secs, 1e-6) << c.text;
  }
}

TEST_F(LoadingTest, StagesAndTime) {
  auto l = Make("45");
  EXPECT_FLOAT_EQ(l->fraction(), 0);
  l->line("[Render thread] Backend library: LWJGL");
  EXPECT_FLOAT_EQ(l->fraction(), 0.55f);
  l->line("Loading Minecraft 26.2");
  EXPECT_FLOAT_EQ(l->fraction(), 0.55f);  // never backwards
  clock.Advance(std::chrono::seconds(45));
  EXPECT_FLOAT_EQ(l->fraction(), 0.95f);
  clock.Advance(std::chrono::seconds(45));
  EXPECT_FLOAT_EQ(l->fraction(), 0.95f);  // 95 % at most by time
  EXPECT_FALSE(l->done());
  l->line("Steve joined the game");
  EXPECT_TRUE(l->done());
  EXPECT_EQ(base::ReadFile(dir.Join("data/minecraft/open-secs")).value(), "90.0");
  clock.Advance(std::chrono::seconds(1));
  l->line("Steve joined the game");  // written again, nothing else
  EXPECT_EQ(base::ReadFile(dir.Join("data/minecraft/open-secs")).value(), "91.0");
}

TEST_F(LoadingTest, TheTickerEndsAfterThreeTimesTheExpectedTime) {
  ASSERT_TRUE(hub->Start().ok());
  auto l = Make("45");
  l->begin();
  EXPECT_FLOAT_EQ(hub->Snapshot().Loading, 0.02f);
  int ticks = 0;
  bool seen95 = false;
  for (int tries = 0; !l->done() && tries < 5000; tries++) {
    if (!clock.WaitForTimers(1, std::chrono::milliseconds(20))) continue;
    clock.Advance(std::chrono::milliseconds(250));
    if (++ticks == 45 * 4 + 1) {
      seen95 = Eventually([&] { return hub->Snapshot().Loading >= 0.94f; });
    }
  }
  EXPECT_TRUE(seen95);
  ASSERT_TRUE(Eventually([&] { return l->done(); }));
  EXPECT_GE(clock.Now() - base::Time(testkit::FakeClock::DefaultStart()),
            std::chrono::seconds(135));
  EXPECT_EQ(hub->Snapshot().Loading, 0);
}

TEST_F(LoadingTest, GameEndedReportsShortRunsAndCrashes) {
  const auto now = std::chrono::system_clock::now();
  hub->gameEnded("world", "Castle", now - std::chrono::seconds(9), {});
  auto e = reports->WaitFor("game_end", 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields["ok"], false);
  EXPECT_EQ(e->fields["error"], std::string(kClosedRightAway));
  hub->gameEnded("world", "Castle", now - std::chrono::seconds(10), {});
  e = reports->WaitFor("game_end", 2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields["ok"], true);
  EXPECT_FALSE(e->fields.contains("log"));

  dir.Put("game/crash-reports/old.txt", "old crash");
  ASSERT_TRUE(base::SetMtime(dir.Join("game/crash-reports/old.txt"), 1'000).ok());
  hub->gameEnded("world", "Castle", now - std::chrono::seconds(60), {});
  e = reports->WaitFor("game_end", 3);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields["ok"], true);  // a report from before the start is not this run's

  dir.Put("game/crash-reports/new.txt", std::string(40000, 'c'));
  dir.Put("game/logs/latest.log", "line one\nline two\n");
  hub->gameEnded("world", "Castle", now - std::chrono::seconds(60), {});
  e = reports->WaitFor("game_end", 4);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields["ok"], false);
  EXPECT_EQ(e->fields["crash"].get<std::string>().size(), 30000u);
  EXPECT_NE(e->fields["log"].get<std::string>().find("line two"), std::string::npos);
}

TEST_F(LoadingTest, TwoFailedStartsRollThePackBack) {
  {
    std::lock_guard lock(hub->mu);
    hub->state.VersionID = "v-new";
    hub->state.Version = "2.0";
    hub->state.Minecraft = "26.2";
  }
  hub->packStartFailed();
  EXPECT_TRUE(reports->Named("pack_rolled_back").empty());
  // No installer yet: the roll-back waits and the count stays.
  hub->packStartFailed();
  std::lock_guard lock(hub->mu);
  EXPECT_EQ(hub->startFails, 2);
}

// --- Relay settings ---

TEST(RelayTest, BrokerLines) {
  testkit::TempDir d;
  const std::string file = d.Join("g/config/e4mc/e4mc.toml");
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"missing", std::nullopt, "brokerUrl = \"https://b/getBestRelay\"\nuseBroker = true\n"},
      {"empty", "", "brokerUrl = \"https://b/getBestRelay\"\nuseBroker = true\n"},
      {"replaced in place", "a = 1\nbrokerUrl=\"x\"\nb = 2\nuseBroker = false\nc = 3\n",
       "a = 1\nbrokerUrl = \"https://b/getBestRelay\"\nb = 2\nuseBroker = true\nc = 3\n"},
      {"no last line feed", "a = 1",
       "a = 1\nbrokerUrl = \"https://b/getBestRelay\"\nuseBroker = true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IGNORE_ERROR(base::RemoveAll(file));
    if (c.before) d.Put("g/config/e4mc/e4mc.toml", *c.before);
    ASSERT_TRUE(writeE4mcBroker(d.Join("g"), "https://b/getBestRelay").ok());
    EXPECT_EQ(base::ReadFile(file).value(), c.after);
  }
  // The same lines again: not written (the time stays).
  ASSERT_TRUE(base::SetMtime(file, 1'000'000).ok());
  ASSERT_TRUE(writeE4mcBroker(d.Join("g"), "https://b/getBestRelay").ok());
  EXPECT_EQ(base::Stat(file)->mtime_ms, 1'000'000);
  // Bad addresses are refused and the file kept.
  for (std::string bad : {"https://b/\"", "https://b/\\x", "https://b/\nuseBroker = false"}) {
    EXPECT_FALSE(writeE4mcBroker(d.Join("g"), bad).ok()) << bad;
    EXPECT_EQ(base::Stat(file)->mtime_ms, 1'000'000);
  }
}

class RelayHubTest : public HubTest {};

TEST_F(RelayHubTest, TheStoresOwnBrokerWhenItAnswers) {
  testkit::FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  hub->Endpoints.WorldStore = store.url() + "//";  // trailing slashes go
  hub->Endpoints.PublicBroker = "https://public.example/getBestRelay";
  const std::string main_file = dir.Join("game/config/e4mc/e4mc.toml");
  const std::string pack_file = dir.Join("packs/p/config/e4mc/e4mc.toml");
  enum class Store { kRelay, kNone, kStalls };
  struct Case {
    const char* what;
    Store store;
    std::string broker;
  } cases[] = {
      {"200", Store::kRelay, store.url() + "/v1/relay"},
      {"404", Store::kNone, "https://public.example/getBestRelay"},
      {"no answer within 3 s", Store::kStalls, "https://public.example/getBestRelay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.store == Store::kNone) store.FailNext("GET", "/v1/relay", 404);
    if (c.store == Store::kStalls) store.Stall("GET", "/v1/relay");
    const auto began = std::chrono::steady_clock::now();
    hub->setRelay(base::Context::Background(), dir.Join("packs/p"));
    if (c.store == Store::kStalls) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
      store.ReleaseStalls();
    }
    const std::string want = "brokerUrl = \"" + c.broker + "\"\nuseBroker = true\n";
    EXPECT_EQ(base::ReadFile(main_file).value_or(""), want);
    EXPECT_EQ(base::ReadFile(pack_file).value_or(""), want);
  }
  EXPECT_EQ(store.Requests("GET", "/v1/relay").size(), 3u);
}

// --- Game modes and own player ---

nbt::Compound Level(std::optional<int64_t> type, bool player = false) {
  nbt::Compound data = nbt::NewCompound();
  if (type) data.Set("GameType", nbt::Int(static_cast<int32_t>(*type)));
  data.Set("allowCommands", nbt::Byte(0));
  if (player) {
    nbt::Compound p = nbt::NewCompound();
    p.Set("playerGameType", nbt::Int(0));
    data.Set("Player", nbt::Of(p));
  }
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  return root;
}

TEST(ModesTest, UuidInts) {
  auto a = uuidInts("00000001-0000-0002-ffff-fffe80000000");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::array<int32_t, 4>{1, 2, -2, INT32_MIN}));
  EXPECT_EQ(uuidInts("0000000100000002FFFFFFFE80000000"), a);
  EXPECT_FALSE(uuidInts("000000010000000200000003000000"));   // 30 digits
  EXPECT_FALSE(uuidInts("0000000100000002000000030000000"));  // 31
  EXPECT_FALSE(uuidInts("0000000100000002000000030000000g"));
}

TEST(ModesTest, SetGameMode) {
  testkit::TempDir d;
  ASSERT_TRUE(base::MakeDirs(d.Join("w/playerdata")).ok());
  ASSERT_TRUE(nbt::WriteFile(d.Join("w/level.dat"), Level(0, true), true).ok());
  nbt::Compound p = nbt::NewCompound();
  p.Set("playerGameType", nbt::Int(0));
  ASSERT_TRUE(nbt::WriteFile(d.Join("w/playerdata/a.dat"), p, true).ok());
  ASSERT_TRUE(nbt::WriteFile(d.Join("w/playerdata/a.dat_old"), p, true).ok());
  ASSERT_TRUE(setGameMode(d.Join("w"), "creative").ok());
  auto level = nbt::ReadFile(d.Join("w/level.dat")).value();
  nbt::Compound data = level.root.GetCompound("Data");
  EXPECT_TRUE(level.gzip);
  EXPECT_EQ(data.Int64("GameType"), 1);
  EXPECT_EQ(data.Int64("allowCommands"), 1);
  EXPECT_EQ(data.GetCompound("Player").Int64("playerGameType"), 1);
  EXPECT_EQ(nbt::ReadFile(d.Join("w/playerdata/a.dat"))->root.Int64("playerGameType"), 1);
  EXPECT_EQ(nbt::ReadFile(d.Join("w/playerdata/a.dat_old"))->root.Int64("playerGameType"), 0);
  ASSERT_TRUE(setGameMode(d.Join("w"), "survival").ok());
  data = nbt::ReadFile(d.Join("w/level.dat"))->root.GetCompound("Data");
  EXPECT_EQ(data.Int64("GameType"), 0);
  EXPECT_EQ(data.Int64("allowCommands"), 1);  // kept
  // No Data: refused, nothing written.
  ASSERT_TRUE(base::MakeDirs(d.Join("v")).ok());
  ASSERT_TRUE(nbt::WriteFile(d.Join("v/level.dat"), nbt::NewCompound(), false).ok());
  EXPECT_FALSE(setGameMode(d.Join("v"), "creative").ok());
}

TEST(ModesTest, SetSingleplayerKeepsTheOldPlayer) {
  testkit::TempDir d;
  nbt::Compound root = Level(0, true);
  nbt::Compound data = root.GetCompound("Data");
  data.Set("singleplayer_uuid", nbt::Ints({1, 2, 3, 4}));
  ASSERT_TRUE(base::MakeDirs(d.Join("w")).ok());
  ASSERT_TRUE(nbt::WriteFile(d.Join("w/level.dat"), root, true).ok());
  // The same values: nothing written, Player stays.
  ASSERT_TRUE(base::SetMtime(d.Join("w/level.dat"), 1'000'000).ok());
  ASSERT_TRUE(setSingleplayer(d.Join("w/level.dat"), {1, 2, 3, 4}).ok());
  EXPECT_EQ(base::Stat(d.Join("w/level.dat"))->mtime_ms, 1'000'000);
  ASSERT_TRUE(setSingleplayer(d.Join("w/level.dat"), {5, 6, 7, -8}).ok());
  data = nbt::ReadFile(d.Join("w/level.dat"))->root.GetCompound("Data");
  EXPECT_EQ(data.Get("Player"), nullptr);
  EXPECT_EQ(*data.Get("singleplayer_uuid")->As<std::vector<int32_t>>(),
            (std::vector<int32_t>{5, 6, 7, -8}));
  auto kept = nbt::ReadFile(d.Join("w/playerdata/00000001-0000-0002-0000-000300000004.dat"));
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->root.Int64("playerGameType"), 0);
}

class ModesHubTest : public HubTest {};

TEST_F(ModesHubTest, PendingModes) {
  ASSERT_TRUE(base::MakeDirs(dir.Join("data")).ok());
  AddWorld("W", "W", 1);
  EXPECT_EQ(hub->modeOf("W"), "survival");  // no GameType
  EXPECT_EQ(hub->modeOf("missing"), "");
  hub->setMode("W", "creative");
  EXPECT_EQ(hub->modeOf("W"), "creative");
  EXPECT_EQ(base::ReadFile(dir.Join("data/modes.json")).value(), R"({"W":"creative"})");
  hub->applyMode("W");
  EXPECT_TRUE(hub->switchedModes().empty());
  EXPECT_EQ(base::ReadFile(dir.Join("data/modes.json")).value(), "{}");
  EXPECT_EQ(hub->modeOf("W"), "creative");  // now from level.dat
  ASSERT_TRUE(nbt::WriteFile(dir.Join("game/saves/W/level.dat"), Level(2), true).ok());
  EXPECT_EQ(hub->modeOf("W"), "");
}

TEST_F(ModesHubTest, OwnPlayerMatchesTheAccountInAnyCase) {
  ASSERT_TRUE(hub->Start().ok());
  dir.Put(
      "data/portablemc_msa.json",
      R"({"accounts": [{"username": "Steve", "uuid": "00000001-0000-0002-0000-000300000004"}]})");
  AddWorld("W", "W", 1);
  hub->ownPlayer("W", "steve");
  auto data = nbt::ReadFile(dir.Join("game/saves/W/level.dat"))->root.GetCompound("Data");
  ASSERT_NE(data.Get("singleplayer_uuid"), nullptr);
  EXPECT_EQ(*data.Get("singleplayer_uuid")->As<std::vector<int32_t>>(),
            (std::vector<int32_t>{1, 2, 3, 4}));
}

// --- The launch, end to end with the fake driver and game ---

class PlayTest : public HubTest {
 protected:
  void SetUp() override {
    dir.Put(
        "data/portablemc_msa.json",
        R"({"accounts": [{"username": "Steve", "uuid": "00000001-0000-0002-0000-000300000004"}]})");
    dir.Put("data/settings.json", R"({"account": "Steve"})");
    // The game is the fake game, run as java of a fake Java home.
    ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
    Driver({{"java", dir.Join("jdk/bin/java")}});
    ASSERT_TRUE(hub->Start().ok());
    ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Ready; }));
  }

  // The argv of the fake driver's last launch.
  std::vector<std::string> LaunchArgv() {
    std::vector<std::string> out;
    auto text = base::ReadFile(dir.Join("data/minecraft/fakedriver-calls.jsonl"));
    if (!text) return out;
    size_t at = 0;
    while (at < text->size()) {
      size_t nl = text->find('\n', at);
      if (nl == std::string::npos) nl = text->size();
      auto j = base::ParseJson(text->substr(at, nl - at));
      at = nl + 1;
      if (!j || !j->contains("argv")) continue;
      std::vector<std::string> argv = (*j)["argv"].get<std::vector<std::string>>();
      if (std::find(argv.begin(), argv.end(), "--dry") == argv.end() &&
          std::find(argv.begin(), argv.end(), "start") != argv.end())
        out = argv;
    }
    return out;
  }
};

TEST_F(PlayTest, ALocalWorldStartsAndEnds) {
  AddWorld("Castle", "Castle", 1);
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  hub->Play(w);
  EXPECT_EQ(hub->Snapshot().Starting, "Castle");
  hub->Play(w);  // ignored while pending
  auto start = reports->WaitFor("game_start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "world");
  EXPECT_EQ(start->fields["name"], "Castle");
  auto end = reports->WaitFor("game_end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->fields["what"], "world");
  EXPECT_EQ(reports->Named("game_start").size(), 1u);
  ASSERT_TRUE(Eventually([&] {
    app::Snapshot s = hub->Snapshot();
    return s.Starting.empty() && s.Playing.empty() && !hub->GameOpen();
  }));
  std::vector<std::string> argv = LaunchArgv();
  std::string joined;
  for (const std::string& a : argv) joined += a + " ";
  EXPECT_NE(joined.find("--jvm-arg=-Ddovrel.port="), std::string::npos) << joined;
  EXPECT_NE(joined.find("--jvm-arg=-Dfabric.modsFolder=" + dir.Join("data/pack/mods")),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("--jvm-arg=-XX:SharedArchiveFile=" + dir.Join("data/minecraft/game.jsa")),
            std::string::npos);
  EXPECT_NE(joined.find("Castle"), std::string::npos);
  EXPECT_TRUE(base::Exists(dir.Join("game/config/e4mc/e4mc.toml")));
  auto data = nbt::ReadFile(dir.Join("game/saves/Castle/level.dat"))->root.GetCompound("Data");
  EXPECT_NE(data.Get("singleplayer_uuid"), nullptr);
}

TEST_F(PlayTest, NewWorldOptionsInOrder) {
  side->name = {"Castle", ""};  // the world side's cleaned name
  hub->StartNewWorld("  Castle  ", "Creative", "", false);
  auto end = reports->WaitFor("game_end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->fields["what"], "new_world");
  std::vector<std::string> argv = LaunchArgv();
  std::vector<std::string> jvm;
  for (const std::string& a : argv)
    if (a.starts_with("--jvm-arg=")) jvm.push_back(a.substr(10));
  ASSERT_GE(jvm.size(), 9u);
  EXPECT_TRUE(jvm[0].starts_with("-Ddovrel.port="));
  EXPECT_EQ(
      std::vector<std::string>(jvm.begin() + 1, jvm.begin() + 5),
      (std::vector<std::string>{"-Ddovrel.newworld=true", "-Ddovrel.newworld.name=Castle",
                                "-Ddovrel.newworld.mode=survival", "-Ddovrel.newworld.make=true"}));
  EXPECT_TRUE(jvm[5].starts_with("-Dfabric.modsFolder="));
  EXPECT_EQ(jvm[6], "-XX:+IgnoreUnrecognizedVMOptions");
  EXPECT_EQ(jvm[7], "-XX:+AutoCreateSharedArchive");
  EXPECT_TRUE(jvm[8].starts_with("-XX:SharedArchiveFile="));
  EXPECT_TRUE(argv.back().starts_with("fabric:26.2:")) << argv.back();
}

TEST_F(PlayTest, FormProblemsAndDamagedPackRecords) {
  side->name = {"", "Give the world a name."};
  hub->StartNewWorld("", "creative", "not a link", false);
  app::Snapshot s = hub->Snapshot();
  EXPECT_FALSE(s.FormProblem.empty());
  EXPECT_EQ(s.NewWorld.LinkProblem, "");  // hidden by the name problem
  EXPECT_EQ(s.Starting, "");
  side->name = {};
  hub->StartNewWorld("Castle", "creative", "not a link", false);
  EXPECT_EQ(hub->Snapshot().NewWorld.LinkProblem, std::string(kNotALink));
  EXPECT_TRUE(reports->Named("game_start").empty());
  // A world with a damaged mod-set record, or a shared world whose store
  // record holds an empty one, plays with the fixed modpack.
  AddWorld("Packed", "Packed", 1);
  dir.Put("game/saves/Packed/veltrin-pack.json", "{}");
  What w;
  w.World = "Packed";
  hub->Play(w);
  auto start = reports->WaitFor("game_start");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->fields.contains("mod"));
  ASSERT_TRUE(reports->WaitFor("game_end"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  {
    std::lock_guard lock(hub->mu);
    worldsync::WorldInfo info;
    info.ID = "w-packed";
    info.Pack = base::Json::object();
    hub->storeWorlds = std::vector<worldsync::WorldInfo>{info};
  }
  ::setenv("SKERROW_JOIN", "1", 1);
  side->plan = {.Host = "Alex", .Address = "abc.example.net:25570"};
  What shared;
  shared.World = "Castle";
  shared.Label = "Castle";
  shared.Shared = "w-packed";
  hub->Play(shared);
  auto joined = reports->WaitFor("game_start", 2);
  ::unsetenv("SKERROW_JOIN");
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->fields.contains("mod"));
  EXPECT_TRUE(reports->Named("mod_pack").empty());
}

TEST_F(PlayTest, CancelDuringTheAccountWait) {
  dir.Put("data/portablemc_msa.json", R"({"accounts": []})");
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account.clear();
    hub->snap.Current.clear();
  }
  hub->Play({});
  EXPECT_EQ(hub->Snapshot().Starting, "Minecraft");
  hub->CancelStart();
  EXPECT_EQ(hub->Snapshot().Starting, "");
  // While the cancelled task has not ended, another start is told to wait;
  // when it has ended already, the new start waits for an account in turn.
  hub->Play({});
  hub->CancelStart();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  EXPECT_TRUE(reports->Named("game_start").empty());
}

// --- Shared worlds over the world side ---

What SharedCastle() {
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  w.Shared = "id-castle";
  return w;
}

TEST_F(PlayTest, TheWaitPathHostsWhenThePlanSaysSo) {
  ASSERT_TRUE(hub->pack->HasOurMod());
  AddWorld("Castle", "Castle", 1);
  auto run = std::make_shared<HostingRun>();
  run->World = "id-castle";
  run->Claim = "c1";
  side->plan = {.Hosting = run};
  side->Delay("sharedPlan", std::chrono::seconds(1));
  hub->Play(SharedCastle());
  auto plan = reports->WaitFor("shared_plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fields["role"], "host");
  EXPECT_EQ(plan->fields["world"], "id-castle");
  EXPECT_GE(plan->fields["secs"].get<double>(), 1.0);
  ASSERT_TRUE(reports->WaitFor("game_end"));
  EXPECT_EQ(reports->Named("game_start").at(0).fields["what"], "shared");
  EXPECT_TRUE(side->WaitFor("onHosting fake-host." + invite::RelayDomains().at(0)));
  ASSERT_TRUE(side->WaitFor("hostStopped id-castle"));
  EXPECT_EQ(side->Count("startHosting id-castle Castle"), 1);
  std::vector<std::string> argv = LaunchArgv();
  std::string joined;
  for (const std::string& a : argv) joined += a + " ";
  EXPECT_NE(joined.find("-Ddovrel.shared=true --jvm-arg=-Ddovrel.wait=true"), std::string::npos)
      << joined;
  EXPECT_EQ(joined.find("-Ddovrel.host=true"), std::string::npos);
  EXPECT_EQ(joined.find("saves/Castle"), std::string::npos);  // the world comes over "/go"
}

TEST_F(PlayTest, AFailedPlanTellsTheWaitingGameToQuit) {
  AddWorld("Castle", "Castle", 1);
  side->plan = {.Problem = "Someone else is saving Castle."};
  hub->Play(SharedCastle());
  auto plan = reports->WaitFor("shared_plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fields["role"], "none");
  ASSERT_TRUE(reports->WaitFor("game_end"));
  ASSERT_TRUE(Eventually([&] { return !hub->GameOpen() && hub->Snapshot().Starting.empty(); }));
  EXPECT_EQ(hub->Snapshot().Notice, "Someone else is saving Castle.");
  EXPECT_EQ(side->Count("startHosting"), 0);
  EXPECT_EQ(side->Count("hostStopped"), 0);
}

TEST_F(PlayTest, PlanFirstJoinsOrRefuses) {
  ::setenv("SKERROW_JOIN", "1", 1);
  AddWorld("Castle", "Castle", 1);
  side->plan = {.Host = "Alex", .Address = "abc.example.net:25570"};
  hub->Play(SharedCastle());
  auto start = reports->WaitFor("game_start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "shared_join");
  ASSERT_TRUE(reports->WaitFor("game_end"));
  std::vector<std::string> argv = LaunchArgv();
  std::string joined;
  for (const std::string& a : argv) joined += a + " ";
  EXPECT_NE(joined.find("-Ddovrel.shared=true"), std::string::npos);
  EXPECT_EQ(joined.find("-Ddovrel.wait=true"), std::string::npos);
  EXPECT_NE(joined.find("abc.example.net"), std::string::npos) << joined;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching && hub->snap.Host.empty();
  }));

  side->plan = {.Problem = "Castle is busy."};
  hub->Play(SharedCastle());
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Notice == "Castle is busy."; }));
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Starting.empty(); }));
  EXPECT_EQ(reports->Named("game_start").size(), 1u);
  ::unsetenv("SKERROW_JOIN");
}

// --- Ends of a run ---

TEST_F(PlayTest, SignInFailuresAndOtherErrors) {
  struct Case {
    const char* what;
    std::string line;
    bool signin;
  } cases[] = {
      {"the driver's sign-in failed", "error_auth_refresh\tinvalid_grant", true},
      {"a download of authlib failed", "error_download\tauthlib-6.0.jar", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver({{"java", dir.Join("jdk/bin/java")}, {"launch", {{"lines", {c.line}}, {"exit", 1}}}});
    hub->DismissNotice();
    {
      std::lock_guard lock(hub->mu);
      hub->snap.Again = false;
    }
    hub->Play({});
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(hub->mu);
      return !hub->launching && hub->snap.Starting.empty();
    }));
    // Signing in again asks for the saved sign-in to be renewed.
    EXPECT_EQ(hub->Snapshot().Again, c.signin);
    EXPECT_EQ(hub->Snapshot().Notice, c.signin ? "" : std::string(kClosedUnexpectedly));
  }
}

TEST_F(PlayTest, TwoCrashesBeforeTheTitleRollThePackBack) {
  dir.Put("game/fakegame.json", R"({"crash": "java.lang.Boom at /home/x", "crashAt": "start"})");
  for (int run = 1; run <= 2; run++) {
    hub->Play({});
    auto end = reports->WaitFor("game_end", run);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->fields["ok"], false);
    EXPECT_TRUE(end->fields.contains("crash"));
    EXPECT_TRUE(end->fields.contains("log"));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(hub->mu);
      return !hub->launching;
    }));
  }
  auto rolled = reports->WaitFor("pack_rolled_back");
  ASSERT_TRUE(rolled);
  EXPECT_TRUE(base::Exists(dir.Join("data/pack/bad.json")));
}

TEST_F(PlayTest, ModMarkersStopTheGameOnceAfterTwoSeconds) {
  dir.Put("game/fakegame.json", R"({"hold": true})");
  pmc::Start start;
  {
    std::lock_guard lock(hub->mu);
    start.Target = hub->state.Target();
  }
  start.GameDir = hub->GameDir;
  start.Java = dir.Join("jdk/bin/java");
  std::shared_ptr<pmc::Game> g = hub->pmc.Launch(start);
  auto watch = std::make_shared<LineWatch>();
  watch->a = hub.get();
  watch->label = "Packed";
  watch->ownMods = true;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) (*watch)("Mod loading has failed");
  {
    std::lock_guard lock(watch->gameMu);
    watch->game = g;
  }
  EXPECT_TRUE(watch->modsFailed.load());
  ASSERT_TRUE(g->Done().Wait(base::Context::Background(), std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  int logged = 0;
  {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log) logged += l.find("the mods didn't load") != std::string::npos;
  }
  EXPECT_EQ(logged, 1);

  // The fixed modpack, or a marker after the title screen, never stops it.
  auto fixed = std::make_shared<LineWatch>();
  fixed->a = hub.get();
  (*fixed)("Mod loading has failed");
  EXPECT_FALSE(fixed->modsFailed.load());
  auto late = std::make_shared<LineWatch>();
  late->a = hub.get();
  late->ownMods = true;
  {
    std::lock_guard lock(hub->mu);
    hub->reachedGame = true;
  }
  (*late)("<Alex> Mod loading has failed");
  EXPECT_FALSE(late->modsFailed.load());
}

class QueuedPlayTest : public HubTest {};

TEST_F(QueuedPlayTest, AStartBeforeThePreparationWaitsForIt) {
  dir.Put(
      "data/portablemc_msa.json",
      R"({"accounts": [{"username": "Steve", "uuid": "00000001-0000-0002-0000-000300000004"}]})");
  dir.Put("data/settings.json", R"({"account": "Steve"})");
  // The preparation fails first (the driver can't install), then works on
  // the retry that the start asks for.
  Driver({{"install", {{"fail", "other"}}}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(Eventually([&] { return !hub->Snapshot().PrepProblem.empty(); }));
  EXPECT_FALSE(hub->Snapshot().Ready);
  Driver(base::Json::object());
  hub->Play({});
  EXPECT_EQ(hub->Snapshot().Starting, "Minecraft");
  auto start = reports->WaitFor("game_start");  // the retry prepared it, the queue ran it
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "minecraft");
  EXPECT_EQ(start->fields["name"], "Minecraft");
}

}  // namespace
}  // namespace app
