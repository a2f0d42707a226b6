#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/changes_fixture_test.h"
#include "minipack/minipack.h"
#include "testing/fake_home.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Alex with friends Bob and Cleo and the empty groups Family (1) and
// Cousins (2), all shown.
class QueueTest : public ChangesTest {
 protected:
  // Set before the start: the hub's tasks read it. A request held past it
  // has run out of time.
  QueueTest() { hub->Times.Request = 1s; }
  void SetUp() override {
    Start();
    Friends(kAlex, kBob);
    Friends(kAlex, kCleo);
    Group(1, "Family");
    Group(2, "Cousins");
    world->refreshFriends(hub->ctx);
    ASSERT_EQ(hub->Snapshot().Groups.size(), 2u);
    store.ClearRequests();
  }
  // Bob into Family, Cleo into Family, Cousins into Family.
  void ThreeMoves() {
    world->Move(kBob, 0, 1);
    world->Move(kCleo, 0, 1);
    world->Move(0, 2, 1);
  }
};

TEST_F(QueueTest, FailuresTable) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> sent;  // the moves the store got
    std::vector<int64_t> family;    // Family's people on the store afterwards
    int notSent = 0;                // "move: not sent" lines
    std::string logged;
  };
  const std::string cantBob = "Couldn't move Bob. Check the internet, then try again.";
  constexpr int kEach = -1;  // the three fail one by one
  std::shared_ptr<testkit::FakeStore::Gate> gate;
  Case cases[] = {
      {"the store refuses the first: the others are still sent",
       [&] { store.FailJson("POST", "/v1/groups/move", 409, "nope", "Not that one."); },
       {"11 0 1", "12 0 1", "0 2 1"},
       {kCleo},
       0,
       "move: server: 409"},
      {"the first runs past its time: the others are dropped unsent",
       [&] { gate = store.Block("POST", "/v1/groups/move"); },
       {"11 0 1"},
       {kBob},  // the store served it after all, once let go
       2,
       "move: "},
      {"nobody signed in: nothing is sent",
       [&] {
         std::lock_guard lock(hub->mu);
         hub->set.WorldKeys.clear();
       },
       {},
       {},
       kEach,
       "move: not signed in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.ClearRequests();
    {
      std::lock_guard lock(log_mu);
      log.clear();
    }
    store.With([](testkit::FakeStore::State& s) {
      for (auto& [id, g] : s.groups) g.people.clear(), g.groups.clear();
      return 0;
    });
    world->refreshFriends(hub->ctx);
    c.setup();
    ThreeMoves();
    // Shown at once, before the store answered.
    EXPECT_EQ(ShownGroups()["Family"], (std::vector<int64_t>{kBob, kCleo}));
    ASSERT_TRUE(Settle());
    if (gate) gate->Let();
    gate.reset();
    EXPECT_EQ(Moves(), c.sent);
    if (c.notSent == kEach) {
      // Each may fail before the next is queued: failed or dropped, never sent.
      EXPECT_EQ(Count("move: not signed in") + Count("move: not sent"), 3);
    } else {
      EXPECT_EQ(Notice(), cantBob);  // the first's own; the dropped have none
      EXPECT_EQ(Count("move: not sent"), c.notSent);
    }
    EXPECT_TRUE(Logged(c.logged));
    SignIn("Alex", "k-alex");
    // A move let go is served after the gate opens, in its own time.
    ASSERT_TRUE(Eventually([&] { return StoreGroups()["Family"] == c.family; }));
    // The reload after the queue shows what the store holds.
    world->refreshFriends(hub->ctx);
    EXPECT_EQ(ShownGroups()["Family"], c.family);
    std::lock_guard lock(hub->mu);
    EXPECT_TRUE(hub->changes.empty());
  }
}

