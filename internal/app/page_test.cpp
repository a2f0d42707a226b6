#include <gtest/gtest.h>

#include <thread>

#include "agent/processes.h"
#include "app/page_fixture_test.h"
#include "copies/copies.h"
#include "finder/finder.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class PageTest : public PageFixture {
 protected:
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (const Moment& m : hub->Snapshot().Page.Moments) out.push_back(Key(m));
    return out;
  }
  std::vector<std::string> CopyIDs() {
    std::vector<std::string> out;
    for (const BackupWorld& r : hub->Snapshot().Page.Copies) out.push_back(r.ID);
    return out;
  }
};

TEST_F(PageTest, OpensByStoreIDAndShowsTheVersionsOnceLoaded) {
  StoreWorld("own-castle", "Castle", 3);
  MakeWorldFolder(Saves("Castle"), "Castle");
  world->changeOwnWorlds([](OwnWorlds& own) {
    own.Worlds["Castle"] = OwnWorld{.ID = "own-castle", .Account = "Alex"};
  });
  Lists();
  auto castle = Row("Castle");
  ASSERT_TRUE(castle);
  ASSERT_EQ(castle->StoreID, "own-castle");
  ASSERT_NE(castle->ID, "shared:own-castle");  // a folder here: its finder id

  world->OpenWorld("shared:own-castle");
  Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Screen, ScreenWorldPage);
  EXPECT_EQ(s.Page.ID, "shared:own-castle");
  EXPECT_EQ(s.Page.World.ID, castle->ID);
  EXPECT_EQ(Keys(), std::vector<std::string>{"now"});  // nothing loaded yet

  world->loadPage(base::Context::Background());
  EXPECT_EQ(Keys(), (std::vector<std::string>{"now", "2.0", "1.0"}));

  // Left and opened again: the versions show at once.
  hub->ShowScreen(ScreenWorlds);
  world->OpenWorld(castle->ID);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"now", "2.0", "1.0"}));

  // An unknown id opens nothing.
  world->OpenWorld("shared:own-nothing");
  EXPECT_EQ(hub->Snapshot().Page.ID, castle->ID);
}

TEST_F(PageTest, ALoadForAPageLeftMeanwhileIsDropped) {
  StoreWorld("own-castle", "Castle", 3);
  StoreWorld("own-isle", "Isle", 1);
  Lists();
  ASSERT_TRUE(Row("Castle") && Row("Isle"));
  world->OpenWorld("shared:own-castle");

  auto gate = store.Block("GET", "/v1/folders/own-castle");
  std::thread load([&] { world->loadPage(base::Context::Background()); });
  ASSERT_TRUE(gate->WaitArrived(5s));
  world->OpenWorld("shared:own-isle");
  gate->Let();
  load.join();
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->page.ID, "own-isle");
    EXPECT_TRUE(hub->page.Versions.empty());
  }
  EXPECT_EQ(hub->Snapshot().Page.ID, "shared:own-isle");
  world->loadPage(base::Context::Background());
  EXPECT_EQ(Keys(), std::vector<std::string>{"now"});  // its only version is the head
  EXPECT_EQ(hub->Snapshot().Page.Moments[0].Version, 1);
}

TEST_F(PageTest, LocalCopiesShowAndNothingIsRebuiltOffThePage) {
  const std::string path = Saves("Meadow");
  MakeWorldFolder(path, "Meadow");
  Status({path}, std::chrono::system_clock::now());
  Lists();
  auto meadow = Row("Meadow");
  ASSERT_TRUE(meadow);
  ASSERT_EQ(meadow->ID, ID(path));

  world->OpenWorld(meadow->ID);
  EXPECT_EQ(Keys(), std::vector<std::string>{"now"});

  // A copy an hour before the last play shows once taken.
  copies::Store copies(agent::CopiesDir(hub->Data));
  copies::Info info;
  info.Name = "Meadow";
  info.Path = path;
  info.Edition = "java";
  const int64_t old = NowMs() - 3'600'000;
  ASSERT_TRUE(base::SetMtime(path + "/level.dat", old).ok());
  ASSERT_TRUE(base::SetMtime(path + "/region/r.0.0.mca", old).ok());
  auto taken = copies.Take(base::Context::Background(), ID(path), info, false);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(base::SetMtime(path + "/level.dat", NowMs()).ok());  // played since

  hub->update([](Snapshot& s) { s.Screen = ScreenWorlds; });
  hub->ShowScreen(ScreenWorlds);
  world->refreshPage();
  EXPECT_EQ(Keys(), std::vector<std::string>{"now"});  // off the page: as it was

  hub->update([](Snapshot& s) { s.Screen = ScreenWorldPage; });
  world->refreshPage();
  ASSERT_EQ(Keys(), (std::vector<std::string>{"now", "0." + std::to_string(taken->copy.Taken)}));
  EXPECT_EQ(hub->Snapshot().Page.Moments[1].At, base::Time(std::chrono::milliseconds(old)));
}

TEST_F(PageTest, CopiesThrownAwayOnesSortedInAndInvitesKept) {
  const int64_t now = NowMs();
  StoreWorld("own-castle", "Castle", 1);
  Copy("Old copy", "own-c1", "Old copy", "own-castle", "Castle", true, now - 3'000'000);
  Copy("New copy", "own-c3", "New copy", "own-castle", "Castle", false, now - 1'000'000);
  store.AddWorld({{"id", "own-c2"},
                  {"name", "Thrown copy"},
                  {"parent", "own-castle"},
                  {"parentName", "Castle"},
                  {"createdAt", now - 2'000'000},
                  {"thrownAt", now}});
  Lists();
  world->OpenWorld("shared:own-castle");
  EXPECT_EQ(CopyIDs(),
            (std::vector<std::string>{Row("New copy")->ID, "thrown:own-c2", Row("Old copy")->ID}));
  const BackupWorld thrown = hub->Snapshot().Page.Copies[1];
  EXPECT_TRUE(thrown.Thrown && thrown.Mine);
  EXPECT_EQ(thrown.StoreID, "own-c2");
  EXPECT_EQ(thrown.Name, "Thrown copy");

  hub->update([](Snapshot& s) {
    s.Page.Invites.People = {7};
    s.Page.InvitesOK = true;
  });
  world->loadPage(base::Context::Background());
  Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Page.Invites.People, std::vector<int64_t>{7});
  EXPECT_TRUE(s.Page.InvitesOK);
  EXPECT_EQ(s.Page.Copies.size(), 3u);

  // The row leaves the list: the page stays as it was.
  hub->update([](Snapshot& s) { s.Backups = std::vector<BackupWorld>{}; });
  world->refreshPage();
  EXPECT_EQ(hub->Snapshot().Page, s.Page);
}

TEST_F(PageTest, AFailedLoadKeepsWhatThePageShows) {
  StoreWorld("own-castle", "Castle", 2);
  Lists();
  world->OpenWorld("shared:own-castle");
  world->loadPage(base::Context::Background());
  const WorldPage before = hub->Snapshot().Page;
  ASSERT_EQ(before.Moments.size(), 2u);
  store.FailNext("GET", "/v1/folders/own-castle", 500);
  world->loadPage(base::Context::Background());
  EXPECT_EQ(hub->Snapshot().Page, before);
  EXPECT_TRUE(Logged("history of own-castle: "));
}

}  // namespace
}  // namespace app
