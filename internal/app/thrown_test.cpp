#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/processes.h"
#include "app/folders_internal.h"
#include "app/page_fixture_test.h"
#include "copies/copies.h"
#include "pmc/pmc.h"
#include "testing/fake_clock.h"
#include "worldstore/ids.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDayMs = 86'400'000;

class ThrownTest : public PageFixture {
 protected:
  std::string Thrown(const std::string& id = "") {
    return id.empty() ? dir.Join("data/thrown") : dir.Join("data/thrown/" + id);
  }
  // A store record of a thrown-away world.
  static worldsync::WorldInfo ThrownRecord(const std::string& id, const std::string& parent,
                                           int64_t at) {
    worldsync::WorldInfo w;
    w.ID = id;
    w.Parent = parent;
    w.ThrownAt = at;
    return w;
  }
  size_t Throws(const std::string& id) {
    return store.Requests("POST", "/v1/folders/" + id + "/throw").size();
  }
  bool Sending() { return hub->Snapshot().Sending; }
  // A thrown entry of the record with its folder in thrown/.
  void ThrownEntry(const std::string& id, const std::string& folder, int64_t at,
                   bool withFolder = true) {
    if (withFolder) MakeWorldFolder(Thrown(id), folder);
    world->changeOwnWorlds([&](OwnWorlds& own) {
      ThrownWorld t;
      t.ID = id;
      t.Account = "Alex";
      t.CopyOf = worldsync::CopyOf{.World = "own-castle"};
      t.CopyName = "Castle";
      t.Folder = folder;
      t.At = at;
      if (!own.Thrown) own.Thrown.emplace();
      (*own.Thrown)[id] = t;
    });
  }
  // Local backup copies of saves/<folder>, as the keeper takes them.
  void TakeCopy(const std::string& folder) {
    copies::Store copies(agent::CopiesDir(hub->Data));
    copies::Info info;
    info.Name = folder;
    info.Path = Saves(folder);
    info.Edition = "java";
    ASSERT_TRUE(copies.Take(base::Context::Background(), ID(Saves(folder)), info, false));
  }
  bool HasCopies(const std::string& folder) {
    return !copies::Store(agent::CopiesDir(hub->Data)).RecordTimes(ID(Saves(folder))).empty();
  }
};

// --- Renaming ---

TEST_F(ThrownTest, GiveNameToCopies) {
  StartHub();
  StoreWorld("own-castle", "Castle");
  Copy("Pond", "own-pond", "Pond", "own-castle", "Castle", false);
  Copy("Pond copy", "own-pond2", "Pond copy", "own-pond", "Pond", false);
  Copy("River", "own-river", "River", "own-castle", "Castle", true);
  StoreWorld("own-isle", "Isle");  // not a copy
  Lists();

  // From the world's page, as the window renames; the page shows the new
  // name once every step after a rename has run.
  auto rename = [&](const std::string& row, const std::string& name) {
    world->OpenWorld(Row(row)->ID);
    world->OpenRename(Renaming{.World = *Row(row), .Name = row});
    EXPECT_EQ(hub->Snapshot().Screen, ScreenRename);
    world->GiveName(name);
  };

  // Problems stay on the form.
  rename("Pond", "   ");
  EXPECT_EQ(hub->Snapshot().FormProblem, NameRules("").second);
  rename("Pond", "isle");
  EXPECT_EQ(hub->Snapshot().FormProblem, "You already have a world called Isle.");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenRename);

  // Not a copy, or thrown away: nothing.
  rename("Isle", "Other");
  BackupWorld thrown = *Row("River");
  thrown.Thrown = true;
  world->OpenRename(Renaming{.World = thrown});
  world->GiveName("Other");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenRename);
  EXPECT_TRUE(store.Requests("PUT", "/v1/folders/.*/name").empty());

  // Only here: its level.dat, at once; copies of it name it their origin.
  rename("Pond", "  Lily   pond ");
  EXPECT_EQ(LevelName(Saves("Pond")), "Lily pond");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorldPage);
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Page.World.Name == "Lily pond"; }));
  EXPECT_EQ(Own().Worlds["Pond copy"].CopyName, "Lily pond");
  EXPECT_TRUE(store.Requests("PUT", "/v1/folders/.*/name").empty());

  // On the store: renamed there.
  rename("River", "Brook");
  ASSERT_TRUE(
      Eventually([&] { return store.Requests("PUT", "/v1/folders/own-river/name").size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Page.World.Name == "Brook"; }));
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorldPage);
  EXPECT_EQ(store.GetFolder("own-river")->info["name"], "Brook");

  // Refused: the notice, the form stays.
  store.FailJson("PUT", "/v1/folders/own-river/name", 500, "oops");
  rename("Brook", "Creek");
  EXPECT_TRUE(Eventually(
      [&] { return Notice() == "Couldn't save the name. Check the internet, then try again."; }));
  EXPECT_EQ(hub->Snapshot().Screen, ScreenRename);
}