TEST_F(QueueTest, OneTaskSendsInOrderThenReloads) {
  auto gate = store.Block("POST", "/v1/groups/move");
  world->Move(kBob, 0, 1);
  ASSERT_TRUE(gate->WaitArrived(5s));
  world->Move(kCleo, 0, 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Moves().size(), 1u);  // the second waits for the first
  {
    std::lock_guard lock(hub->mu);
    EXPECT_TRUE(hub->changing);
    EXPECT_EQ(hub->changes.size(), 1u);
  }
  gate->Let();
  ASSERT_TRUE(Settle());
  EXPECT_THAT(Moves(), ElementsAre("11 0 1", "12 0 2"));
  // Then the reloads: friends with groups, then the store world list (the
  // hub's own loops may ask in between).
  auto reloads = [&] {
    std::vector<std::string> calls = Calls(), out;
    auto last = std::find(calls.rbegin(), calls.rend(), "POST /v1/groups/move");
    for (auto it = last.base(); it != calls.end(); ++it)
      if (*it == "GET /v1/friends" || *it == "GET /v1/groups" || *it == "GET /v1/folders")
        out.push_back(*it);
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return reloads().size() >= 3; }));
  std::vector<std::string> seen = reloads();
  seen.resize(3);
  EXPECT_THAT(seen, ElementsAre("GET /v1/friends", "GET /v1/groups", "GET /v1/folders"));
  EXPECT_EQ(ShownGroups()["Family"], std::vector<int64_t>{kBob});
  EXPECT_EQ(ShownGroups()["Cousins"], std::vector<int64_t>{kCleo});
}

TEST_F(QueueTest, ReloadsStartedBeforeAChangeAreNotPublished) {
  Castle();
  auto pageOf = [&](const std::string& id) {
    WorldPage p;
    p.ID = id;
    p.World.ID = id;
    p.World.Name = "Castle";
    p.World.StoreID = "own-castle";
    p.World.Mine = p.World.Playable = true;
    p.World.Info.Head = 1;
    return p;
  };
  store.With([](testkit::FakeStore::State& s) {
    s.folders["own-castle"].invites["people"] = base::Json::array({kBob});
    return 0;
  });
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
  };
  Case cases[] = {
      {"a change queued",
       [&] {
         std::lock_guard lock(hub->mu);
         hub->changeNo++;
       }},
      {"the queue busy",
       [&] {
         std::lock_guard lock(hub->mu);
         hub->changing = true;
       }},
      {"another page", [&] { hub->update([&](Snapshot& s) { s.Page = pageOf("shared:other"); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub->update([&](Snapshot& s) { s.Page = pageOf("shared:own-castle"); });
    auto gate = store.Block("GET", "/v1/folders/own-castle/people");
    auto done = std::async(std::launch::async, [&] { return world->loadInvites(); });
    ASSERT_TRUE(gate->WaitArrived(5s));
    c.meanwhile();
    gate->Let();
    EXPECT_TRUE(done.get().ok());
    EXPECT_FALSE(hub->Snapshot().Page.InvitesOK);
    std::lock_guard lock(hub->mu);
    hub->changing = false;
  }
  // Left alone, it is published.
  hub->update([&](Snapshot& s) { s.Page = pageOf("shared:own-castle"); });
  ASSERT_TRUE(world->loadInvites().ok());
  EXPECT_TRUE(hub->Snapshot().Page.InvitesOK);
  EXPECT_EQ(hub->Snapshot().Page.Invites.People, std::vector<int64_t>{kBob});

  // Friends: a change queued meanwhile keeps the shown groups; another
  // account gets nothing.
  Group(3, "Pals", {kBob});
  auto gate = store.Block("GET", "/v1/groups");
  auto done = std::async(std::launch::async, [&] { world->refreshFriends(hub->ctx); });
  ASSERT_TRUE(gate->WaitArrived(5s));
  hub->update([](Snapshot& s) { s.Friends = {}; });
  {
    std::lock_guard lock(hub->mu);
    hub->changeNo++;
  }
  gate->Let();
  done.get();
  EXPECT_EQ(hub->Snapshot().Friends.size(), 2u);
  EXPECT_EQ(hub->Snapshot().Groups.size(), 2u);  // not Pals yet

  hub->update([](Snapshot& s) { s.Friends = {}; });
  gate = store.Block("GET", "/v1/friends");
  done = std::async(std::launch::async, [&] { world->refreshFriends(hub->ctx); });
  ASSERT_TRUE(gate->WaitArrived(5s));
  SignIn("Other", "k-bob");
  gate->Let();
  done.get();
  EXPECT_TRUE(hub->Snapshot().Friends.empty());
  EXPECT_EQ(hub->Snapshot().Groups.size(), 2u);

  // Two reloads overlap: the one begun first, answered last, is dropped.
  SignIn("Alex", "k-alex");
  gate = store.Block("GET", "/v1/groups");
  done = std::async(std::launch::async, [&] { world->refreshFriends(hub->ctx); });
  ASSERT_TRUE(gate->WaitArrived(5s));
  store.With([](testkit::FakeStore::State& s) { return s.groups.erase(3); });
  world->refreshFriends(hub->ctx);
  EXPECT_EQ(hub->Snapshot().Groups.size(), 2u);
  Group(3, "Pals", {kBob});
  gate->Let();
  done.get();
  EXPECT_EQ(hub->Snapshot().Groups.size(), 2u);  // not the older answer's Pals
}

TEST_F(QueueTest, SendOneAtATime) {
  hub->ShowScreen(ScreenNewGroup);
  auto gate = store.Block("POST", "/v1/groups");
  world->MakeGroup("Pals");
  EXPECT_TRUE(hub->Snapshot().Sending);
  world->MakeGroup("Pals");  // dropped
  ASSERT_TRUE(gate->WaitArrived(5s));
  gate->Let();
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Screen == ScreenWorlds; }));
  EXPECT_EQ(store.Requests("POST", "/v1/groups").size(), 1u);
  Snapshot s = hub->Snapshot();
  EXPECT_NE(s.NewGroup, 0);
  EXPECT_EQ(s.Groups.size(), 3u);  // reloaded

  // A failure: the notice, Sending clear, nothing after.
  hub->ShowScreen(ScreenNewGroup);
  store.FailJson("POST", "/v1/groups", 500, "oops");
  world->MakeGroup("Cave club");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return !s.Notice.empty(); }));
  EXPECT_EQ(Notice(), "Couldn't make the group. Check the internet, then try again.");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenNewGroup);
  EXPECT_TRUE(Logged("new group: server: 500"));

  // Nobody signed in.
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  hub->DismissNotice();
  world->MakeGroup("Cave club");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return !s.Notice.empty(); }));
  EXPECT_EQ(Notice(), "Couldn't make the group. Check the internet, then try again.");
  EXPECT_TRUE(Logged("new group: not signed in"));
}

