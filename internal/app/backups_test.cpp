#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/backup_fixture_test.h"
#include "base/file.h"
#include "base/json.h"
#include "worldsync/fetch.h"

namespace app {
namespace {

using base::Json;
using namespace std::chrono_literals;

using Backups = BackupFixture;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(Backups, NewestFilePassesOverTheGameLockAndDistantHorizons) {
  dir.Put("w/a.dat", "a");
  dir.Put("w/sub/b.dat", "b");
  dir.Put("w/session.lock", "x");
  dir.Put("w/data/DistantHorizons.sqlite", "x");
  ASSERT_TRUE(base::SetMtime(dir.Join("w/a.dat"), 1'000'000).ok());
  ASSERT_TRUE(base::SetMtime(dir.Join("w/sub/b.dat"), 2'000'000).ok());
  ASSERT_TRUE(base::SetMtime(dir.Join("w/session.lock"), 9'000'000).ok());
  ASSERT_TRUE(base::SetMtime(dir.Join("w/data/DistantHorizons.sqlite"), 9'000'000).ok());
  EXPECT_EQ(StoreSide::newestFile(dir.Join("w")), 2'000'000);
  EXPECT_EQ(StoreSide::newestFile(dir.Join("missing")), 0);
  ASSERT_TRUE(base::MakeDirs(dir.Join("empty")).ok());
  EXPECT_EQ(StoreSide::newestFile(dir.Join("empty")), 0);
}

TEST_F(Backups, SinglePlayerLeavesOutTheMainWorldOnlyWhenItIsOnTheStore) {
  AddWorld("A", "A", 0);
  AddWorld("Main", "Main", 0);
  AddWorld(".hidden", "H", 0);
  ASSERT_TRUE(base::MakeDirs(Saves("no level")).ok());
  dir.Put("game/saves/file", "x");
  {
    std::lock_guard lock(hub->mu);
    hub->set.Main = MainWorld{};
    hub->set.Main->Name = hub->set.Main->Folder = "Main";
  }
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"A", "Main"}));
  {
    std::lock_guard lock(hub->mu);
    hub->set.Main->ID = "w-main";
  }
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(world->levelName("A"), "A");
  ASSERT_TRUE(base::MakeDirs(Saves("bare")).ok());
  EXPECT_EQ(world->levelName("bare"), "bare");
}