TEST_F(ThrownTest, GiveNameToAGroup) {
  StartHub();
  store.With([](testkit::FakeStore::State& s) {
    for (auto [id, name] : {std::pair<int64_t, const char*>{5, "Family"}, {6, "Club"}}) {
      testkit::FakeStore::Group& g = s.groups[id];
      g.id = id;
      g.owner = testkit::FakeStore::kDefaultAccount;
      g.name = name;
    }
    return 0;
  });
  world->refreshFriends(base::Context::Background());
  ASSERT_EQ(hub->Snapshot().Groups.size(), 2u);

  world->OpenRename(Renaming{.Group = 5, .Name = "Family"});
  world->GiveName("club");
  EXPECT_EQ(hub->Snapshot().FormProblem, "You already have a group called Club.");
  EXPECT_TRUE(store.Requests("PUT", "/v1/groups/5/name").empty());

  world->GiveName(" Home  team ");
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Screen == ScreenWorlds && !Sending(); }));
  auto sent = store.Requests("PUT", "/v1/groups/5/name");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Json()["name"], "Home team");
  EXPECT_TRUE(Eventually([&] {
    for (const worldsync::Group& g : hub->Snapshot().Groups)
      if (g.Name == "Home team") return true;
    return false;
  }));
}

// --- Throwing away ---

TEST_F(ThrownTest, ThrowAwayANeverSavedCopy) {
  StartHub();
  StoreWorld("own-castle", "Castle");
  Copy("Pond", "own-pond", "Pond", "own-castle", "Castle", false);
  Lists();
  const BackupWorld pond = *Row("Pond");
  ASSERT_EQ(pond.Info.Head, 0);
  store.ClearRequests();

  // Busy: no request.
  hub->update([](Snapshot& s) { s.Starting = "Castle"; });
  world->ThrowAway(pond);
  EXPECT_FALSE(Sending());
  hub->update([](Snapshot& s) { s.Starting.clear(); });
  // Not mine: nothing.
  BackupWorld other = pond;
  other.Mine = false;
  world->ThrowAway(other);
  EXPECT_FALSE(Sending());
  EXPECT_EQ(Throws("own-pond"), 0u);

  world->ThrowAway(pond);
  ASSERT_TRUE(Eventually([&] { return Throws("own-pond") == 1 && !Sending(); }));
  EXPECT_EQ(Commits(), std::vector<std::string>{"own-pond"});  // backed up first
  EXPECT_FALSE(base::Exists(Saves("Pond")));
  EXPECT_TRUE(base::Exists(Thrown("own-pond") + "/level.dat"));
  OwnWorlds own = Own();
  EXPECT_FALSE(own.Worlds.contains("Pond"));
  ASSERT_TRUE(own.Thrown && own.Thrown->contains("own-pond"));
  EXPECT_EQ((*own.Thrown)["own-pond"].Folder, "Pond");
  EXPECT_GT((*own.Thrown)["own-pond"].At, 0);
  EXPECT_EQ((*own.Thrown)["own-pond"].CopyName, "Castle");
  // The page of the world it came from opens, listing it thrown away.
  Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Screen, ScreenWorldPage);
  EXPECT_EQ(s.Page.World.StoreID, "own-castle");
  ASSERT_EQ(s.Page.Copies.size(), 1u);
  EXPECT_EQ(s.Page.Copies[0].ID, "thrown:own-pond");
  EXPECT_FALSE(Row("Pond"));
}

