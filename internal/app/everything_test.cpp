// Everything at once: one started hub on the fake world store with fast
// loops, four threads pressing every world action for ten seconds, then a
// close while a final save, a fetch, a queued change and a face fetch are
// held by the store. Run under AddressSanitizer and ThreadSanitizer too,
// with the debug builds' lock-rank and blocking checks on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/page_fixture_test.h"
#include "app/shared_fixture_test.h"
#include "base/file.h"
#include "codec/base64.h"
#include "testing/fake_profiles.h"
#include "testing/within.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPlayer = "0123456789abcdef0123456789abcdef";

class EverythingTest : public PageFixture {
 protected:
  EverythingTest() {
    // Loops in fractions of a second; limits short enough that nothing a
    // test does not hold on purpose waits long.
    WorldTimes& t = hub->Times;
    t.List = 3s;  // a request keeps its usual limit: the held change outlasts the setup
    t.Check = 2s;
    t.Claiming = 2s;
    t.ClaimEvery = 100ms;
    t.SaveBusy = 100ms;
    t.Throw = 2s;
    t.Moved = 200ms;
    t.FinishStep = 10ms;
    t.Round = 150ms;
    t.ListEvery = 300ms;
    t.BackUpEvery = 500ms;
    t.SignInBack = 500ms;
    t.FriendsRound = 200ms;
    t.PresenceEvery = 400ms;
    // The profile service and texture host are routes of the store, so
    // that a face fetch can be held like any other request.
    hub->Endpoints.Profiles = hub->Endpoints.Textures = store.url();
    store.Route(
        "GET", "/session/minecraft/profile/([0-9a-f]{32})",
        [this](testkit::FakeStore::Call& c) {
          c.res.set_content(
              testkit::FakeProfiles::ProfileBody(
                  c.params[0], testkit::FakeProfiles::TexturesValue(store.url() + "/texture/skin")),
              "application/json");
        },
        false, testkit::FakeStore::Access::kRead);
    store.Route(
        "GET", "/texture/skin",
        [](testkit::FakeStore::Call& c) {
          static const std::string skin =
              testkit::SkinPng(testkit::MakeSkin(64, 64, {9, 8, 7, 255}));
          c.res.set_content(skin, "image/png");
        },
        false, testkit::FakeStore::Access::kRead);
  }

  // A shared world of the store in saves/Shared, claimed here and hosted,
  // as a game opened it; its folder changed since.
  std::shared_ptr<HostingRun> Hosted() {
    Seed(store, "w-shared", {{"name", "Shared"}, {"shared", true}});
    What w;
    w.World = "Shared";
    w.Label = "Shared";
    w.Shared = "w-shared";
    SharedPlan plan = world->sharedPlan(hub->ctx, w);
    EXPECT_TRUE(plan.Hosting) << plan.Problem;
    if (!plan.Hosting) return nullptr;
    world->startHosting(plan.Hosting, "Shared");
    dir.Put("game/saves/Shared/region/r.0.0.mca", "built while hosting");
    return plan.Hosting;
  }
};

// One thread's presses, chosen by its own seeded generator from the rows
// and page the hub shows at the time.
void Press(StoreSide& side, App& hub, std::mt19937& rng, int n) {
  const Snapshot s = hub.Snapshot();
  // Farm is kept for the end, when it is fetched.
  std::vector<BackupWorld> rows;
  for (const BackupWorld& r : s.Backups)
    if (r.StoreID != "own-farm") rows.push_back(r);
  for (const BackupWorld& c : s.Page.Copies) rows.push_back(c);
  auto pick = [&]() -> BackupWorld {
    if (rows.empty()) return {};
    return rows[std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng)];
  };
  auto now = [] { return Moment{.At = std::chrono::system_clock::now(), .Now = true}; };
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: {
      BackupWorld row = pick();
      side.later(
          "poke", "Couldn't poke.", [](Snapshot&) {},
          [id = row.StoreID](const base::Context& ctx, const worldsync::Client& c) {
            if (id.empty()) return base::Error();
            return c.SetWorldInvites(ctx, id, worldsync::Invites{});
          });
      break;
    }
    case 1:
      side.send(
          "list", "Couldn't list.",
          [](const base::Context& ctx, const worldsync::Client& c) {
            auto got = c.Worlds(ctx);
            return got ? base::Error() : got.error();
          },
          [&hub] { hub.update({}); });
      break;
    case 2: {
      BackupWorld row = pick();
      Moment m = now();
      if (row.Info.Head > 0 && rng() % 2) m = Moment{.At = {}, .Version = 1};
      side.StartCopy(row, m, "Copy " + std::to_string(n), rng() % 2 ? "creative" : "survival");
      break;
    }
    case 3:
      side.ThrowAway(pick());
      break;
    case 4: {
      BackupWorld row = pick();
      if (row.Thrown) side.BringBackCopy(row);
      break;
    }
    case 5: {
      BackupWorld row = pick();
      World w;
      w.Folder = row.Folder;
      w.Name = row.Name;
      w.ID = row.StoreID;
      w.Mine = row.Mine;
      w.Shared = row.Shared;
      w.Info = row.Info;
      if (!w.Name.empty()) side.PlayWorld(w);
      break;
    }
    case 6:
      side.OpenWorld(pick().ID);
      break;
    case 7:
      hub.ShowScreen(rng() % 2 ? ScreenWorlds : ScreenWorldPage);
      break;
    case 8:
      (void)hub.Face(kPlayer);
      break;
    default:
      (void)hub.Snapshot();
      break;
  }
}