// Each case sets the game folder and the records up, runs what `run` says
// and names the folders whose worlds the store got, in order.
TEST_F(Backups, BackupTable) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    // Runs after setup; a pass when empty.
    std::function<void()> run;
    std::vector<std::string> sent;  // folders, in commit order
    std::string logged = "";
  };
  auto pass = [&] { world->backUpWorlds(base::Context::Background()); };
  auto record = [&](const std::string& folder, OwnWorld w) {
    world->changeOwnWorlds([&](OwnWorlds& o) { o.Worlds[folder] = w; });
  };
  auto touch = [&](const std::string& rel) {
    dir.Put("game/saves/" + rel, "new");
    ASSERT_TRUE(base::SetMtime(Saves(rel), NowMs() + 3'600'000).ok());
  };
  Case cases[] = {
      {"new worlds go in name order",
       [&] {
         AddWorld("B", "Beta", 0);
         AddWorld("A", "Alpha", 0);
       },
       nullptr,
       {"A", "B"},
       "backups: 2 sent, 0 not yet"},
      {"only the game lock and Distant Horizons changed",
       [&] {
         AddWorld("A", "Alpha", 0);
         pass();
         store.ClearRequests();
         touch("A/session.lock");
         touch("A/data/DistantHorizons.sqlite");
       },
       nullptr,
       {}},
      {"a changed world goes again",
       [&] {
         AddWorld("A", "Alpha", 0);
         pass();
         store.ClearRequests();
         touch("A/region/r.0.0.mca");
       },
       nullptr,
       {"A"}},
      {"someone else's world, also forced",
       [&] {
         AddWorld("A", "Alpha", 0);
         record("A", {.ID = "w-sam", .From = "Sam"});
       },
       [&] {
         world->backUpWorlds(base::Context::Background());
         auto [w, err] = world->backUpOne(base::Context::Background(), "A");
         EXPECT_TRUE(err.ok());
         EXPECT_EQ(w.ID, "w-sam");
       },
       {}},
      {"a shared own world goes only when forced",
       [&] {
         AddWorld("A", "Alpha", 0);
         record("A", {.ID = "own-000000000000000000000001", .Account = "Alex"});
         std::lock_guard lock(hub->mu);
         worldsync::WorldInfo shared;
         shared.ID = "own-000000000000000000000001";
         shared.Shared = true;
         hub->storeWorlds = std::vector<worldsync::WorldInfo>{shared};
       },
       [&] {
         world->backUpWorlds(base::Context::Background());
         EXPECT_TRUE(Commits().empty());
         auto [w, err] = world->backUpOne(base::Context::Background(), "A");
         EXPECT_TRUE(err.ok()) << err.text();
         EXPECT_EQ(w.ID, "own-000000000000000000000001");
       },
       {"A"}},
      {"copies after the rest, in the order they were made",
       [&] {
         AddWorld("A", "A", 0);
         AddWorld("B", "B", 0);
         AddWorld("C", "C", 0);
         AddWorld("D", "D", 0);
         record("A", {.ID = "own-00000000000000000000000a", .Account = "Alex", .CopiedAt = 300});
         record("B", {.ID = "own-00000000000000000000000b", .Account = "Alex", .CopiedAt = 100});
       },
       nullptr,
       {"C", "D", "B", "A"}},
      {"another account without a key stops the pass",
       [&] {
         AddWorld("A", "A", 0);
         AddWorld("B", "B", 0);
         record("A", {.ID = "own-00000000000000000000000a", .Account = "Sam"});
       },
       nullptr,
       {},
       "backups: 0 sent, 1 not yet"},
      {"another account's key saves its world",
       [&] {
         AddWorld("A", "A", 0);
         record("A", {.ID = "own-00000000000000000000000a", .Account = "Sam"});
         std::lock_guard lock(hub->mu);
         hub->set.WorldKeys["Sam"] = "k-sam";
       },
       nullptr,
       {"A"}},
      {"a game starting ends the pass after one folder",
       [&] {
         AddWorld("A", "A", 0);
         AddWorld("B", "B", 0);
         hub->update([](Snapshot& s) { s.Starting = "A"; });
       },
       nullptr,
       {},
       "backups: 0 sent, 1 not yet"},
      {"a refusal of the store goes on with the next",
       [&] {
         AddWorld("A", "A", 0);
         AddWorld("B", "B", 0);
         store.FailJson("POST", "/v1/folders/[^/]+/versions", 409, "conflict", "No.");
       },
       nullptr,
       {"A", "B"},  // the refused new world keeps its id for the next pass
       "backups: 1 sent, 1 not yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh game folder, records and store for every case.
    ASSERT_TRUE(base::RemoveAll(dir.Join("game/saves")).ok());
    ASSERT_TRUE(base::RemoveAll(dir.Join("data/own-worlds.json")).ok());
    ASSERT_TRUE(base::RemoveAll(dir.Join("data/worlds")).ok());
    store.With([](testkit::FakeStore::State& s) { return s.folders.clear(); });
    {
      std::lock_guard lock(hub->mu);
      hub->storeWorlds.reset();
      hub->set.WorldKeys = {{"Alex", "k-alex"}};
      hub->snap.Starting.clear();
    }
    {
      std::lock_guard lock(log_mu);
      log.clear();
    }
    c.setup();
    store.ClearRequests();
    const OwnWorlds before = world->loadOwnWorlds();
    if (c.run)
      c.run();
    else
      pass();

    const OwnWorlds after = world->loadOwnWorlds();
    std::vector<std::string> sent;
    for (const std::string& id : Commits()) {
      // The folder recorded with the id; "?" for an id no record names.
      std::string folder = "?";
      for (const OwnWorlds* o : {&before, &after})
        for (const auto& [f, w] : o->Worlds)
          if (w.ID == id) folder = f;
      sent.push_back(folder);
    }
    EXPECT_EQ(sent, c.sent);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    // Every world the store has now is recorded as sent at its newest time.
    for (const auto& [folder, w] : after.Worlds) {
      if (!w.From.empty() || !store.GetFolder(w.ID)) continue;
      EXPECT_EQ(w.Saved, StoreSide::newestFile(Saves(folder))) << folder;
      EXPECT_TRUE(w.ID.starts_with("own-")) << folder;
    }
  }
}