TEST_F(ThrownTest, ThrowAwayFailures) {
  StartHub();
  StoreWorld("own-castle", "Castle");
  Copy("River", "own-river", "River", "own-castle", "Castle", true);
  Lists();
  const BackupWorld river = *Row("River");

  // Refused with the store's own sentence.
  store.FailJson("POST", "/v1/folders/own-river/throw", 409, "hosted",
                 "Someone is playing this world right now. Try again later.");
  world->ThrowAway(river);
  EXPECT_TRUE(Eventually(
      [&] { return Notice() == "Someone is playing this world right now. Try again later."; }));
  EXPECT_TRUE(Eventually([&] { return !Sending(); }));
  EXPECT_TRUE(base::Exists(Saves("River")));

  // Not reachable.
  store.FailNext("POST", "/v1/folders/own-river/throw", 500);
  world->ThrowAway(river);
  EXPECT_TRUE(Eventually([&] {
    return Notice() == "Couldn't throw River away. Check the internet, then try again.";
  }));
  EXPECT_TRUE(Eventually([&] { return !Sending(); }));

  // Not signed in: no request.
  hub->DismissNotice();
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  const size_t before = Throws("own-river");
  world->ThrowAway(river);
  EXPECT_TRUE(Eventually([&] {
    return Notice() == "Couldn't throw River away. Check the internet, then try again.";
  }));
  EXPECT_EQ(Throws("own-river"), before);
  EXPECT_TRUE(base::Exists(Saves("River")));
}

// --- Putting folders away ---

