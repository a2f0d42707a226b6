#include <gtest/gtest.h>

#include "app/shared_fixture_test.h"
#include "base/datafiles.h"
#include "worldsync/fetch.h"

namespace app {
namespace {

using PlayWorldTest = StartedHubTest;

using namespace std::chrono_literals;

TEST_F(PlayWorldTest, ANewerVersionIsFetchedFirstAndTwoPressesCheckOnce) {
  World row = Behind();
  auto list = store.Block("GET", "/v1/folders");
  side->PlayWorld(row);
  EXPECT_TRUE(Checking());
  EXPECT_EQ(hub->Snapshot().Starting, "Castle");
  EXPECT_TRUE(hub->Busy());
  ASSERT_TRUE(list->WaitArrived(10s));
  side->PlayWorld(row);  // nothing while the check runs
  list->Let();
  ASSERT_TRUE(Played());
  EXPECT_EQ(store.Requests("GET", "/v1/folders").size(), 1u);
  EXPECT_EQ(Region("Castle"), "v2");
  EXPECT_GT(side->loadOwnWorlds().Worlds["Castle"].Saved, 1);
}

TEST_F(PlayWorldTest, UpToDateOrUnreachableThePlayStartsHere) {
  World row = Behind();
  side->refreshWorldList(base::Context::Background());  // the head is known
  hub->Times.Check = hub->Times.Transfer = 300ms;
  store.SetDown(true);
  side->PlayWorld(row);
  ASSERT_TRUE(Played());
  EXPECT_EQ(Region("Castle"), "v1");
  EXPECT_TRUE(Logged("Castle, newer from another computer: "));
  hub->CancelStart();

  // Up to date: no fetch at all.
  store.SetDown(false);
  hub->Times.Check = hub->Times.Transfer = 30s;
  auto client = side->worldClient();
  ASSERT_TRUE(
      worldsync::Fetch(base::Context::Background(), *client, kWorld, dir.Join("game/saves/Castle"))
          .ok());
  store.ClearRequests();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  side->PlayWorld(row);
  ASSERT_TRUE(Played());
  EXPECT_TRUE(store.Requests("GET", "/v1/folders/w-castle/versions/.*").empty());
}

TEST_F(PlayWorldTest, AStoreOnlyWorldGetsAFolderOfItsOwn) {
  SharedWorld(2, "Castle", false);
  MakeWorldFolder(dir.Join("game/saves/Castle"), "Another castle");
  World row;
  row.ID = kWorld;
  row.Name = "Castle";
  row.Mine = true;

  store.FailJson("GET", "/v1/folders/w-castle/versions/head", 404, "no_version");
  side->PlayWorld(row);
  EXPECT_FALSE(Played());
  EXPECT_EQ(Notice(), "Couldn't open Castle. Check the internet, then try again.");
  EXPECT_FALSE(base::Exists(dir.Join("game/saves/Castle (2)")));
  EXPECT_FALSE(side->loadOwnWorlds().Worlds.contains("Castle (2)"));

  side->PlayWorld(row);
  ASSERT_TRUE(Played());
  EXPECT_EQ(Region("Castle (2)"), "v2");
  EXPECT_EQ(LevelName(dir.Join("game/saves/Castle")), "Another castle");
  OwnWorld entry = side->loadOwnWorlds().Worlds["Castle (2)"];
  EXPECT_EQ(entry.ID, kWorld);
  EXPECT_GT(entry.Saved, 0);
  EXPECT_EQ(entry.From, "");
  hub->CancelStart();

  // Without a connection nothing is fetched or played.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  hub->DismissNotice();
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldServer = "http://store.example";  // no key goes there
  }
  side->PlayWorld(row);
  EXPECT_FALSE(Played());
  EXPECT_EQ(Notice(), "Couldn't open Castle. Check the internet, then try again.");
}

TEST_F(PlayWorldTest, ACancelWhileTheFetchIsHeldStartsNothing) {
  World row = Behind();
  auto fetch = store.Block("GET", "/v1/folders/w-castle/versions/head");
  side->PlayWorld(row);
  ASSERT_TRUE(fetch->WaitArrived(10s));
  hub->CancelStart();
  fetch->Let();
  EXPECT_FALSE(Played());
  EXPECT_EQ(hub->Snapshot().Starting, "");
  std::lock_guard lock(hub->mu);
  EXPECT_FALSE(hub->launching);
  EXPECT_FALSE(hub->queued);
}

TEST_F(PlayWorldTest, SharedWorldsTakeTheSharedRoute) {
  // A local world whose entry is a shared store world, on a row that does
  // not know it yet.
  World row = Behind(true);
  row.Shared = false;
  side->PlayWorld(row);
  ASSERT_TRUE(Played());
  EXPECT_TRUE(Logged("Castle is shared: playing it as shared"));
  EXPECT_TRUE(store.Requests("GET", "/v1/folders/w-castle/versions/.*").empty());
  hub->CancelStart();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));

  // A shared row without a folder goes to Play at once, with a folder
  // named after it and recorded as someone else's.
  World store_only;
  store_only.ID = kWorld;
  store_only.Name = "Castle";
  store_only.Shared = true;
  store_only.Owner = "Bob";
  side->PlayWorld(store_only);
  EXPECT_FALSE(Checking());
  EXPECT_EQ(hub->Snapshot().Starting, "Castle");
  OwnWorld entry = side->loadOwnWorlds().Worlds["Castle (2)"];
  EXPECT_EQ(entry.ID, kWorld);
  EXPECT_EQ(entry.From, "Bob");
  EXPECT_EQ(entry.Account, "");
}

