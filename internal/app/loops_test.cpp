// The world store loop on a fake clock, and the hosts it publishes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/backup_fixture_test.h"
#include "app/shared_fixture_test.h"
#include "base/json.h"
#include "testing/fake_clock.h"

namespace app {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr const char* kMine = "own-000000000000000000000001";
// A pace no time-out inside a round shares, so that the loop's sleep is the
// one timer due at the end of a round.
constexpr base::Duration kRound = 11s;

// The loop of an unstarted hub, run on a fake clock from the test.
class StoreLoop : public BackupFixture {
 protected:
  StoreLoop() {
    hub->ctx = base::Context::Background().WithClock(clock).WithCancel();
    hub->Times.Round = kRound;
  }
  ~StoreLoop() override { Stop(); }

  void Run() {
    start = clock.Now();
    loop = base::Task([this] { world->watchHosting(hub->ctx); });
  }
  void Stop() {
    hub->ctx.Cancel();
    loop.Join();
  }
  // Waits until the loop sleeps `after` from the start (its round is over).
  void WaitSleep(base::Duration after) {
    ASSERT_TRUE(clock.WaitForTimerAt(start + after)) << after;
  }
  // One more round: the clock moves on by the loop's wait and the round runs.
  std::vector<std::string> Round() {
    const size_t from = store.Requests().size();
    clock.Advance(kRound);
    WaitSleep(clock.Now() - start + kRound);
    return Tags(from);
  }
  // What the loop asked of the store after request `from`, as one word a
  // step; a step's requests count once.
  std::vector<std::string> Tags(size_t from = 0) {
    std::vector<std::string> out;
    auto all = store.Requests();
    const std::string mine = std::string("/v1/folders/") + kMine;
    for (size_t i = from; i < all.size(); i++) {
      const std::string& p = all[i].path;
      const std::string& m = all[i].method;
      std::string tag;
      if (m == "GET" && p == "/v1/hosts") tag = "hosts";
      if (m == "GET" && p == "/v1/folders") tag = "list";
      if (m == "POST" && p == "/v1/signin/minecraft") tag = "signin";
      if (p.starts_with(mine + "/")) tag = "restore";
      if (m == "POST" && p == "/v1/folders/w-castle/versions") tag = "retry";
      if (m == "POST" && p.starts_with("/v1/folders/own-") && p.ends_with("/versions") &&
          !p.starts_with(mine))
        tag = "backup";
      if (!tag.empty() && (out.empty() || out.back() != tag)) out.push_back(tag);
    }
    return out;
  }
  // A final save of Castle still to send, with play in its folder.
  void Pending() {
    world->addPending("w-castle", "Castle", "Castle", 60);
    dir.Put("game/saves/Castle/region/r.0.0.mca",
            "play " + std::to_string(clock.Now().time_since_epoch().count()));
  }
  void CastleFromBob() {
    MakeWorldFolder(Saves("Castle"), "Castle");
    world->changeOwnWorlds(
        [](OwnWorlds& o) { o.Worlds["Castle"] = {.ID = "w-castle", .From = "Bob"}; });
  }

  testkit::FakeClock clock;
  base::Time start;
  base::Task loop;
};

TEST_F(StoreLoop, FirstRoundDoesAllThenEachStepAtItsPace) {
  // A computer being set up again (the restore began on an earlier run),
  // a final save still to send and a world of its own not on the store.
  Seed(store, kMine, {{"name", "Cliffs"}});
  world->changeOwnWorlds([](OwnWorlds& o) { o.Restoring["Alex"] = true; });
  CastleFromBob();
  Pending();
  AddWorld("Home", "Home", 0);
  store.ClearRequests();

  Run();
  WaitSleep(kRound);
  // (The restore's own listing runs into the refreshed list's.)
  EXPECT_EQ(Tags(), (std::vector<std::string>{"hosts", "list", "restore", "retry", "backup"}));
  EXPECT_TRUE(world->pending().empty());
  EXPECT_TRUE(base::Exists(Saves("Cliffs/level.dat")));

  // Later rounds ask for hosts; for the list once more than 30 s have
  // passed, and retry and back up once more than 180 s have.
  for (int round = 1; round < 17; round++) {
    if (round == 9) Pending();
    if (round == 15) dir.Put("game/saves/Home/region/r.0.0.mca", "more");
    std::vector<std::string> want = {"hosts"};
    if (round % 3 == 0) want.push_back("list");  // 33 s, 66 s, ...
    EXPECT_EQ(Round(), want) << round;
  }
  EXPECT_EQ(Round(), (std::vector<std::string>{"hosts", "retry", "backup"}));  // 187 s
  EXPECT_TRUE(world->pending().empty());
}

TEST_F(StoreLoop, WithoutAKeyItSignsInAndWaitsAMinuteMoreAfterAFailure) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  store.AddGameToken("game-token", "k-alex");
  hub->pmc.Accounts = dir.Join("data/portablemc_msa.json");
  dir.Put("data/portablemc_msa.json",
          Json{{"accounts", Json::array({{{"username", "Alex"}, {"access_token", "game-token"}}})}}
              .dump());
  store.FailNext("POST", "/v1/signin/minecraft", 500);
  auto signIns = [&] { return store.Requests("POST", "/v1/signin/minecraft").size(); };
  Run();
  WaitSleep(60s);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"signin"}));
  clock.Advance(60s);
  WaitSleep(60s + kRound);
  EXPECT_EQ(signIns(), 1u);  // nothing during the minute
  // The next sign-in works: no extra wait, and the round after uses the key.
  clock.Advance(kRound);
  WaitSleep(60s + 2 * kRound);
  EXPECT_EQ(signIns(), 2u);
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->set.WorldKeys["Alex"], "k-alex");
  }
  const size_t from = store.Requests().size();
  clock.Advance(kRound);
  WaitSleep(60s + 3 * kRound);
  EXPECT_EQ(Tags(from).at(0), "hosts");
}