TEST_F(ThrownTest, PutThrownAwayMovesOnlyMyCopies) {
  const int64_t at = NowMs();
  auto info = [&](const std::string& id, const std::string& parent = "own-castle") {
    return ThrownRecord(id, parent, at);
  };
  struct Case {
    const char* name;
    OwnWorld entry;
    bool folder;                  // in saves before
    worldsync::WorldInfo thrown;  // what the store lists
    bool moved;                   // the entry went to the thrown list
    bool there;                   // the folder is in thrown/<id> after
  } cases[] = {
      {"my copy", {.ID = "own-a", .Account = "Alex"}, true, info("own-a"), true, true},
      {"no account named", {.ID = "own-b"}, true, info("own-b"), true, true},
      {"folder already gone",
       {.ID = "own-c", .Account = "Alex"},
       false,
       info("own-c"),
       true,
       false},
      {"someone else's", {.ID = "own-d", .From = "Bob"}, true, info("own-d"), false, false},
      {"another account's", {.ID = "own-e", .Account = "Sam"}, true, info("own-e"), false, false},
      {"not a copy", {.ID = "own-f", .Account = "Alex"}, true, info("own-f", ""), false, false},
      {"an id that is a path", {.ID = "..", .Account = "Alex"}, true, info(".."), false, false},
      {"an id with a slash", {.ID = "a/b", .Account = "Alex"}, true, info("a/b"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("F ") + c.name;
    if (c.folder) MakeWorldFolder(Saves(folder), folder);
    world->changeOwnWorlds([&](OwnWorlds& own) { own.Worlds[folder] = c.entry; });
    world->putThrownAway({c.thrown});
    OwnWorlds own = Own();
    EXPECT_EQ(own.Worlds.contains(folder), !c.moved);
    EXPECT_EQ(own.Thrown && own.Thrown->contains(c.entry.ID), c.moved);
    if (c.moved) {
      EXPECT_EQ((*own.Thrown)[c.entry.ID].Folder, folder);
      EXPECT_EQ((*own.Thrown)[c.entry.ID].At, at);
      EXPECT_EQ((*own.Thrown)[c.entry.ID].Account, c.entry.Account);
    }
    EXPECT_EQ(base::Exists(Saves(folder)), c.folder && !c.moved);
    if (worldsync::checkWorldID(c.entry.ID).ok()) {
      EXPECT_EQ(base::Exists(Thrown(c.entry.ID) + "/level.dat"), c.there);
    }
  }
  EXPECT_TRUE(Logged("put F someone else's away: not a copy of mine"));
  EXPECT_TRUE(base::Exists(hub->Data));  // ".." named nothing
}

TEST_F(ThrownTest, PutThrownAwayWaitsForTheGameAndSurvivesAnotherFileSystem) {
  MakeWorldFolder(Saves("Pond"), "Pond");
  world->changeOwnWorlds(
      [](OwnWorlds& own) { own.Worlds["Pond"] = OwnWorld{.ID = "own-pond", .Account = "Alex"}; });
  const std::vector<worldsync::WorldInfo> thrown = {ThrownRecord("own-pond", "own-castle", 5)};
  {
    std::shared_ptr<pmc::Game> game = pmc::Adopt(::getpid());  // reads /proc: not under mu
    std::lock_guard lock(hub->mu);
    hub->game = std::move(game);
  }
  world->putThrownAway(thrown);
  EXPECT_TRUE(base::Exists(Saves("Pond")));
  {
    std::lock_guard lock(hub->mu);
    hub->game.reset();
  }

  // The copy fails half-way: the folder and its entry stay.
  {
    internal::ScopedFolderOpsForTesting exdev(
        [](const std::string&, const std::string&) {
          return base::Error::FromErrno("rename", EXDEV);
        },
        [](const std::string&, const std::string&) { return base::Error::New("disk on fire"); });
    world->putThrownAway(thrown);
  }
  EXPECT_TRUE(base::Exists(Saves("Pond/level.dat")));
  EXPECT_TRUE(Own().Worlds.contains("Pond"));
  EXPECT_TRUE(Logged("put Pond away: "));

  // Another file system: copied over, then the source goes.
  {
    internal::ScopedFolderOpsForTesting exdev([](const std::string&, const std::string&) {
      return base::Error::FromErrno("rename", EXDEV);
    });
    world->putThrownAway(thrown);
  }
  EXPECT_FALSE(base::Exists(Saves("Pond")));
  EXPECT_EQ(LevelName(Thrown("own-pond")), "Pond");
  EXPECT_FALSE(Own().Worlds.contains("Pond"));
  EXPECT_TRUE(world->putAway(Saves("Pond")));
  EXPECT_FALSE(world->putAway(Saves("Other")));
}

// --- Bringing back ---

TEST_F(ThrownTest, BringBackCopy) {
  StartHub();
  ThrownEntry("own-pond", "Pond", NowMs());
  store.AddWorld({{"id", "own-pond"}, {"name", "Pond"}, {"thrownAt", NowMs()}});
  MakeWorldFolder(Saves("Pond"), "Another Pond");  // the name was taken meanwhile
  const BackupWorld row{
      .ID = "thrown:own-pond", .Name = "Pond", .StoreID = "own-pond", .Mine = true, .Thrown = true};

  // Refused: the folder stays put away.
  store.FailJson("POST", "/v1/folders/own-pond/bringback", 403, "not_yours");
  world->BringBackCopy(row);
  EXPECT_TRUE(Eventually(
      [&] { return Notice() == "Couldn't bring Pond back. Check the internet, then try again."; }));
  EXPECT_TRUE(Eventually([&] { return !Sending(); }));
  EXPECT_TRUE(base::Exists(Thrown("own-pond")));
  EXPECT_TRUE(Logged("bring back Pond: "));

  world->BringBackCopy(row);
  ASSERT_TRUE(Eventually([&] { return base::Exists(Saves("Pond (2)/level.dat")); }));
  EXPECT_TRUE(Eventually([&] { return !Sending(); }));
  EXPECT_EQ(LevelName(Saves("Pond (2)")), "Pond");
  EXPECT_EQ(LevelName(Saves("Pond")), "Another Pond");
  EXPECT_FALSE(base::Exists(Thrown("own-pond")));
  OwnWorlds own = Own();
  EXPECT_EQ(own.Worlds["Pond (2)"].ID, "own-pond");
  EXPECT_EQ(own.Worlds["Pond (2)"].CopyName, "Castle");
  EXPECT_FALSE(own.Thrown && own.Thrown->contains("own-pond"));
  EXPECT_EQ(store.GetFolder("own-pond")->info.value("thrownAt", int64_t{0}), 0);

  // No folder here: back on the store only.
  ThrownEntry("own-gone", "Gone", NowMs(), false);
  store.AddWorld({{"id", "own-gone"}, {"name", "Gone"}, {"thrownAt", NowMs()}});
  world->BringBackCopy(
      {.ID = "thrown:own-gone", .Name = "Gone", .StoreID = "own-gone", .Thrown = true});
  ASSERT_TRUE(Eventually([&] {
    return store.GetFolder("own-gone")->info.value("thrownAt", int64_t{0}) == 0 && !Sending();
  }));
  EXPECT_FALSE(base::Exists(Saves("Gone")));
}

// --- Deleting for good ---

TEST_F(ThrownTest, DropThrownAfterThirtyDays) {
  const int64_t now = NowMs();
  struct Case {
    const char* id;
    int64_t age;
    bool newWorld;  // a new world has the folder name in saves now
    bool failing;   // the removal fails
    bool gone;      // the entry and folder went
  } cases[] = {
      {"own-young", 29 * kDayMs, false, false, false},
      {"own-old", 30 * kDayMs, false, false, true},
      {"own-reused", 31 * kDayMs, true, false, true},
      {"own-stuck", 40 * kDayMs, false, true, false},
  };
  for (const Case& c : cases) {
    const std::string folder = std::string("F ") + c.id;
    MakeWorldFolder(Saves(folder), folder);
    TakeCopy(folder);
    ASSERT_TRUE(base::MakeDirs(Thrown()).ok());
    ASSERT_TRUE(base::Rename(Saves(folder), Thrown(c.id)).ok());
    if (c.newWorld) MakeWorldFolder(Saves(folder), "New");
    ThrownEntry(c.id, folder, now - c.age, false);
  }
  world->RemoveTree = [](const std::string& path) {
    if (path.ends_with("own-stuck")) return base::Error::New("held fast");
    return base::RemoveAll(path);
  };
  world->dropThrown(base::Context::Background());

  OwnWorlds own = Own();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string folder = std::string("F ") + c.id;
    EXPECT_EQ(own.Thrown->contains(c.id), !c.gone);
    EXPECT_EQ(base::Exists(Thrown(c.id)), !c.gone);
    // Copies go with the world, unless its folder name is another world's.
    EXPECT_EQ(HasCopies(folder), !c.gone || c.newWorld);
  }
  EXPECT_TRUE(Logged("old copy F own-old is gone"));
  EXPECT_TRUE(Logged("old copy F own-stuck: held fast"));
  EXPECT_TRUE(base::Exists(Saves("F own-reused/level.dat")));
}

// The 30 days are counted on the hub's clock, the one its context carries.
TEST_F(ThrownTest, DropThrownCountsOnTheHubsClock) {
  ThrownEntry("own-late", "Late", NowMs() - kDayMs);
  testkit::FakeClock clock(std::chrono::system_clock::now());
  const base::Context ctx = base::Context::Background().WithClock(clock);
  world->dropThrown(ctx);
  EXPECT_TRUE(base::Exists(Thrown("own-late")));
  clock.Advance(30 * 24h);
  world->dropThrown(ctx);
  EXPECT_FALSE(base::Exists(Thrown("own-late")));
  const OwnWorlds own = Own();
  EXPECT_FALSE(own.Thrown && own.Thrown->contains("own-late"));
}

TEST_F(ThrownTest, DropThrownNeverLeavesThrown) {
  const int64_t old = NowMs() - 60 * kDayMs;
  // Elsewhere, reached through links.
  MakeWorldFolder(dir.Join("precious"), "Precious");
  ASSERT_TRUE(base::MakeDirs(Thrown()).ok());
  ASSERT_EQ(::symlink(dir.Join("precious").c_str(), Thrown("own-link").c_str()), 0);
  ThrownEntry("own-link", "Link", old, false);
  for (const char* id : {"", "..", "a/b"}) ThrownEntry(id, "Bad", old, false);
  ThrownEntry(std::string(65, 'x'), "Long", old, false);
  world->dropThrown(base::Context::Background());
  EXPECT_TRUE(base::Exists(dir.Join("precious/level.dat")));
  EXPECT_FALSE(base::Exists(Thrown("own-link")));  // the link itself went
  EXPECT_TRUE(base::Exists(hub->Data + "/own-worlds.json"));
  EXPECT_TRUE(Own().Thrown->contains(".."));  // kept, named nothing

  // "thrown" itself a link: nothing is removed through it.
  ASSERT_TRUE(base::RemoveAll(Thrown()).ok());
  ASSERT_TRUE(base::MakeDirs(dir.Join("elsewhere/own-far")).ok());
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(), Thrown().c_str()), 0);
  ThrownEntry("own-far", "Far", old, false);
  world->dropThrown(base::Context::Background());
  EXPECT_TRUE(base::Exists(dir.Join("elsewhere/own-far")));
  EXPECT_TRUE(Own().Thrown->contains("own-far"));
}