TEST_F(Backups, ARecordIsSavedOnlyForASentWorldAndEachAttemptIsAnEvent) {
  AddWorld("A", "Alpha", 0);
  AddWorld("B", "Beta", 0);
  store.FailJson("POST", "/v1/folders/[^/]+/versions", 409, "conflict", "No.");
  world->backUpWorlds(base::Context::Background());
  const OwnWorlds own = world->loadOwnWorlds();
  ASSERT_TRUE(own.Worlds.contains("A"));
  EXPECT_EQ(own.Worlds.at("A").Saved, 0) << "a refused send is tried again next time";
  ASSERT_TRUE(own.Worlds.contains("B"));
  const OwnWorld& b = own.Worlds.at("B");
  EXPECT_EQ(b.Account, "Alex");
  EXPECT_EQ(b.ID.size(), 28u);
  EXPECT_EQ(store.GetFolder(b.ID)->info["name"], "Beta");

  auto events = reports->Named("world_backup");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields["ok"], false);
  EXPECT_TRUE(events[0].fields.contains("error"));
  EXPECT_EQ(events[1].fields["ok"], true);
  EXPECT_EQ(events[1].fields["new"], true);
  EXPECT_FALSE(events[1].fields.contains("error"));
  EXPECT_GT(events[1].fields["files"].get<int>(), 0);
  EXPECT_GT(events[1].fields["sentBytes"].get<int64_t>(), 0);

  // A forced backup of an unchanged world sends nothing and keeps its id.
  store.ClearRequests();
  auto [w, err] = world->backUpOne(base::Context::Background(), "B");
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(w.ID, b.ID);
  EXPECT_TRUE(Commits().empty());
}

// A new world's first send whose answer is lost (the store took it, or a
// crash came first) is sent again as the same store world, never as a
// second one.
TEST_F(Backups, ANewWorldKeepsItsIdWhenTheAnswerIsLost) {
  AddWorld("A", "Alpha", 0);
  // The commit reaches the store, but the pass ends before its answer.
  auto commit = store.Block("POST", "/v1/folders/[^/]+/versions");
  base::Context ended = base::Context::Background().WithCancel();
  std::thread pass([&] { world->backUpWorlds(ended); });
  ASSERT_TRUE(commit->WaitArrived(10s));
  ended.Cancel();
  pass.join();
  commit->Let();
  ASSERT_TRUE(store.WaitForRequests(1, "POST", "/v1/folders/[^/]+/versions"));
  ASSERT_TRUE(Eventually([&] {
    return store.WithShared([](const testkit::FakeStore::State& s) { return s.folders.size(); }) ==
           1;
  }));

  world->backUpWorlds(base::Context::Background());
  const std::vector<std::string> commits = Commits();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0], commits[1]) << "one world on the store, not two";
  const OwnWorlds own = world->loadOwnWorlds();
  EXPECT_EQ(own.Worlds.at("A").ID, commits[0]);
  EXPECT_EQ(own.Worlds.at("A").Saved, StoreSide::newestFile(Saves("A")));
}

TEST_F(Backups, AFileWrittenDuringTheSendGoesWithTheNextPass) {
  AddWorld("A", "Alpha", 0);
  versions.BeforeNextCommit([&](testkit::FakeStore::State&) {
    dir.Put("game/saves/A/playerdata/p.dat", "written while sending");
    IGNORE_ERROR(base::SetMtime(Saves("A/playerdata/p.dat"), NowMs() + 3'600'000));
  });
  world->backUpWorlds(base::Context::Background());
  world->backUpWorlds(base::Context::Background());
  EXPECT_EQ(Commits().size(), 2u);
  const OwnWorlds own = world->loadOwnWorlds();
  ASSERT_TRUE(own.Worlds.contains("A"));
  EXPECT_EQ(own.Worlds.at("A").Saved, StoreSide::newestFile(Saves("A")));
  store.ClearRequests();
  world->backUpWorlds(base::Context::Background());
  EXPECT_TRUE(Commits().empty());
}

TEST_F(Backups, NobodySignedInFails) {
  AddWorld("A", "Alpha", 0);
  SignIn("", "");
  StoreSide::BackUpResult r = world->backUp(base::Context::Background(), "A", true);
  EXPECT_EQ(r.Err.text(), "game open or nobody signed in");
  SignIn("Sam", "");
  r = world->backUp(base::Context::Background(), "A", true);
  EXPECT_EQ(r.Err.text(), "that account isn't signed in here");
  EXPECT_TRUE(r.World.ID.starts_with("own-"));
  EXPECT_TRUE(world->loadOwnWorlds().Worlds.empty());
}

// --- Restore -----------------------------------------------------------------

constexpr const char* kMine1 = "own-000000000000000000000001";
constexpr const char* kMine2 = "own-000000000000000000000002";
constexpr const char* kMine3 = "own-000000000000000000000003";