// While a game, a start, a final save or a hosting run holds the worlds,
// the loop leaves the store alone, and no backup or pending save goes out.
TEST_F(StoreLoop, IdlesWhileTheWorldsAreBusy) {
  AddWorld("Home", "Home", 0);
  CastleFromBob();
  world->addPending("w-castle", "Castle", "Castle", 60);
  struct Case {
    const char* name;
    std::function<void(App&)> set;
  };
  const Case cases[] = {
      {"saving", [](App& a) { a.snap.Saving = "Castle"; }},
      {"hosting", [](App& a) { a.hosting = std::make_shared<HostingRun>(); }},
      {"starting", [](App& a) { a.snap.Starting = "Castle"; }},
      {"playing", [](App& a) { a.snap.Playing = "Castle"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(hub->mu);
      c.set(*hub);
    }
    store.ClearRequests();
    world->retryPending(hub->ctx);
    auto [record, err] = world->backUpOne(hub->ctx, "Home");
    EXPECT_EQ(err.text(), "game open or nobody signed in");
    EXPECT_TRUE(store.Requests().empty());
    EXPECT_EQ(world->pending().size(), 1u);
    {
      std::lock_guard lock(hub->mu);
      hub->snap = {};
      hub->hosting.reset();
    }
  }

  {
    std::lock_guard lock(hub->mu);
    hub->snap.Saving = "Castle";
  }
  store.ClearRequests();
  Run();
  WaitSleep(kRound);
  for (int i = 0; i < 3; i++) Round();
  EXPECT_TRUE(store.Requests().empty());
  // Saved: the next round does it all.
  {
    std::lock_guard lock(hub->mu);
    hub->snap.Saving.clear();
  }
  EXPECT_EQ(Round(), (std::vector<std::string>{"hosts", "list", "retry", "backup"}));
  EXPECT_TRUE(world->pending().empty());
}

// --- Hosts -------------------------------------------------------------------

using Hosts = SharedPlayTest;

TEST_F(Hosts, OthersAreKeptInTheStoresOrderWithoutThisPlayer) {
  store.Route("GET", "/v1/hosts", [](testkit::FakeStore::Call& c) {
    c.Reply(200,
            {{"hosts", Json::array({{{"world", "w-b"}, {"person", "Bob"}, {"address", "b.example"}},
                                    {{"world", "w-me"}, {"person", "aLEX"}, {"address", "x"}},
                                    {{"world", "w-a"}, {"person", "Cy"}}})}});
  });
  {
    std::lock_guard lock(hub->mu);
    World a, b;
    a.Folder = a.Name = "A";
    b.Folder = b.Name = "B";
    hub->localWorlds = {a, b};
  }
  side->changeOwnWorlds([](OwnWorlds& o) {
    o.Worlds["A"] = {.ID = "w-a"};
    o.Worlds["B"] = {.ID = "w-b"};
  });
  side->checkHosting(hub->ctx);
  Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Others.get(),
            (std::vector<Hosting>{{.Person = "Bob", .World = "w-b", .Address = "b.example"},
                                  {.Person = "Cy", .World = "w-a", .Address = ""}}));
  // Only a host with an address marks its row, which comes first.
  ASSERT_EQ(s.Worlds.size(), 2u);
  EXPECT_EQ(s.Worlds[0].Folder, "B");
  EXPECT_EQ(s.Worlds[0].Host, "Bob");
  EXPECT_EQ(s.Worlds[1].Host, "");
}

TEST_F(Hosts, AnythingButAGoodAnswerLeavesOthers) {
  const std::vector<Hosting> before = {{.Person = "Bob", .World = "w-b", .Address = "b"}};
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"server error", 500, R"({"hosts":[]})"},
      {"not json", 200, "hosts"},
      {"not an object", 200, "[]"},
      {"no list", 200, R"({"hosts":{"w":"x"}})"},
      {"a record of the wrong kind", 200, R"({"hosts":[{"world":"w-a","person":7}]})"},
      {"not a record", 200, R"({"hosts":["w-a"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub->update([&](Snapshot& s) { s.Others = before; });
    store.Route("GET", "/v1/hosts", [c](testkit::FakeStore::Call& call) {
      call.res.status = c.status;
      call.res.set_content(c.body, "application/json");
    });
    side->checkHosting(hub->ctx);
    EXPECT_EQ(hub->Snapshot().Others.get(), before);
  }
  // Nobody hosting is a good answer too.
  store.Route("GET", "/v1/hosts", [](testkit::FakeStore::Call& c) {
    c.Reply(200, {{"hosts", Json::array()}});
  });
  side->checkHosting(hub->ctx);
  EXPECT_TRUE(hub->Snapshot().Others.empty());
  // No answer at all: kept too.
  hub->update([&](Snapshot& s) { s.Others = before; });
  store.SetDown(true);
  side->checkHosting(hub->ctx);
  EXPECT_EQ(hub->Snapshot().Others.get(), before);
}

TEST_F(Hosts, ARefusedKeyIsDroppedAndOneSignInGetsANewOne) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys["Alex"] = "k-old";
  }
  side->checkHosting(hub->ctx);
  EXPECT_EQ(store.Requests("POST", "/v1/signin/minecraft").size(), 1u);
  EXPECT_EQ(store.Requests("GET", "/v1/hosts").size(), 1u);
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->set.WorldKeys["Alex"], "k-alex");
  }
  auto saved = base::ParseJson(base::ReadFile(dir.Join("data/settings.json")).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["worldKeys"]["Alex"], "k-alex");
}

}  // namespace
}  // namespace app