// From Castle's page: its copy renamed, thrown away, brought back and
// thrown away again; a hub started 30 days on deletes it for good.
TEST_F(ThrownTest, ACopyFromCastlesPageToGoneForGood) {
  testkit::FakeClock clock(std::chrono::system_clock::now());
  store.SetClock(clock);
  StartHub();
  StoreWorld("own-castle", "Castle", 2);
  Copy("Castle copy", "own-cc", "Castle copy", "own-castle", "Castle", true);
  TakeCopy("Castle copy");
  Lists();
  const std::string castle = Row("Castle")->ID;
  world->OpenWorld(castle);
  world->loadPage(base::Context::Background());
  ASSERT_EQ(hub->Snapshot().Page.Copies.size(), 1u);
  const BackupWorld copy = hub->Snapshot().Page.Copies[0];
  EXPECT_EQ(copy.ID, Row("Castle copy")->ID);

  world->OpenRename({.World = copy, .Name = copy.Name});
  world->GiveName("Keep");
  ASSERT_TRUE(Eventually([&] { return Row("Keep") && hub->Snapshot().Screen == ScreenWorldPage; }));

  world->ThrowAway(*Row("Keep"));
  ASSERT_TRUE(Eventually([&] {
    Snapshot s = hub->Snapshot();
    return !s.Sending && s.Page.ID == castle && s.Page.Copies.size() == 1 &&
           s.Page.Copies[0].ID == "thrown:own-cc";
  }));
  EXPECT_TRUE(base::Exists(Thrown("own-cc") + "/level.dat"));
  EXPECT_FALSE(Row("Castle copy"));  // not even as a world gone from here

  world->BringBackCopy(hub->Snapshot().Page.Copies[0]);
  ASSERT_TRUE(Eventually([&] { return !Sending() && Row("Keep").has_value(); }));
  EXPECT_TRUE(base::Exists(Saves("Castle copy/level.dat")));

  // Thrown away again, 30 days ago by the store's clock.
  clock.Set(std::chrono::system_clock::now() - 30 * 24h);
  world->ThrowAway(*Row("Keep"));
  ASSERT_TRUE(Eventually([&] { return !Sending() && base::Exists(Thrown("own-cc")); }));
  hub->Close();

  App again;
  again.Data = hub->Data;
  again.GameDir = hub->GameDir;
  again.Log = hub->Log;
  again.DriverImage = FakeDriverBytes();
  again.Endpoints = hub->Endpoints;
  again.Env = hub->Env;
  auto side = std::make_shared<StoreSide>(again);
  again.World = side;
  ASSERT_TRUE(again.Start().ok());
  EXPECT_TRUE(Eventually([&] { return !base::Exists(Thrown("own-cc")); }));
  EXPECT_TRUE(Eventually([&] {
    OwnWorlds own = side->loadOwnWorlds();
    return !own.Thrown || !own.Thrown->contains("own-cc");
  }));
  EXPECT_FALSE(HasCopies("Castle copy"));
  EXPECT_TRUE(Logged("old copy Castle copy is gone"));
  again.Close();
}

}  // namespace
}  // namespace app
