#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/shared_fixture_test.h"
#include "base/datafiles.h"
#include "testing/fake_clock.h"
#include "worldsync/fetch.h"
#include "worldsync/lock.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using base::Json;

// The plan on its own thread, under a context of the test's.
struct PlanRun {
  std::future<SharedPlan> out;
  bool Ready(base::Duration within = 10s) {
    return out.wait_for(within) == std::future_status::ready;
  }
};

class PlanTest : public SharedPlayTest {
 protected:
  PlanRun Plan(const base::Context& ctx, What w) {
    return {std::async(std::launch::async, [this, ctx, w] { return side->sharedPlan(ctx, w); })};
  }
  SharedPlan PlanNow(What w) { return side->sharedPlan(base::Context::Background(), w); }
  size_t Claims() { return store.Requests("POST", "/v1/folders/w-castle/host").size(); }
  size_t Releases() { return store.Requests("DELETE", "/v1/folders/w-castle/host").size(); }
};

TEST_F(PlanTest, AClaimGrantedFetchesTheNewestAndNamesTheWorld) {
  SharedWorld(2, "Old name");
  SharedPlan p = PlanNow(Castle());
  ASSERT_TRUE(p.Hosting) << p.Problem;
  EXPECT_EQ(p.Problem, "");
  EXPECT_EQ(p.Hosting->World, kWorld);
  EXPECT_EQ(p.Hosting->Claim, Held());
  EXPECT_EQ(base::ReadFile(dir.Join("game/saves/Castle/region/r.0.0.mca")).value(), "v2");
  EXPECT_EQ(LevelName(dir.Join("game/saves/Castle")), "Castle");  // the label
  EXPECT_EQ(Calls().at(0), "POST /v1/folders/w-castle/host");
  auto fetch = reports->Named("world_fetch");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].fields["ok"], true);
  EXPECT_EQ(fetch[0].fields["version"], 2);
  EXPECT_GE(fetch[0].fields["got"].get<int>(), 1);

  side->release(side->worldClient(), p.Hosting);
  EXPECT_EQ(Held(), "");
  // Without a claim there is nothing to give back.
  p.Hosting->Claim.clear();
  side->release(side->worldClient(), p.Hosting);
  EXPECT_EQ(Releases(), 1u);
}

TEST_F(PlanTest, RefusedClaims) {
  SharedWorld(1);
  const std::string unreachable = "Couldn't reach Castle. Check the internet, then try again.";
  struct Case {
    const char* what;
    int status, times;
    std::string message;
    std::string problem;  // empty: hosts
    size_t signins;
  } cases[] = {
      {"401 once: signs in again and claims at once", 401, 1, "", "", 1},
      {"401 twice", 401, 2, "", unreachable, 1},
      {"403 with a message", 403, 1, "Ask Bob to let you play Castle.",
       "Ask Bob to let you play Castle.", 0},
      {"403 without one", 403, 1, "", unreachable, 0},
  };
  // A plan that waited would hang on this clock: none of these waits.
  testkit::FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.ClearRequests();
    store.FailJson("POST", "/v1/folders/w-castle/host", c.status, "refused", c.message, c.times);
    base::Context ctx = base::Context::Background().WithClock(clock);
    PlanRun run = Plan(ctx, Castle());
    ASSERT_TRUE(run.Ready());
    SharedPlan p = run.out.get();
    EXPECT_EQ(p.Problem, c.problem);
    EXPECT_EQ(bool(p.Hosting), c.problem.empty());
    EXPECT_EQ(store.Requests("POST", "/v1/signin/minecraft").size(), c.signins);
    if (p.Hosting) side->release(side->worldClient(), p.Hosting);
    if (c.status == 401) {
      std::lock_guard lock(hub->mu);
      EXPECT_EQ(hub->set.WorldKeys["Alex"], "k-alex");  // got again
    }
  }
  EXPECT_TRUE(Logged("claim w-castle: "));
}

TEST_F(PlanTest, AHostStillOpeningIsShownThenJoined) {
  SharedWorld(1);
  BobClaims();
  testkit::FakeClock clock;
  const base::Time start = clock.Now();
  base::Context ctx = base::Context::Background().WithClock(clock);
  PlanRun run = Plan(ctx, Castle());
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(clock.WaitForTimerAt(start + i * 3s));
    EXPECT_EQ(Claims(), size_t(i));
    EXPECT_EQ(hub->Snapshot().Host, "Bob");
    clock.Advance(3s);
  }
  ASSERT_TRUE(clock.WaitForTimerAt(start + 12s));
  auto host = store.GetFolder(kWorld)->claim;
  ASSERT_TRUE(bob.Beat(base::Context::Background(), kWorld, host, "bob.relay.example"));
  clock.Advance(3s);
  ASSERT_TRUE(run.Ready());
  SharedPlan p = run.out.get();
  EXPECT_EQ(p.Host, "Bob");
  EXPECT_EQ(p.Address, "bob.relay.example");
  EXPECT_FALSE(p.Hosting);
  EXPECT_EQ(Claims(), 5u);
  EXPECT_TRUE(store.Requests("GET", "/v1/folders/w-castle/versions/.*").empty());
}