TEST_F(QueueTest, FinishChanges) {
  auto began = std::chrono::steady_clock::now();
  world->finishChanges();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 50ms);

  auto gate = store.Block("POST", "/v1/groups/move");
  world->Move(kBob, 0, 1);
  ASSERT_TRUE(gate->WaitArrived(5s));
  world->Move(kCleo, 0, 1);
  began = std::chrono::steady_clock::now();
  world->finishChanges();  // 50 checks, 10 ms apart here
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(Count("move: not sent"), 1);  // the one still queued
  gate->Let();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Moves().size(), 1u);
}

// The per-person message: Castle may be played by Family (1), shown in
// the worlds list.
class MovedTest : public QueueTest {
 protected:
  MovedTest() { hub->Times.Moved = 1s; }
  void SetUp() override {
    QueueTest::SetUp();
    Castle();
    store.With([](testkit::FakeStore::State& s) {
      s.folders["own-castle"].invites["groups"] = base::Json::array({1});
      return 0;
    });
    world->refreshWorldList(hub->ctx);
    world->refreshBackups();
    ASSERT_EQ(world->whoPlays(hub->Snapshot()).size(), 1u);
  }
  std::map<int64_t, Change> Changed() { return hub->Snapshot().Changed; }
};

TEST_F(MovedTest, AfterTwoMovesAgainstThePictureBeforeTheFirst) {
  auto gate = store.Block("POST", "/v1/groups/move");
  world->Move(kBob, 0, 1);
  ASSERT_TRUE(gate->WaitArrived(5s));
  world->Move(kCleo, 0, 1);
  gate->Let();
  ASSERT_TRUE(Eventually([&] { return !Changed().empty(); }));
  const Change gained{.Gained = {"Castle"}, .Lost = {}};
  EXPECT_EQ(Changed(), (std::map<int64_t, Change>{{kBob, gained}, {kCleo, gained}}));
  // Gone after its time.
  ASSERT_TRUE(Eventually([&] { return Changed().empty(); }));

  // Out again: lost; a move that changes nobody's worlds says nothing.
  world->Move(kBob, 0, 2);
  ASSERT_TRUE(Eventually([&] { return !Changed().empty(); }));
  EXPECT_EQ(Changed().at(kBob).Lost, std::vector<std::string>{"Castle"});
  ASSERT_TRUE(Eventually([&] { return Changed().empty(); }));
  world->Move(0, 2, 0);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return hub->before.empty();  // taken by the message that said nothing
  }));
  EXPECT_TRUE(Changed().empty());
}

