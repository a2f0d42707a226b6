// Two computers sharing one world over one loopback world store, each a
// started hub with the fake driver and the fake game: one hosts, the other
// joins, the host's end saves and gives the world back, and the next player
// gets what was built.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/hub_fixture_test.h"
#include "app/shared_fixture_test.h"
#include "app/store_side.h"
#include "invite/relay.h"
#include "testing/fake_java.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"
#include "testing/fake_reporter.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using base::Json;

constexpr const char* kWorld = "w-castle";

// One computer: its own folders, account, key and hub.
struct Computer {
  std::string name;
  std::string root;
  std::shared_ptr<testkit::FakeReporter> reports = std::make_shared<testkit::FakeReporter>();
  std::unique_ptr<App> hub;
  StoreSide* side = nullptr;
  std::shared_ptr<std::mutex> log_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  bool Logged(const std::string& part) {
    std::lock_guard lock(*log_mu);
    for (const std::string& l : *log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::string Join(const std::string& rel) const { return root + "/" + rel; }
  Snapshot Snap() { return hub->Snapshot(); }
  bool Idle() {
    std::lock_guard lock(hub->mu);
    return !hub->game && !hub->launching && hub->snap.Saving.empty() && !hub->checking;
  }
};

class SharedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(modrinth.Start().ok());
    testkit::AddPackReleases(modrinth);
    ASSERT_TRUE(store.Start().ok());
    store.AddAccount("k-alice", "Alice", 10);
    store.AddAccount("k-bob", "Bob", 11);
    ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
    Make(alice, "Alice", "k-alice");
    Make(bob, "Bob", "k-bob");
  }
  void TearDown() override {
    alice.hub.reset();
    bob.hub.reset();
  }

  void Make(Computer& c, const std::string& name, const std::string& key) {
    c.name = name;
    c.root = dir.Join(name);
    dir.Put(name + "/data/portablemc_msa.json",
            Json{{"accounts", Json::array({{{"username", name},
                                            {"uuid", "00000001-0000-0002-0000-00030000000" +
                                                         std::to_string(name.size())}}})}}
                .dump());
    dir.Put(name + "/data/settings.json",
            Json{{"account", name}, {"worldKeys", {{name, key}}}}.dump());
    dir.Put(name + "/data/minecraft/fakedriver.json",
            Json{{"java", dir.Join("jdk/bin/java")}}.dump());
    c.hub = std::make_unique<App>();
    OffTheNet(c.hub->Endpoints);
    c.hub->Data = c.Join("data");
    c.hub->GameDir = c.Join("game");
    c.hub->Log =
        base::Logger::CaptureForTesting([mu = c.log_mu, log = c.log](const std::string& l) {
          std::lock_guard lock(*mu);
          log->push_back(l);
        });
    c.hub->Report = c.reports;
    c.hub->DriverImage = FakeDriverBytes();
    c.hub->Endpoints.Modrinth = modrinth.api();
    c.hub->Endpoints.ModBase = modrinth.mod_base();
    c.hub->Endpoints.BuiltinServer = "play.builtin.example";
    c.hub->Endpoints.WorldStore = store.url();
    c.hub->Env = std::map<std::string, std::string>{};
    c.hub->Times.Transfer = 5s;  // a save while the store is down gives up soon
    // The store loops at a test's pace.
    c.hub->Times.Round = 200ms;
    c.hub->Times.ListEvery = 1s;
    c.hub->Times.BackUpEvery = 2s;
    auto side = std::make_shared<StoreSide>(*c.hub);
    c.side = side.get();
    c.hub->World = std::move(side);
    ASSERT_TRUE(c.hub->Start().ok());
    ASSERT_TRUE(Eventually([&] { return c.Snap().Ready; }));
  }
  // The fake game of that computer plays until the cue file exists.
  void Script(Computer& c, const Json& writes, const std::string& cue) {
    dir.Put(c.name + "/game/fakegame.json", Json{{"writes", writes}, {"until", cue}}.dump());
  }
  World Row(const std::string& folder = "") {
    World w;
    w.ID = kWorld;
    w.Name = "Castle";
    w.Folder = folder;
    w.Shared = true;
    return w;
  }
  // A single-player world of that computer's own.
  void AddWorld(Computer& c, const std::string& name) {
    MakeWorldFolder(c.Join("game/saves/" + name), name);
  }
  std::string Region(Computer& c) {
    return base::ReadFile(c.Join("game/saves/Castle/region/r.0.0.mca")).value_or("");
  }

  // Every file of the world but level.dat, by path.
  std::map<std::string, std::string> Files(Computer& c) {
    std::map<std::string, std::string> out;
    const std::string root = c.Join("game/saves/Castle");
    IGNORE_ERROR(base::Walk(root, [&](const std::string& rel, const base::FileInfo& info) {
      if (info.is_regular() && rel != "level.dat" && rel != "session.lock")
        out[rel] = base::ReadFile(root + "/" + rel).value_or("?");
      return base::WalkStep::kContinue;
    }));
    return out;
  }

  testkit::TempDir dir;
  testkit::FakeModrinth modrinth;
  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
  Computer alice, bob;
};

