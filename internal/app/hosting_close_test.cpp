// The end of a hosted game against the hub's own end, and hosting calls
// racing each other (run under AddressSanitizer and ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shared_fixture_test.h"

namespace app {
namespace {

using namespace std::chrono_literals;

using HostingCloseTest = StartedHubTest;

std::shared_ptr<HostingRun> Claim(StoreSide& side, const What& w) {
  SharedPlan p = side.sharedPlan(base::Context::Background(), w);
  EXPECT_TRUE(p.Hosting) << p.Problem;
  return p.Hosting;
}

TEST_F(HostingCloseTest, CloseWaitsForTheFinalSaveWhichLandsReleased) {
  SharedWorld(1);
  auto run = Claim(*side, Castle());
  ASSERT_TRUE(run);
  side->startHosting(run, "Castle");
  dir.Put("game/saves/Castle/region/r.0.0.mca", "built while hosting");
  auto commit = store.Block("POST", "/v1/folders/w-castle/versions");
  StoreSide* real = side.get();
  hub->go([real, w = Castle(), run](const base::Context&) { real->hostStopped(run, 60s, w); });
  ASSERT_TRUE(commit->WaitArrived(10s));
  EXPECT_TRUE(hub->Busy());

  // A round of the store loop while the save is held leaves the world alone.
  MakeWorldFolder(dir.Join("game/saves/Other"), "Other");
  side->addPending("w-other", "Other", "Other", 5);
  side->retryPending(hub->ctx);
  EXPECT_TRUE(store.Requests("POST", "/v1/folders/w-other/.*").empty());

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    hub->Close();
    closed = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(closed) << "the close must wait for the final save";
  commit->Let();
  closer.join();
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(Head(), 2);
  EXPECT_EQ(store.Requests("DELETE", "/v1/folders/w-castle/host").size(), 0u);
  auto saves = reports->Named("world_save");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].fields["ok"], true);
  EXPECT_EQ(saves[0].fields["released"], true);
  std::vector<PendingSave> left = side->pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].World, "w-other");
  EXPECT_FALSE(Logged("already being saved"));
}

TEST_F(HostingCloseTest, CloseWhileAPlanWaitsForAHostEndsIt) {
  SharedWorld(1);
  BobClaims();
  StoreSide* real = side.get();
  std::atomic<bool> planned{false};
  hub->go([real, w = Castle(), &planned](const base::Context& ctx) {
    SharedPlan p = real->sharedPlan(ctx, w);
    EXPECT_EQ(p.Problem, "Couldn't reach Castle. Check the internet, then try again.");
    planned = true;
  });
  ASSERT_TRUE(store.WaitForRequests(1, "POST", "/v1/folders/w-castle/host"));
  const auto began = std::chrono::steady_clock::now();
  hub.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(planned);
}

TEST_F(HostingCloseTest, HostingCallsRaceEachOther) {
  SharedWorld(1);
  for (int round = 0; round < 8; round++) {
    auto run = Claim(*side, Castle());
    ASSERT_TRUE(run);
    std::thread start([&] { side->startHosting(run, "Castle"); });
    std::thread open([&] { side->onHosting("r" + std::to_string(round) + ".relay.example"); });
    std::thread stop([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
      side->hostStopped(run, 1s, Castle());
    });
    start.join();
    open.join();
    stop.join();
    // Whatever the order, the end leaves no run and no heartbeat behind.
    {
      std::lock_guard lock(hub->mu);
      EXPECT_EQ(hub->hosting, nullptr);
      if (run->Keeper) {
        EXPECT_TRUE(run->Keeper->Ended());
      }
    }
    store.With([](testkit::FakeStore::State& s) {
      s.folders[kWorld].claim.clear();
      s.folders[kWorld].host = base::Json();
      return 0;
    });
  }
  EXPECT_EQ(hub->Snapshot().Saving, "");
}

TEST_F(HostingCloseTest, PressesFromManyThreadsStartOneCheck) {
  World row = Behind();
  auto list = store.Block("GET", "/v1/folders");
  std::vector<std::thread> presses;
  for (int i = 0; i < 6; i++) presses.emplace_back([&] { side->PlayWorld(row); });
  for (auto& t : presses) t.join();
  ASSERT_TRUE(list->WaitArrived(10s));
  list->Let();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->checking;
  }));
  EXPECT_EQ(store.Requests("GET", "/v1/folders").size(), 1u);
  EXPECT_EQ(store.Requests("GET", "/v1/folders/w-castle/versions/head").size(), 1u);
}

}  // namespace
}  // namespace app