TEST_F(Backups, RestoreTable) {
  Seed(store, kMine1, {{"name", "Cliffs"}});
  Seed(store, kMine2, {{"name", "Cliffs"}});
  Seed(store, kMine3, {{"name", "A/b: c"}});
  Seed(store, "own-00000000000000000000000b", {{"name", "Backup"}, {"backup", true}});
  Seed(store, "own-00000000000000000000000c", {{"name", "Known"}});
  Seed(store, "own-00000000000000000000000d", {{"name", "Not mine"}}, false, 99);
  Seed(store, "w-shared", {{"name", "Not own"}});
  store.AddWorld({{"id", "own-00000000000000000000000e"}, {"name", "Empty"}, {"head", 0}});
  // A world recorded here before, whose folder has gone.
  world->changeOwnWorlds(
      [](OwnWorlds& o) { o.Worlds["Gone"] = {.ID = "own-00000000000000000000000c"}; });

  world->restoreWorlds(base::Context::Background());
  auto back = world->singlePlayer();
  EXPECT_EQ(back, (std::vector<std::string>{"A_b_ c", "Cliffs", "Cliffs (2)"}));
  const OwnWorlds own = world->loadOwnWorlds();
  EXPECT_EQ(own.Worlds.at("A_b_ c").ID, kMine3);
  EXPECT_EQ(own.Worlds.at("A_b_ c").Account, "Alex");
  EXPECT_EQ(own.Worlds.at("A_b_ c").Saved, StoreSide::newestFile(Saves("A_b_ c")));
  std::set<std::string> cliffs = {own.Worlds.at("Cliffs").ID, own.Worlds.at("Cliffs (2)").ID};
  EXPECT_EQ(cliffs, (std::set<std::string>{kMine1, kMine2}));
  EXPECT_TRUE(own.Restored.at("Alex"));
  EXPECT_FALSE(own.Restoring.contains("Alex"));
  EXPECT_EQ(Notice(), "Your 3 worlds are back on this computer.");
  EXPECT_TRUE(Logged("restored 3 worlds"));
  ASSERT_EQ(reports->Named("worlds_restored").size(), 1u);
  EXPECT_EQ(reports->Named("worlds_restored")[0].fields["count"], 3);
  EXPECT_EQ(base::ReadFile(Saves("Cliffs/region/r.0.0.mca")).value().substr(0, 10), "blocks of ");

  // Done for this account: nothing is asked again.
  store.ClearRequests();
  world->restoreWorlds(base::Context::Background());
  EXPECT_TRUE(store.Requests().empty());
}

TEST_F(Backups, AComputerWithWorldsIsMarkedRestoredWithoutFetching) {
  Seed(store, kMine1, {{"name", "Cliffs"}});
  AddWorld("Mine", "Mine", 0);
  world->restoreWorlds(base::Context::Background());
  EXPECT_TRUE(store.Requests("GET", "/v1/folders").empty());
  EXPECT_TRUE(world->loadOwnWorlds().Restored.at("Alex"));
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Mine"}));
  // Deleting every world later restores nothing either.
  ASSERT_TRUE(base::RemoveAll(Saves("Mine")).ok());
  world->restoreWorlds(base::Context::Background());
  EXPECT_TRUE(world->singlePlayer().empty());
}

TEST_F(Backups, AFailedFetchRemovesItsFolderAndTheNextRoundFetchesTheRest) {
  Seed(store, kMine1, {{"name", "Alpha"}});
  Seed(store, kMine2, {{"name", "Beta"}});
  store.FailNext("GET", std::string("/v1/folders/") + kMine2 + "/versions/head", 404);
  world->restoreWorlds(base::Context::Background());
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Alpha"}));
  EXPECT_FALSE(base::Exists(Saves("Beta")));
  OwnWorlds own = world->loadOwnWorlds();
  EXPECT_TRUE(own.Restoring.at("Alex"));
  EXPECT_FALSE(own.Restored.contains("Alex"));
  EXPECT_TRUE(Notice().empty());
  EXPECT_TRUE(reports->Named("worlds_restored").empty());

  // "saves" is not empty any more, but the run that began goes on.
  store.ClearRequests();
  world->restoreWorlds(base::Context::Background());
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(store.Requests("GET", "/v1/folders/[^/]+/versions/head").size(), 1u);
  own = world->loadOwnWorlds();
  EXPECT_TRUE(own.Restored.at("Alex"));
  EXPECT_FALSE(own.Restoring.contains("Alex"));
  EXPECT_EQ(Notice(), "Beta is back on this computer.");
}