TEST_F(SharedE2E, OneHostsTheOtherJoinsAndGetsWhatWasBuilt) {
  // Bob's shared world, version 1, made on his computer.
  store.AddWorld({{"id", kWorld}, {"name", "Castle"}, {"shared", true}}, 11);
  store.With([](testkit::FakeStore::State& s) {
    s.folders[kWorld].invites["people"] = Json::array({10});
    return 0;
  });
  MakeWorldFolder(bob.Join("game/saves/Castle"), "Castle", "v1");
  ASSERT_TRUE(worldsync::Save(base::Context::Background(), *bob.side->worldClient(), kWorld,
                              bob.Join("game/saves/Castle"))
                  .ok());
  bob.side->changeOwnWorlds([](OwnWorlds& w) { w.Worlds["Castle"] = {.ID = kWorld}; });

  // Bob hosts; the beats carry the address his game was given.
  const std::string address = "fake-host." + invite::RelayDomains().at(0);
  Script(bob, {{"region/r.0.0.mca", "v2 by Bob"}}, dir.Join("bob-ends"));
  bob.side->PlayWorld(Row("Castle"));
  ASSERT_TRUE(Eventually([&] {
    Json host = store.GetFolder(kWorld)->host;
    return host.is_object() && host.value("address", "") == address;
  }));
  auto plan = bob.reports->WaitFor("shared_plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fields["role"], "host");

  // Alice's loop learns he hosts: the row of the world comes before her own
  // world's, and its Play joins him.
  AddWorld(alice, "Home");
  alice.hub->Refresh();
  ASSERT_TRUE(Eventually([&] {
    auto rows = alice.Snap().Worlds;
    return rows.size() == 2 && rows[0].ID == kWorld && rows[0].Host == "Bob";
  }));
  Script(alice, Json::object(), dir.Join("alice-ends"));
  alice.side->PlayWorld(alice.Snap().Worlds[0]);
  plan = alice.reports->WaitFor("shared_plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fields["role"], "join");
  ASSERT_TRUE(Eventually([&] { return alice.Snap().Host == "Bob"; }));
  ASSERT_TRUE(alice.reports->WaitFor("game_start"));
  // The game joined a server (his address, which the claim answer gave);
  // her presence names the world, not the relay.
  ASSERT_TRUE(Eventually([&] { return alice.Logged("game stage server"); }));
  ASSERT_TRUE(Eventually([&] {
    return store.With([](testkit::FakeStore::State& s) {
      const auto& a = s.accounts.at("k-alice");
      return a.state == "playing" && a.world == "Castle" && a.server.empty();
    });
  }));

  // Bob's game ends: version 2 goes up and the world is free again.
  dir.Put("bob-ends", "");
  dir.Put("alice-ends", "");
  ASSERT_TRUE(Eventually([&] { return bob.Idle() && alice.Idle(); }));
  EXPECT_EQ(store.GetFolder(kWorld)->info.value("head", 0), 2);
  EXPECT_EQ(store.GetFolder(kWorld)->claim, "");
  auto saved = bob.reports->Named("world_save");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].fields["released"], true);
  EXPECT_TRUE(bob.side->pending().empty());

  // Alice plays next: she hosts and gets version 2.
  std::remove(dir.Join("alice-ends").c_str());
  Script(alice, Json::object(), dir.Join("alice-ends-2"));
  alice.hub->DismissNotice();
  alice.side->PlayWorld(Row(alice.side->loadOwnWorlds().Worlds.begin()->first));
  plan = alice.reports->WaitFor("shared_plan", 2, 30s);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->fields["role"], "host");
  EXPECT_EQ(Region(alice), "v2 by Bob");
  // The same world, but for its own player, which each host makes itself.
  EXPECT_EQ(Files(alice), Files(bob));
  EXPECT_EQ(LevelName(alice.Join("game/saves/Castle")), "Castle");

  // The store is down when her game ends: the play waits, and goes up on the
  // next round.
  store.SetDown(true);
  dir.Put("alice-ends-2", "");
  ASSERT_TRUE(Eventually([&] { return alice.Idle(); }));
  EXPECT_EQ(alice.side->pending().size(), 1u);
  EXPECT_EQ(alice.Snap().Notice,
            "Castle is saved on this computer. Everyone else gets what you built as soon as "
            "Veltrin can send it.");
  store.SetDown(false);
  ASSERT_TRUE(Eventually([&] { return alice.side->pending().empty(); }));
  EXPECT_FALSE(base::Exists(alice.Join("data/pending-saves.json")));
  EXPECT_EQ(store.GetFolder(kWorld)->info.value("head", 0), 3);
}

TEST_F(SharedE2E, CloseWhileTheGameWaitsForTheHeldPlan) {
  store.AddWorld({{"id", kWorld}, {"name", "Castle"}, {"shared", true}}, 11);
  auto claim = store.Block("POST", "/v1/folders/w-castle/host");
  Script(bob, Json::object(), dir.Join("never"));
  bob.side->PlayWorld(Row("Castle"));
  ASSERT_TRUE(claim->WaitArrived(20s));
  // The game asks for its answer while the claim is held.
  ASSERT_TRUE(Eventually([&] { return bob.Logged("game stage title"); }));
  std::this_thread::sleep_for(100ms);  // the game's "/go" is on its way
  const auto began = std::chrono::steady_clock::now();
  bob.hub.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(store.GetFolder(kWorld)->claim, "");
  // A claim the store grants after the hub has gone lapses: nothing beats
  // for it.
  claim->Let();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(store.Requests("POST", "/v1/folders/w-castle/host/beat").empty());
}

}  // namespace
}  // namespace app