TEST_F(PlanTest, TheDeadlineAndTheEndOfTheContext) {
  SharedWorld(1);
  BobClaims();
  testkit::FakeClock clock;
  const base::Time start = clock.Now();
  PlanRun run = Plan(base::Context::Background().WithClock(clock), Castle());
  for (int i = 1; i < 100 && !run.Ready(0s);) {
    if (!clock.WaitForTimerAt(start + i * 3s, 100ms)) continue;
    clock.Advance(3s);
    i++;
  }
  EXPECT_EQ(run.out.get().Problem, "Bob is still opening Castle. Try again in a moment.");
  EXPECT_EQ(Claims(), 41u);  // 0 s, 3 s, ... 120 s

  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  PlanRun ended = Plan(ctx, Castle());
  ASSERT_TRUE(clock.WaitForTimerAt(clock.Now() + 3s));
  ctx.Cancel();
  ASSERT_TRUE(ended.Ready());
  EXPECT_EQ(ended.out.get().Problem, "Couldn't reach Castle. Check the internet, then try again.");
}

TEST_F(PlanTest, ANewWorldWithoutVersions) {
  SharedWorld(0);
  SharedPlan p = PlanNow(Castle());
  EXPECT_EQ(p.Problem, "Castle isn't on this computer yet.");
  EXPECT_FALSE(p.Hosting);
  EXPECT_EQ(Releases(), 1u);
  EXPECT_EQ(Held(), "");
  // A folder that holds a world is played as it is.
  MakeWorldFolder(dir.Join("game/saves/Castle"), "Castle");
  p = PlanNow(Castle());
  ASSERT_TRUE(p.Hosting);
  EXPECT_TRUE(reports->Named("world_fetch").empty());
}

TEST_F(PlanTest, PlayNotSentYetIsSavedFirst) {
  SharedWorld(1);
  SharedPlan p = PlanNow(Castle());
  ASSERT_TRUE(p.Hosting);
  side->release(side->worldClient(), p.Hosting);
  // Play here that never went up, and a newer version from Bob.
  dir.Put("game/saves/Castle/region/r.0.0.mca", "alice played");
  ASSERT_TRUE(
      base::SetMtime(dir.Join("game/saves/Castle/region/r.0.0.mca"), 4'000'000'000'000).ok());
  BobSaves("v2");
  side->addPending(kWorld, "Castle", "Castle", 30);
  const size_t before = store.Requests().size();
  p = PlanNow(Castle());
  ASSERT_TRUE(p.Hosting) << p.Problem;
  EXPECT_TRUE(Logged("fetch w-castle: play here not saved yet, saving first"));
  // Saved (kept aside as lost: Bob's came first), then fetched.
  std::vector<std::string> calls = Calls(before);
  auto commit = std::find(calls.begin(), calls.end(), "POST /v1/folders/w-castle/versions");
  ASSERT_NE(commit, calls.end());
  EXPECT_NE(std::find(commit, calls.end(), "GET /v1/folders/w-castle/versions/head"), calls.end());
  EXPECT_EQ(base::ReadFile(dir.Join("game/saves/Castle/region/r.0.0.mca")).value(), "v2");
  EXPECT_EQ(Notice(),
            "Someone else was playing Castle at the same time, so it carries on from their game, "
            "not yours.");
  EXPECT_TRUE(side->pending().empty());
  EXPECT_EQ(store.GetFolder(kWorld)->versions.size(), 3u);
}