TEST_F(MovedTest, ANewerMessageOutlivesTheOlderClear) {
  world->Move(kBob, 0, 1);
  ASSERT_TRUE(Eventually([&] { return !Changed().empty(); }));
  const auto first = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  world->Move(kCleo, 0, 1);
  ASSERT_TRUE(Eventually([&] { return Changed().contains(kCleo); }));
  // Past the first message's time, the second still shows.
  std::this_thread::sleep_until(first + 1100ms);
  EXPECT_TRUE(Changed().contains(kCleo));
  ASSERT_TRUE(Eventually([&] { return Changed().empty(); }));

  // A move shown empties it at once.
  world->Move(kBob, 0, 0);
  ASSERT_TRUE(Eventually([&] { return !Changed().empty(); }));
  auto gate = store.Block("POST", "/v1/groups/move");
  world->Move(kBob, 0, 1);
  EXPECT_TRUE(Changed().empty());
  gate->Let();
  ASSERT_TRUE(Settle());
}

// --- Who can play ---------------------------------------------------------------------------

TEST_F(ChangesTest, OthersTable) {
  auto m = [](int64_t id, const std::string& name, const std::string& uuid = "") {
    worldsync::Member out;
    out.ID = id;
    out.Name = name;
    out.UUID = uuid;
    return out;
  };
  struct Case {
    const char* name;
    std::string myUUID;  // the snapshot's for Alex
    std::vector<worldsync::Member> people;
    std::vector<int64_t> want;
  };
  Case cases[] = {
      {"by UUID, with hyphens and capitals",
       "0000000A-0000-0000-0000-00000000000B",
       {m(1, "Alexandra", "0000000a00000000000000000000000b"), m(2, "Bob", "ff")},
       {2}},
      {"by name without regard to case when a UUID is missing",
       "0000000A-0000-0000-0000-00000000000B",
       {m(1, "ALEX"), m(2, "Bob", "0000000a00000000000000000000000c")},
       {2}},
      {"no UUID of mine: by name", "", {m(1, "alex", "0000000a"), m(2, "Bob")}, {2}},
      {"same name, other UUID: someone else",
       "0000000A-0000-0000-0000-00000000000B",
       {m(1, "Alex", "0000000a00000000000000000000000c")},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub->update([&](Snapshot& s) {
      s.UUIDs = std::map<std::string, std::string>{{"Alex", c.myUUID}};
    });
    worldsync::WorldInfo w;
    w.People = c.people;
    std::vector<int64_t> got;
    for (const auto& x : world->others(w)) got.push_back(x.ID);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ChangesTest, LoadInvitesTable) {
  Start();
  Castle();
  Castle("own-origin", "Origin");
  store.With([](testkit::FakeStore::State& s) {
    s.folders["own-castle"].invites = {{"people", base::Json::array({kBob})},
                                       {"groups", base::Json::array({3})},
                                       {"out", base::Json::array({kCleo})}};
    s.folders["own-origin"].invites["people"] = base::Json::array({kBob});
    return 0;
  });
  world->refreshWorldList(hub->ctx);  // the known store worlds
  auto row = [](std::function<void(BackupWorld&)> edit) {
    BackupWorld r;
    r.ID = "shared:own-castle";
    r.Name = "Castle";
    r.StoreID = "own-castle";
    r.Mine = r.Playable = true;
    r.Info.ID = "own-castle";
    r.Info.Head = 1;
    edit(r);
    return r;
  };
  struct Case {
    const char* name;
    BackupWorld world;
    bool requested, ok;
    worldsync::Invites want;
    std::vector<std::string> original;
  };
  const worldsync::Invites all{.People = {kBob}, .Groups = {3}, .Out = {kCleo}};
  Case cases[] = {
      {"mine", row([](BackupWorld&) {}), true, true, all, {}},
      {"not mine", row([](BackupWorld& r) { r.Mine = false; }), false, false, {}, {}},
      {"not playable", row([](BackupWorld& r) { r.Playable = false; }), false, false, {}, {}},
      {"thrown away", row([](BackupWorld& r) { r.Thrown = true; }), false, false, {}, {}},
      {"never saved: empty and loaded",
       row([](BackupWorld& r) { r.Info.Head = 0; }),
       false,
       true,
       {},
       {}},
      {"a copy: the original's people but me",
       row([](BackupWorld& r) { r.Info.Parent = "own-origin"; }),
       true,
       true,
       all,
       {"Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.ClearRequests();
    hub->update([&](Snapshot& s) {
      s.Page = {};
      s.Page.ID = c.world.ID;
      s.Page.World = c.world;
    });
    EXPECT_TRUE(world->loadInvites().ok());
    EXPECT_EQ(store.Requests("GET", "/v1/folders/own-castle/people").size(), c.requested ? 1u : 0u);
    Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Page.InvitesOK, c.ok);
    EXPECT_EQ(s.Page.Invites, c.want);
    std::vector<std::string> original;
    for (const auto& m : s.Page.Original) original.push_back(m.Name);
    EXPECT_EQ(original, c.original);
  }

  // A failure keeps the page; a retry tells the person.
  store.FailJson("GET", "/v1/folders/own-castle/people", 500, "oops", "", 2);
  hub->update([&](Snapshot& s) {
    s.Page.World = row([](BackupWorld&) {});
    s.Page.Invites.People = {7};
  });
  EXPECT_FALSE(world->loadInvites().ok());
  EXPECT_TRUE(Logged("who can play Castle: server: 500"));
  EXPECT_EQ(hub->Snapshot().Page.Invites.People, std::vector<int64_t>{7});
  world->RetryInvites(hub->Snapshot().Page.World);
  ASSERT_TRUE(Eventually([&] { return !Notice().empty(); }));
  EXPECT_EQ(Notice(), cantInvite("Castle"));
}

// Who can play, changed: on the store, a world only here (backed up first)
// and a launcher world (borrowed, backed up, given back, then shared).
TEST_F(ChangesTest, SetInvitesTable) {
  Start();
  Castle();
  testkit::FakeHome fakeHome{dir.path()};
  const std::string game = fakeHome.MmcInstance("prism/instances/P", "P");
  const std::string tower = fakeHome.JavaWorld(game + "/saves", "Tower", "Tower");
  minipack::Pack pack;
  pack.Title = "P";
  pack.Minecraft = "1.21.1";
  pack.Loader = "fabric";
  ASSERT_TRUE(base::MakeDirs(dir.Join("packs")).ok());
  ASSERT_TRUE(pack.Save(dir.Join("packs/veltrin-pack.json")).ok());
  world->Extras = [&](const base::Context&, const std::string&) {
    return std::map<std::string, std::string>{
        {"veltrin-pack.json", dir.Join("packs/veltrin-pack.json")}};
  };
  dir.Put("game/saves/Hut/level.dat", testkit::LevelDat("Hut"));
  dir.Put("game/saves/Hut/region/r.0.0.mca", "hut blocks");

  BackupWorld onStore;
  onStore.ID = "shared:own-castle";
  onStore.Name = "Castle";
  onStore.StoreID = "own-castle";
  onStore.Mine = onStore.Playable = true;
  onStore.Info.ID = "own-castle";
  onStore.Info.Head = 1;
  BackupWorld here;
  here.ID = "hut-id";
  here.Name = "Hut";
  here.Folder = "Hut";
  here.Mine = here.Playable = true;
  dir.Put("game/saves/Shed/level.dat", testkit::LevelDat("Shed"));
  BackupWorld shed = here;
  shed.ID = "shed-id";
  shed.Name = shed.Folder = "Shed";
  BackupWorld launcher;
  launcher.ID = "tower-id";
  launcher.Name = "Tower";
  launcher.Home = tower;
  launcher.Launcher = "Prism";
  launcher.Mine = launcher.Playable = true;
  BackupWorld nothing;
  nothing.Name = "Nothing";

  const worldsync::Invites bob{.People = {kBob}, .Groups = {}, .Out = {}};
  constexpr size_t kAny = 99;  // tried, refused
  struct Case {
    const char* name;
    BackupWorld row;
    std::function<void()> setup;
    std::string notice;  // empty: shared
    size_t commits;
  };
  Case cases[] = {
      {"on the store", onStore, nullptr, "", 0},
      {"only in saves: backed up, then shared under the new id", here, nullptr, "", 1},
      {"a launcher world: borrowed, backed up, given back, shared", launcher, nullptr, "", 1},
      {"the backup fails", shed,
       [&] { store.FailJson("POST", "/v1/folders/[^/]+/versions", 403, "no", "No.", 20); },
       cantInvite("Shed"), kAny},
      {"Minecraft open", here, [&] { hub->update([](Snapshot& s) { s.Playing = "Castle"; }); },
       "Close Minecraft, then choose who can play Hut.", 0},
      {"an empty record", nothing, nullptr, cantInvite("Nothing"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.ClearRequests();
    hub->update([&](Snapshot& s) {
      s.Notice.clear();
      s.Playing.clear();
      s.Page = {};
      s.Page.ID = c.row.ID;
      s.Page.World = c.row;
    });
    if (c.setup) c.setup();
    const size_t events = reports->Named("world_invited").size();
    std::shared_ptr<testkit::FakeStore::Gate> put;
    if (!c.row.Home.empty()) put = store.Block("PUT", "/v1/folders/[^/]+/people");
    world->SetInvites(c.row, bob);
    EXPECT_EQ(Drawn().Page.Invites, bob);  // shown at once
    if (put) {
      // The world went home after its backup, before the record was sent.
      ASSERT_TRUE(put->WaitArrived(10s));
      EXPECT_TRUE(base::Exists(tower + "/level.dat"));
      EXPECT_EQ(Commits().size(), 1u);
      put->Let();
    }
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Notice(), c.notice);
    if (c.commits != kAny) {
      EXPECT_EQ(Commits().size(), c.commits);
    }
    auto puts = store.Requests("PUT", "/v1/folders/[^/]+/people");
    EXPECT_EQ(puts.size(), c.notice.empty() ? 1u : 0u);
    EXPECT_EQ(reports->Named("world_invited").size(), events + (c.notice.empty() ? 1 : 0));
    if (!c.notice.empty()) continue;
    const std::string id = c.commits ? Commits()[0] : "own-castle";
    EXPECT_EQ(puts[0].path, "/v1/folders/" + id + "/people");
    EXPECT_EQ(puts[0].Json(), (base::Json{{"people", base::Json::array({kBob})},
                                          {"groups", base::Json::array()},
                                          {"out", base::Json::array()}}));
    EXPECT_EQ(store.GetFolder(id)->info.value("shared", false), true);
    if (c.row.ID == "hut-id") {
      std::lock_guard lock(hub->mu);
      EXPECT_EQ(hub->page.ID, id);
    }
  }
  auto e = reports->Named("world_invited").front();
  EXPECT_EQ(e.fields["people"], 1);
  EXPECT_EQ(e.fields["groups"], 0);
}

}  // namespace
}  // namespace app