// A world being restored is no folder of saves until it is whole: a crash
// midway leaves nothing a later pass takes for a world. Restored, it is the
// world's own folder for later fetches.
TEST_F(Backups, ARestoredWorldShowsOnlyWhenWhole) {
  Seed(store, kMine1, {{"name", "Alpha"}});
  auto gate = store.Block("GET", "/v1/blobs/.*");
  std::thread restore([&] { world->restoreWorlds(base::Context::Background()); });
  ASSERT_TRUE(gate->WaitArrived(10s));
  EXPECT_FALSE(base::Exists(Saves("Alpha")));
  EXPECT_TRUE(world->singlePlayer().empty());
  gate->Let();
  restore.join();
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Alpha"}));
  const std::vector<base::FileInfo> entries = base::ReadDir(Saves()).value();
  for (const base::FileInfo& f : entries)
    EXPECT_FALSE(f.name.starts_with(".veltrin-part-")) << f.name;
  EXPECT_TRUE(
      worldsync::Fetch(base::Context::Background(), *world->worldClient(), kMine1, Saves("Alpha"))
          .ok());
}

TEST_F(Backups, AFailedListingKeepsTheRestoringMark) {
  store.FailNext("GET", "/v1/folders", 500);
  world->restoreWorlds(base::Context::Background());
  EXPECT_TRUE(world->loadOwnWorlds().Restoring.at("Alex"));
  EXPECT_TRUE(Logged("restore: "));
  Seed(store, kMine1, {{"name", "Alpha"}});
  world->restoreWorlds(base::Context::Background());
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Alpha"}));
  EXPECT_EQ(Notice(), "Alpha is back on this computer.");
}

TEST_F(Backups, AnAccountWithoutAKeyIsNotMarked) {
  SignIn("Sam", "");
  world->restoreWorlds(base::Context::Background());
  const OwnWorlds own = world->loadOwnWorlds();
  EXPECT_TRUE(own.Restored.empty());
  EXPECT_TRUE(own.Restoring.empty());
  EXPECT_TRUE(store.Requests().empty());
}

// --- The backup lock ---------------------------------------------------------

TEST_F(Backups, AForcedBackupWaitsForARestoreAndAPassSkips) {
  Seed(store, kMine1, {{"name", "Alpha"}});
  store.ClearRequests();
  auto list = store.Block("GET", "/v1/folders");
  auto restore =
      std::async(std::launch::async, [&] { world->restoreWorlds(base::Context::Background()); });
  ASSERT_TRUE(list->WaitArrived(10s));
  AddWorld("Mine", "Mine", 0);

  // The pass only tries the lock.
  world->backUpWorlds(base::Context::Background());
  EXPECT_TRUE(Commits().empty());

  auto forced = std::async(std::launch::async,
                           [&] { return world->backUpOne(base::Context::Background(), "Mine"); });
  EXPECT_EQ(forced.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(Commits().empty());

  list->Let();
  restore.get();
  auto [w, err] = forced.get();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Commits(), std::vector<std::string>{w.ID});
  EXPECT_TRUE(base::Exists(Saves("Alpha/level.dat")));
}

// Many writers of own-worlds.json at once lose none of each other's entries.
TEST_F(Backups, WritersOfTheRecordLoseNothing) {
  for (int i = 0; i < 6; i++) AddWorld("W" + std::to_string(i), "W", 0);
  Seed(store, kMine1, {{"name", "Restored"}});
  world->changeOwnWorlds([](OwnWorlds& o) { o.Restoring["Alex"] = true; });
  std::thread pass([&] { world->backUpWorlds(base::Context::Background()); });
  std::thread restore([&] { world->restoreWorlds(base::Context::Background()); });
  std::thread third([&] {
    for (int i = 0; i < 20; i++)
      world->changeOwnWorlds(
          [i](OwnWorlds& o) { o.Worlds["other " + std::to_string(i)] = {.ID = "x"}; });
  });
  pass.join();
  restore.join();
  third.join();
  world->backUpWorlds(base::Context::Background());  // whatever the restore kept it from
  world->restoreWorlds(base::Context::Background());
  const OwnWorlds own = world->loadOwnWorlds();
  for (int i = 0; i < 6; i++) EXPECT_TRUE(own.Worlds.contains("W" + std::to_string(i))) << i;
  for (int i = 0; i < 20; i++) EXPECT_TRUE(own.Worlds.contains("other " + std::to_string(i)));
  EXPECT_TRUE(own.Worlds.contains("Restored"));
}

}  // namespace
}  // namespace app