TEST_F(PlanTest, FailedFetchesGiveTheClaimBack) {
  SharedWorld(1);
  struct Case {
    const char* what;
    bool away;
    std::string problem;
  } cases[] = {
      {"files away", true, "Couldn't get Castle right now. Try again in a few minutes."},
      {"any other", false, "Couldn't get the latest Castle. Check the internet, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.ClearRequests();
    if (c.away)
      store.FilesAway("GET", "/v1/folders/w-castle/versions/head", 2);
    else
      store.FailJson("GET", "/v1/folders/w-castle/versions/head", 404, "no_version");
    SharedPlan p = PlanNow(Castle());
    EXPECT_EQ(p.Problem, c.problem);
    EXPECT_FALSE(p.Hosting);
    EXPECT_EQ(Releases(), 1u);
    EXPECT_EQ(Held(), "");
  }
  auto fetch = reports->Named("world_fetch");
  ASSERT_EQ(fetch.size(), 2u);
  EXPECT_EQ(fetch[0].fields["ok"], false);
  EXPECT_TRUE(fetch[0].fields.contains("error"));
}

TEST_F(PlanTest, JoinOverrideAndNoFolder) {
  SharedWorld(1);
  (*hub->Env)["SKERROW_JOIN"] = "10.0.0.5:25565";
  SharedPlan p = PlanNow(Castle());
  EXPECT_EQ(p.Host, "dovrel");
  EXPECT_EQ(p.Address, "10.0.0.5:25565");
  EXPECT_TRUE(store.Requests().empty());
  hub->Env->clear();
  // Never "saves" itself, nor a path out of it.
  for (const char* folder : {"", "..", "a/b"}) {
    p = PlanNow(Castle(folder));
    EXPECT_FALSE(p.Problem.empty()) << folder;
  }
  EXPECT_TRUE(store.Requests("POST", ".*").empty());
}

// --- Hosting and the final save ---

class HostTest : public SharedPlayTest {
 protected:
  std::shared_ptr<HostingRun> Claimed() {
    SharedPlan p = side->sharedPlan(base::Context::Background(), Castle());
    EXPECT_TRUE(p.Hosting) << p.Problem;
    return p.Hosting;
  }
  std::shared_ptr<HostingRun> Hosting() {
    std::lock_guard lock(hub->mu);
    return hub->hosting;
  }
};

TEST_F(HostTest, AnAddressBeforeAndAfterTheHeartbeat) {
  SharedWorld(1);
  auto run = Claimed();
  // The game may say where it is open before the heartbeat runs.
  {
    std::lock_guard lock(hub->mu);
    hub->hosting = run;
  }
  side->onHosting("early.relay.example");
  side->startHosting(run, "Castle");
  EXPECT_EQ(Hosting(), run);
  auto address = [&] { return store.GetFolder(kWorld)->host.value("address", ""); };
  EXPECT_TRUE(Eventually([&] { return address() == "early.relay.example"; }));
  side->onHosting("late.relay.example");
  EXPECT_TRUE(Eventually([&] { return address() == "late.relay.example"; }));
  EXPECT_TRUE(Logged("open to others at late.relay.example"));
  auto hosted = reports->Named("hosting");
  ASSERT_EQ(hosted.size(), 2u);
  EXPECT_EQ(hosted[1].fields["addr"], "late.relay.example");

  // Bob's computer ends up seeing the address.
  auto bobs = bob.Claim(base::Context::Background(), kWorld);
  ASSERT_TRUE(bobs);
  EXPECT_FALSE(bobs->Claimed);
  EXPECT_EQ(bobs->Host->Address, "late.relay.example");

  dir.Put("game/saves/Castle/region/r.0.0.mca", "alice built");
  side->hostStopped(run, 95s, Castle());
  EXPECT_EQ(Hosting(), nullptr);
  EXPECT_EQ(Held(), "");
  auto save = reports->Named("world_save");
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save[0].fields["ok"], true);
  EXPECT_EQ(save[0].fields["released"], true);
  EXPECT_EQ(save[0].fields["version"], 2);
  EXPECT_EQ(hub->Snapshot().Saving, "");
  auto v = store.GetFolder(kWorld)->versions.back().info;
  EXPECT_EQ(v.value("playSecs", 0), 95);
}

TEST_F(HostTest, ClaimLostWhileHosting) {
  SharedWorld(1);
  for (bool with_host : {true, false}) {
    SCOPED_TRACE(with_host ? "the store names the new host" : "no host given");
    store.With([](testkit::FakeStore::State& s) {
      s.folders[kWorld].claim.clear();
      s.folders[kWorld].host = Json();
      return 0;
    });
    auto run = Claimed();
    side->startHosting(run, "Castle");
    if (with_host) {
      store.With([](testkit::FakeStore::State& s) {
        auto& f = s.folders[kWorld];
        f.claim = "bobs";
        f.host["person"] = "Bob";
        f.host["pc"] = "pc-bob";
        return 0;
      });
    } else {
      store.FailJson("POST", "/v1/folders/w-castle/host/beat", 409, "lost");
    }
    hub->DismissNotice();
    side->onHosting("a.relay.example");  // beats at once
    ASSERT_TRUE(reports->WaitFor("claim_lost", with_host ? 1 : 2));
    EXPECT_TRUE(Eventually([&] {
      return Notice() == std::string(with_host ? "Bob" : "Someone") +
                             " is hosting Castle now. Close Minecraft and press Play to join them.";
    }));
    std::shared_ptr<worldsync::Keeper> keeper;
    {
      std::lock_guard lock(hub->mu);
      keeper = run->Keeper;
    }
    ASSERT_TRUE(keeper);
    EXPECT_TRUE(Eventually([&] { return keeper->Ended(); }));
    const auto began = std::chrono::steady_clock::now();
    keeper->Stop();  // at once: the heartbeat has ended
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  }
}