TEST_F(PlayWorldTest, APressWhileTheHubClosesLeavesNothingBehind) {
  World row = Behind();
  hub->Close();
  side->PlayWorld(row);
  EXPECT_FALSE(Checking());
  EXPECT_EQ(hub->Snapshot().Starting, "");
  EXPECT_FALSE(hub->Busy());
}

TEST(LevelNameTest, SetsKeepsOrLeavesAlone) {
  testkit::TempDir d;
  std::vector<std::string> logged;
  auto log = [&](const std::string& line) { logged.push_back(line); };
  MakeWorldFolder(d.Join("w"), "Old");
  setLevelName(d.Join("w"), "New", log);
  EXPECT_EQ(LevelName(d.Join("w")), "New");
  EXPECT_TRUE(nbt::ReadFile(d.Join("w/level.dat"))->gzip);
  ASSERT_TRUE(base::SetMtime(d.Join("w/level.dat"), 1'000).ok());
  setLevelName(d.Join("w"), "New", log);  // already so: untouched
  EXPECT_EQ(base::Stat(d.Join("w/level.dat"))->mtime_ms, 1'000);
  setLevelName(d.Join("w"), "", log);
  EXPECT_EQ(LevelName(d.Join("w")), "New");
  // No "LevelName" yet: added at the end.
  nbt::Compound data = nbt::NewCompound();
  data.Set("GameType", nbt::Int(1));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  ASSERT_TRUE(base::MakeDirs(d.Join("plain")).ok());
  ASSERT_TRUE(nbt::WriteFile(d.Join("plain/level.dat"), root, false).ok());
  setLevelName(d.Join("plain"), "Named", log);
  auto f = nbt::ReadFile(d.Join("plain/level.dat"));
  EXPECT_FALSE(f->gzip);
  EXPECT_EQ(f->root.GetCompound("Data").Keys(),
            (std::vector<std::string>{"GameType", "LevelName"}));
  // Unreadable: left alone.
  d.Put("bad/level.dat", "not nbt");
  setLevelName(d.Join("bad"), "X", log);
  EXPECT_EQ(base::ReadFile(d.Join("bad/level.dat")).value(), "not nbt");
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace app