TEST_F(EverythingTest, FourThreadsForTenSecondsThenACloseWithHeldRequests) {
  StoreWorld("own-castle", "Castle", 3);
  StoreWorld("own-farm", "Farm");  // only on the store: played at the end
  MakeWorldFolder(Saves("Castle"), "Castle");
  MakeWorldFolder(Saves("Meadow"), "Meadow");
  world->changeOwnWorlds(
      [](OwnWorlds& own) { own.Worlds["Castle"] = {.ID = "own-castle", .Account = "Alex"}; });
  Copy("Pond", "own-pond", "Pond", "own-castle", "Castle", true);
  Copy("Isle", "own-isle", "Isle", "own-castle", "Castle", false);
  Status({Saves("Castle"), Saves("Meadow"), Saves("Pond"), Saves("Isle")});
  StartHub();
  Lists();

  std::atomic<bool> stop{false};
  std::atomic<int> presses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1000 + t);
      for (int n = 0; !stop; n++) {
        Press(*world, *hub, rng, t * 100000 + n);
        presses++;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      }
    });
  }
  std::this_thread::sleep_for(10s);
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(presses.load(), 400);
  // What the presses came to, for the record of a run.
  std::cout << presses << " presses: " << reports->Named("world_copied").size() << " copies, "
            << store.Requests("POST", ".*/throw").size() << " throws, "
            << store.Requests("POST", ".*/bringback").size() << " brought back, "
            << store.Requests("PUT", ".*/people").size() << " changes, "
            << store.Requests("GET", "/v1/folders").size() << " lists, "
            << reports->Named("game_start").size() << " games, "
            << store.Requests("POST", "/v1/folders/[^/]+/versions").size() << " saves\n";

  // Let what the presses started settle, then hold one of each kind.
  ASSERT_TRUE(testkit::Within(testkit::Slow(30s), [&] {
    Snapshot s = hub->Snapshot();
    std::lock_guard lock(hub->mu);
    return !hub->game && !hub->checking && !hub->changing && s.Copying.empty() &&
           s.Starting.empty() && !s.Sending;
  })) << testing::PrintToString(log);

  // A fetch (a world only on the store, played), a queued change, a face
  // and the final save of a hosted game, each held in turn.
  auto fetch = store.Block("GET", "/v1/folders/own-farm/versions/.*");
  world->PlayWorld(World{.Name = "Farm", .ID = "own-farm", .Mine = true});
  ASSERT_TRUE(fetch->WaitArrived(testkit::Slow(10s))) << testing::PrintToString(log);
  auto change = store.Block("PUT", "/v1/folders/own-castle/people");
  std::optional<BackupWorld> castle = Row("Castle");
  ASSERT_TRUE(castle);
  worldsync::Invites bob;
  bob.People = {7};
  world->SetInvites(*castle, bob);
  ASSERT_TRUE(change->WaitArrived(testkit::Slow(10s)));
  auto face = store.Block("GET", "/session/minecraft/profile/.*");
  (void)hub->Face("fedcba9876543210fedcba9876543210");
  ASSERT_TRUE(face->WaitArrived(testkit::Slow(10s)));
  auto run = Hosted();
  ASSERT_TRUE(run);
  auto save = store.Block("POST", "/v1/folders/w-shared/versions");
  StoreSide* real = world.get();
  What w;
  w.World = "Shared";
  w.Label = "Shared";
  w.Shared = "w-shared";
  hub->go([real, w, run](const base::Context&) { real->hostStopped(run, 60s, w); });
  ASSERT_TRUE(save->WaitArrived(testkit::Slow(10s)));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    hub->Close();
    closed = true;
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(closed) << "the close waits for the final save";
  const auto let = std::chrono::steady_clock::now();
  face->Let();
  change->Let();
  fetch->Let();
  save->Let();
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - let, testkit::Slow(5s));

  // The save landed with the claim released, and nothing is left to send.
  auto shared = store.GetFolder("w-shared");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->claim, "");
  EXPECT_EQ(shared->info.value("head", 0), 2);
  EXPECT_FALSE(base::Exists(dir.Join("data/pending-saves.json")));
  bool released = false;
  for (const auto& e : reports->Named("world_save"))
    released |= e.fields.value("world", "") == "w-shared" && e.fields.value("released", false);
  EXPECT_TRUE(released);

  // What is on disk reads whole; no half-made copy is left in saves.
  OwnWorlds own;
  EXPECT_TRUE(DecodeOwnWorlds(base::ReadFile(dir.Join("data/own-worlds.json")).value_or(""), own));
  for (const base::FileInfo& f : base::ReadDir(Saves()).value_or(std::vector<base::FileInfo>{}))
    EXPECT_FALSE(f.name.starts_with(".veltrin-part-")) << f.name;
  hub.reset();
}

}  // namespace
}  // namespace app