TEST_F(HostTest, AFailedFinalSaveIsPending) {
  SharedWorld(1);
  auto run = Claimed();
  side->startHosting(run, "Castle");
  store.FailJson("POST", "/v1/folders/w-castle/missing", 400, "refused");
  side->hostStopped(run, 40s, Castle());
  EXPECT_EQ(Notice(),
            "Castle is saved on this computer. Everyone else gets what you built as soon as "
            "Veltrin can send it.");
  EXPECT_EQ(side->pending(), (std::vector<PendingSave>{{kWorld, "Castle", "Castle", 40}}));
  EXPECT_EQ(reports->SoonCount(), 1);
  auto save = reports->Named("world_save");
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save[0].fields["ok"], false);
  EXPECT_TRUE(save[0].fields.contains("error"));

  // The key went while the game ran: the play is kept the same way.
  auto second = Claimed();
  ASSERT_TRUE(second);
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  side->hostStopped(second, 20s, Castle());
  EXPECT_EQ(side->pending(), (std::vector<PendingSave>{{kWorld, "Castle", "Castle", 60}}));
  EXPECT_EQ(reports->SoonCount(), 2);
  EXPECT_EQ(hub->Snapshot().Saving, "");
}

TEST_F(HostTest, TheFinalSaveWaitsForAnotherSaveOfTheWorld) {
  hub->Times.SaveBusy = 50ms;
  SharedWorld(1);
  auto run = Claimed();
  side->startHosting(run, "Castle");
  // Another save of the world holds its lock, as a backup pass would.
  dir.Put("game/saves/Castle/region/r.1.0.mca", "more");
  auto gate = store.Block("POST", "/v1/folders/w-castle/missing");
  auto client = side->worldClient();
  std::thread other([&] {
    IGNORE_ERROR(worldsync::Save(base::Context::Background(), *client, kWorld,
                                 dir.Join("game/saves/Castle")));
  });
  ASSERT_TRUE(gate->WaitArrived(10s));
  std::thread final_save([&] { side->hostStopped(run, 10s, Castle()); });
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Saving == "Castle"; }));
  std::this_thread::sleep_for(200ms);
  gate->Let();
  other.join();
  final_save.join();
  EXPECT_TRUE(side->pending().empty());
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(reports->Named("world_save").at(0).fields["ok"], true);
}

// --- Pending saves ---

TEST(PendingTest, DecodesWhatItCan) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<PendingSave> want;
  } cases[] = {
      {"empty", "", {}},
      {"torn", R"([{"world":"w-a","folder":"A","label":"A","playSecs":3},{"wor)", {}},
      {"not a list", R"({"world":"w-a"})", {}},
      {"mistyped seconds",
       R"([{"world":"w-a","folder":"A","label":"A","playSecs":"3"}])",
       {{"w-a", "A", "A", 0}}},
      {"one world twice is summed at its last place",
       R"([{"world":"w-a","folder":"A","label":"A","playSecs":3},
           {"world":"w-b","folder":"B","label":"B","playSecs":1},
           {"world":"w-a","folder":"A2","label":"A","playSecs":4}])",
       {{"w-b", "B", "B", 1}, {"w-a", "A2", "A", 7}}},
      {"bad ids and folders are dropped",
       R"([{"world":"../x","folder":"A"},{"world":"w-a","folder":"../A"},
           {"world":"w-a","folder":"a/b"},{"world":"w-a","folder":".."},
           {"world":"w-a","folder":""},7,{"world":"w-c","folder":"C","playSecs":2}])",
       {{"w-c", "C", "", 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePending(c.text), c.want) << c.what;
  std::vector<PendingSave> list{{"w-a", "A", "A", 3}, {"w-b", "B b", "B", 1}};
  EXPECT_EQ(DecodePending(EncodePending(list)), list);
  EXPECT_EQ(EncodePending(list).find('\n'), std::string::npos);
}

TEST_F(HostTest, PendingTable) {
  const std::string file = dir.Join("data/pending-saves.json");
  side->addPending("w-a", "A", "A", 10);
  side->addPending("w-b", "B", "B", 5);
  side->addPending("w-a", "A", "A", 7);  // sums, at the end
  EXPECT_EQ(side->pending(),
            (std::vector<PendingSave>{{"w-b", "B", "B", 5}, {"w-a", "A", "A", 17}}));
  EXPECT_FALSE(base::Exists(file + ".tmp"));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  side->dropPending("w-a", 10);  // a retry sent 10 of 17
  EXPECT_EQ(side->pending(),
            (std::vector<PendingSave>{{"w-b", "B", "B", 5}, {"w-a", "A", "A", 7}}));
  side->dropPending("w-a");
  side->dropPending("w-b");
  EXPECT_FALSE(base::Exists(file));
}

// Counts the give-backs of borrowed worlds that a retry ends with.
struct CountingSide : StoreSide {
  using StoreSide::StoreSide;
  void giveBackAll() override { gave++; }
  std::atomic<int> gave{0};
};

class RetryTest : public HostTest {
 protected:
  RetryTest() {
    counting = std::make_shared<CountingSide>(*hub);
    side = counting;
    hub->World = counting;
  }
  std::shared_ptr<CountingSide> counting;
  // Three worlds with play kept here.
  void ThreePending() {
    for (const char* w : {"w-one", "w-two", "w-three"}) {
      MakeWorldFolder(dir.Join(std::string("game/saves/") + w), w);
      side->addPending(w, w, w, 12);
    }
  }
};

TEST_F(RetryTest, StopsAtTheFirstFailureInOrder) {
  ThreePending();
  store.FailNext("POST", "/v1/folders/w-two/missing", 400);
  side->retryPending(base::Context::Background());
  std::vector<PendingSave> left = side->pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].World, "w-two");
  EXPECT_EQ(left[1].World, "w-three");
  EXPECT_TRUE(Logged("save w-one went up (version 1, ok)"));
  EXPECT_TRUE(Logged("save w-two, again: "));
  EXPECT_TRUE(store.Requests("POST", "/v1/folders/w-three/.*").empty());
  auto saves = reports->Named("world_save");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].fields["retry"], true);
  EXPECT_EQ(saves[1].fields["ok"], false);

  EXPECT_EQ(counting->gave, 0);
  side->retryPending(base::Context::Background());
  EXPECT_EQ(counting->gave, 1);
  EXPECT_TRUE(side->pending().empty());
  EXPECT_FALSE(base::Exists(dir.Join("data/pending-saves.json")));
  EXPECT_EQ(store.GetFolder("w-three")->versions.back().info.value("playSecs", 0), 12);
}

TEST_F(RetryTest, IdlesWhileTheWorldsAreInUse) {
  ThreePending();
  const std::string which[] = {"a start", "a save", "hosting"};
  for (const std::string& busy : which) {
    {
      std::lock_guard lock(hub->mu);
      hub->snap.Starting = busy == "a start" ? "Castle" : "";
      hub->snap.Saving = busy == "a save" ? "Castle" : "";
      hub->hosting = busy == "hosting" ? std::make_shared<HostingRun>() : nullptr;
    }
    side->retryPending(base::Context::Background());
    EXPECT_TRUE(store.Requests().empty()) << busy;
  }
  {
    std::lock_guard lock(hub->mu);
    hub->snap.Saving.clear();
    hub->hosting = nullptr;
  }
  hub->Env = std::map<std::string, std::string>{};
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();  // no client
  }
  side->retryPending(base::Context::Background());
  EXPECT_TRUE(store.Requests().empty());
  EXPECT_EQ(side->pending().size(), 3u);
  EXPECT_EQ(counting->gave, 0);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

TEST(GoAnswerTest, AGameAskingBeforeThePlanDecidedGetsWaitAfter50s) {
  testkit::FakeClock clock;
  GoAnswer go;
  base::Context ctx = base::Context::Background().WithClock(clock);
  auto asked = std::async(std::launch::async, [&] { return go.get(ctx); });
  ASSERT_TRUE(clock.WaitForTimerAt(clock.Now() + 50s));
  clock.Advance(49s);
  EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1s);
  EXPECT_EQ(asked.get(), "wait");
  // Every question after the answer gets it.
  go.give("world Castle");
  EXPECT_EQ(go.get(ctx), "world Castle");
}

}  // namespace
}  // namespace app
