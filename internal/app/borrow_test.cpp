#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/folders.h"
#include "app/folders_internal.h"
#include "app/shared_fixture_test.h"
#include "base/datafiles.h"
#include "minipack/minipack.h"
#include "testing/fake_clock.h"
#include "testing/fake_home.h"
#include "testing/fake_prism.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(SayThisTest, TheSentenceIsFoundAlongTheChain) {
  base::Error said = sayThis::Make("Close Minecraft, then try again.");
  EXPECT_EQ(said.text(), "Close Minecraft, then try again.");
  for (const base::Error& err :
       {said, base::Wrap(said, "borrow"), base::Wrap(base::Wrap(said, "a"), "b"),
        base::Error::Join(base::Error::New("first"), said)}) {
    const std::string* text = sayThis::In(err);
    ASSERT_NE(text, nullptr) << err.text();
    EXPECT_EQ(*text, "Close Minecraft, then try again.");
  }
  EXPECT_EQ(sayThis::In(base::Error()), nullptr);
  EXPECT_EQ(sayThis::In(base::Errorf("plain")), nullptr);
  EXPECT_EQ(sayThis::In(base::Error::Shown("shown, not said")), nullptr);
}

// Plays rows like the real side; `beforePlay` runs when a borrowed world is
// handed over to be played.
class BorrowSide : public StoreSide {
 public:
  using StoreSide::StoreSide;
  void playRow(const World& w) override {
    {
      std::lock_guard lock(mu);
      played.push_back(w);
    }
    if (beforePlay) beforePlay();
    StoreSide::playRow(w);
  }
  size_t Plays() {
    std::lock_guard lock(mu);
    return played.size();
  }
  World Played(size_t i) {
    std::lock_guard lock(mu);
    return played.at(i);
  }
  std::function<void()> beforePlay;  // set before the first play

 private:
  std::mutex mu;
  std::vector<World> played;
};

// A started hub (the game start waits for an account with its label shown)
// and a Prism Launcher instance "P" holding the world "Tower".
class BorrowTest : public StartedHubTest {
 protected:
  BorrowTest() {
    side = borrowing = std::make_shared<BorrowSide>(*hub);
    hub->World = side;
    homeWorld = MakeHome("Tower");
    pack = dir.Join("packs/veltrin-pack.json");
    SetPack("fabric");
    dir.Put("packs/a.jar", "jar bytes");
    borrowing->Extras = [this](const base::Context&, const std::string&) {
      gathered++;
      std::lock_guard lock(extrasMu);
      return extras;
    };
    findPrism_ = findPrism;
    findPrism = [](const std::string&) { return std::vector<std::string>{}; };
  }
  ~BorrowTest() override {
    hub.reset();
    findPrism = findPrism_;
  }

  // A world folder in instance P.
  std::string MakeHome(const std::string& folder, const std::string& instance = "P") {
    const std::string game = fakeHome.MmcInstance("prism/instances/" + instance, instance);
    return fakeHome.JavaWorld(game + "/saves", folder, folder);
  }
  // The gathered mod set, for a loader (its key changes with it).
  void SetPack(const std::string& loader) {
    minipack::Pack p;
    p.Title = "P";
    p.Minecraft = "1.21.1";
    p.Loader = loader;
    p.From = "prism";
    minipack::File jar;
    jar.Slug = "a";
    jar.Filename = "a.jar";
    p.Files.push_back(jar);
    ASSERT_TRUE(base::MakeDirs(dir.Join("packs")).ok());
    ASSERT_TRUE(p.Save(pack).ok());
    key = p.Key();
    std::lock_guard lock(extrasMu);
    extras = {{"veltrin-pack.json", pack},
              {"veltrin-pack/mods/a.jar", dir.Join("packs/a.jar")},
              {"../escape.jar", dir.Join("packs/a.jar")}};
  }
  base::Result<BorrowHold> Borrow(const std::string& home = "") {
    return side->borrow(base::Context::Background(), home.empty() ? homeWorld : home, "Tower");
  }
  std::string Saves(const std::string& folder) { return dir.Join("game/saves/" + folder); }
  bool Held(const std::string& folder) {
    auto entries = base::ReadDir(Saves(folder));
    return entries && entries->size() == 1 && (*entries)[0].name == ".veltrin-in-prism";
  }
  void NoExtras() {
    std::lock_guard lock(extrasMu);
    extras.clear();
  }
  std::map<std::string, std::string> Table() { return side->loadBorrowed(); }
  // Waits until the n-th borrowed world was handed to the start and its
  // check handed it on to Play.
  bool PlayedHere(size_t n = 1) {
    return Eventually([&] {
      return borrowing->Plays() >= n && !Checking() && hub->Snapshot().Starting == "Tower";
    });
  }
  BackupWorld Row(const std::string& launcher = "Prism") {
    BackupWorld row;
    row.ID = "tower-id";
    row.Name = "Tower";
    row.Home = homeWorld;
    row.Launcher = launcher;
    return row;
  }

  testkit::FakeHome fakeHome{dir.path()};
  testkit::FakePrism prism{dir.Join("prism")};
  std::shared_ptr<BorrowSide> borrowing;
  std::string homeWorld, pack, key;
  std::mutex extrasMu;
  std::map<std::string, std::string> extras;  // under extrasMu once a task may read it
  std::atomic<int> gathered = 0;
  std::function<std::vector<std::string>(const std::string&)> findPrism_;
};

TEST_F(BorrowTest, BorrowMovesTheWorldInWithItsModSetAndGivesItBack) {
  auto held = Borrow();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->folder(), "Tower");
  EXPECT_TRUE(held->held());
  EXPECT_FALSE(base::Exists(homeWorld));
  EXPECT_EQ(LevelName(Saves("Tower")), "Tower");
  EXPECT_EQ(minipack::Load(Saves("Tower/veltrin-pack.json")).value().Key(), key);
  EXPECT_EQ(base::ReadStateFile(Saves("Tower/veltrin-pack/mods/a.jar")), "jar bytes");
  EXPECT_FALSE(base::Exists(Saves("escape.jar")));  // no gathered name leaves the world
  EXPECT_TRUE(Logged("borrow Tower: ../escape.jar: "));
  EXPECT_TRUE(Logged("borrowed Tower from " + homeWorld));
  EXPECT_EQ(Table(), (std::map<std::string, std::string>{{"Tower", homeWorld}}));
  EXPECT_EQ(base::ReadStateFile(dir.Join("data/borrowed.json")),
            "{\n  \"Tower\": " + base::Json(homeWorld).dump() + "\n}\n");
  EXPECT_TRUE(side->isOut("Tower", homeWorld));

  // Held, it stays; out already, a second borrow finds it without moving.
  side->giveBackAll();
  EXPECT_FALSE(base::Exists(homeWorld));
  auto again = Borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->folder(), "Tower");
  EXPECT_EQ(gathered, 1);
  held->release();
  side->giveBackAll();
  EXPECT_FALSE(base::Exists(homeWorld));  // the second hold still keeps it
  *again = BorrowHold();                  // released by the move
  side->giveBackAll();
  EXPECT_EQ(LevelName(homeWorld), "Tower");
  EXPECT_TRUE(Held("Tower"));
  EXPECT_TRUE(Logged("gave Tower back to " + homeWorld));
  EXPECT_TRUE(base::Exists(homeWorld + "/veltrin-pack.json"));  // the set travels along

  // Borrowed twice: the same folder again, the set that is there kept.
  dir.Put("prism/instances/P/.minecraft/saves/Tower/veltrin-pack/mods/kept.jar", "kept");
  ASSERT_EQ(Borrow().value().folder(), "Tower");
  EXPECT_TRUE(base::Exists(Saves("Tower/veltrin-pack/mods/kept.jar")));
  side->giveBackAll();
  // Another set replaces the one inside.
  SetPack("neoforge");
  ASSERT_EQ(Borrow().value().folder(), "Tower");
  EXPECT_FALSE(base::Exists(Saves("Tower/veltrin-pack/mods/kept.jar")));
  EXPECT_EQ(minipack::Load(Saves("Tower/veltrin-pack.json")).value().Key(), key);
  EXPECT_EQ(Table().size(), 1u);
}

TEST_F(BorrowTest, FolderNames) {
  // A held folder another world took meanwhile: a new name, the old entry
  // dropped.
  ASSERT_TRUE(Borrow());
  side->giveBackAll();
  ASSERT_TRUE(Held("Tower"));
  IGNORE_ERROR(base::RemoveAll(Saves("Tower")));
  MakeWorldFolder(Saves("Tower"), "Another tower");
  auto held = Borrow();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->folder(), "Tower (2)");
  EXPECT_TRUE(Logged("borrow " + homeWorld + ": Tower is another world now"));
  EXPECT_EQ(Table(), (std::map<std::string, std::string>{{"Tower (2)", homeWorld}}));
  EXPECT_EQ(LevelName(Saves("Tower")), "Another tower");

  // A free name that is another world's entry gets " (Prism)", as often as
  // needed, also past a folder of that name.
  const std::string other = MakeHome("Tower", "Q");
  {
    std::lock_guard lock(hub->ownMu);
    ASSERT_TRUE(side->saveBorrowed({{"Tower (2)", homeWorld},
                                    {"Tower (3)", "/elsewhere/Tower"},
                                    {"Tower (3) (Prism)", "/elsewhere/Two"}})
                    .ok());
  }
  MakeWorldFolder(Saves("Tower (3) (Prism) (Prism)"), "Yet another");
  auto second = Borrow(other);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->folder(), "Tower (3) (Prism) (Prism) (Prism)");
  EXPECT_EQ(LevelName(Saves(second->folder())), "Tower");
}

TEST_F(BorrowTest, RefusalsLeaveTheWorldAtHome) {
  // Open in Prism: not moved. The lock is another open file's, as a game's.
  dir.Put("prism/instances/P/.minecraft/saves/Tower/session.lock", "");
  {
    int fd = ::open((homeWorld + "/session.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
    auto held = Borrow();
    ::close(fd);
    ASSERT_FALSE(held);
    ASSERT_NE(sayThis::In(held.error()), nullptr);
    EXPECT_EQ(*sayThis::In(held.error()),
              "Tower is open in Prism. Close it there, then try again.");
    EXPECT_EQ(LevelName(homeWorld), "Tower");
    EXPECT_TRUE(Held("Tower"));  // its name stays taken
    EXPECT_EQ(gathered, 0);
  }

  // No mod set: not moved.
  NoExtras();
  auto held = Borrow();
  ASSERT_FALSE(held);
  EXPECT_EQ(*sayThis::In(held.error()), "Couldn't open Tower. Check the internet, then try again.");
  EXPECT_EQ(LevelName(homeWorld), "Tower");

  // Another disk, and a link inside the world that a copy would lose:
  // refused, the source whole, the folder held.
  SetPack("fabric");
  ASSERT_EQ(::symlink("level.dat", (homeWorld + "/region/link").c_str()), 0);
  {
    internal::ScopedFolderOpsForTesting exdev([](const std::string& from, const std::string& to) {
      return base::Error::FromErrno("rename " + from + " " + to, EXDEV);
    });
    held = Borrow();
  }
  ASSERT_FALSE(held);
  EXPECT_EQ(*sayThis::In(held.error()), "Couldn't open Tower. Close Prism, then try again.");
  EXPECT_EQ(LevelName(homeWorld), "Tower");
  EXPECT_TRUE(base::Lstat(homeWorld + "/region/link").has_value());
  EXPECT_TRUE(Held("Tower"));
  EXPECT_TRUE(Logged("borrow " + homeWorld + ": "));
  EXPECT_EQ(Table(), (std::map<std::string, std::string>{{"Tower", homeWorld}}));

  // Without the link it copies over, keeping file times, and removes the source.
  ASSERT_EQ(::unlink((homeWorld + "/region/link").c_str()), 0);
  const int64_t mtime = base::Stat(homeWorld + "/level.dat")->mtime_ns;
  {
    internal::ScopedFolderOpsForTesting exdev([](const std::string& from, const std::string& to) {
      return base::Error::FromErrno("rename " + from + " " + to, EXDEV);
    });
    held = Borrow();
  }
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_FALSE(base::Exists(homeWorld));
  EXPECT_EQ(base::Stat(Saves("Tower/level.dat"))->mtime_ns, mtime);
}

TEST_F(BorrowTest, GivingBack) {
  ASSERT_TRUE(Borrow().has_value());

  // Not while anything plays, starts, is checked or saved.
  for (const char* what : {"starting", "checking", "saving"}) {
    hub->update([&](Snapshot& s) {
      if (std::string(what) == "starting") s.Starting = "Other";
      if (std::string(what) == "saving") s.Saving = "Other";
    });
    {
      std::lock_guard lock(hub->mu);
      hub->checking = std::string(what) == "checking";
    }
    side->giveBackAll();
    EXPECT_FALSE(base::Exists(homeWorld)) << what;
    hub->update([](Snapshot& s) {
      s.Starting.clear();
      s.Saving.clear();
    });
    std::lock_guard lock(hub->mu);
    hub->checking = false;
  }

  // A pending save keeps it out until it went up.
  side->addPending("own-" + std::string(24, 'a'), "Tower", "Tower", 5);
  side->giveBackAll();
  EXPECT_FALSE(base::Exists(homeWorld));
  side->dropPending("own-" + std::string(24, 'a'));
  side->giveBackAll();
  EXPECT_EQ(LevelName(homeWorld), "Tower");

  // Something at home again while the world is out: it stays here.
  ASSERT_TRUE(Borrow().has_value());
  dir.Put("prism/instances/P/.minecraft/saves/Tower/notes.txt", "not a world");
  side->giveBackAll();
  EXPECT_EQ(LevelName(Saves("Tower")), "Tower");
  EXPECT_TRUE(Logged("give back Tower: " + homeWorld + " is there again; it stays in Veltrin"));
}

TEST_F(BorrowTest, ABadTableReadsAsWhatDecodes) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"[1, 2]", {}},
           {"{\"Tower\": \"/a/Tower\", \"Isle\": \"/a/Is", {{"Tower", "/a/Tower"}}},
           {"{\"Tower\": 7, \"Isle\": \"/a/Isle\"}", {{"Isle", "/a/Isle"}}},
           {"{\"Tower\": \"/a/one\", \"Tower\": \"/a/two\"}", {{"Tower", "/a/two"}}},
           {"{\"../up\": \"/a/x\", \"a/b\": \"/a/y\", \"..\": \"/a/z\", \"Rel\": \"rel/home\", "
            "\"Ok\": \"/a//ok/\"}",
            {{"Ok", "/a/ok"}}},
       }) {
    dir.Put("data/borrowed.json", c.text);
    EXPECT_EQ(Table(), c.want) << c.text;
  }
  // Borrowing over a torn table keeps what it held.
  dir.Put("data/borrowed.json", "{\"Isle\": \"/a/Isle\", \"Tow");
  ASSERT_TRUE(Borrow().has_value());
  EXPECT_EQ(Table(),
            (std::map<std::string, std::string>{{"Isle", "/a/Isle"}, {"Tower", homeWorld}}));
}

TEST_F(BorrowTest, PlayTwiceOpensPrismOnce) {
  const std::string program = prism.Program({});
  findPrism = [=](const std::string&) { return std::vector<std::string>{program}; };
  side->playLauncherWorld(Row());
  EXPECT_EQ(hub->Snapshot().InPrism, "tower-id");
  side->playLauncherWorld(Row());
  ASSERT_TRUE(Eventually([&] { return !prism.Calls().empty(); }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(prism.Calls().size(), 1u);
  base::Json call = prism.Calls()[0];
  EXPECT_EQ(call["argv"], base::Json::array({program, "--launch", "P", "--world", "Tower"}));
  EXPECT_TRUE(Logged("opened " + homeWorld + " in Prism"));
  EXPECT_EQ(reports->Named("play_in_prism").size(), 1u);
  EXPECT_EQ(LevelName(homeWorld), "Tower");  // Prism plays it at home
  EXPECT_EQ(hub->Snapshot().Starting, "");

  // A shared world, or one of another launcher, is played here.
  BackupWorld other = Row("PolyMC");
  side->playLauncherWorld(other);
  ASSERT_TRUE(PlayedHere());
  EXPECT_EQ(prism.Calls().size(), 1u);
  EXPECT_EQ(borrowing->Played(0).Folder, "Tower");
}

// The hub runs on a fake clock.
class BorrowClockTest : public BorrowTest {
 protected:
  BorrowClockTest() { hub->ctx = base::Context::Background().WithClock(clock); }
  ~BorrowClockTest() override { hub.reset(); }  // its tasks use the clock
  testkit::FakeClock clock;
};

TEST_F(BorrowClockTest, InPrismLastsThirtySecondsOnTheHubsClock) {
  std::atomic<int> starts = 0;
  auto start = startDetached;
  startDetached = [&](const std::string&, const std::vector<std::string>&) {
    starts++;
    return base::Error();
  };
  findPrism = [](const std::string&) { return std::vector<std::string>{"/bin/true"}; };
  const base::Time pressed = clock.Now();
  side->playLauncherWorld(Row());
  ASSERT_TRUE(clock.WaitForTimerAt(pressed + 30s));
  clock.Advance(29s);
  side->playLauncherWorld(Row());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(hub->Snapshot().InPrism, "tower-id");
  clock.Advance(1s);
  EXPECT_TRUE(Eventually([&] { return hub->Snapshot().InPrism.empty(); }));
  side->playLauncherWorld(Row());
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(hub->Snapshot().InPrism, "tower-id");
  startDetached = start;
}

TEST_F(BorrowTest, WithoutPrismTheWorldIsBorrowedAndPlayedHere) {
  BackupWorld row = Row();
  row.StoreID = "own-" + std::string(24, 'c');
  row.Mine = true;
  row.Owner = "Sam";
  side->playLauncherWorld(row);
  EXPECT_EQ(hub->Snapshot().Starting, "Tower");
  side->playLauncherWorld(row);  // nothing while it starts
  ASSERT_TRUE(PlayedHere());
  EXPECT_EQ(gathered, 1);
  EXPECT_EQ(hub->Snapshot().InPrism, "");
  ASSERT_EQ(borrowing->Plays(), 1u);
  const World w = borrowing->Played(0);
  EXPECT_EQ(w.Folder, "Tower");
  EXPECT_EQ(w.Name, "Tower");
  EXPECT_EQ(w.ID, row.StoreID);
  EXPECT_TRUE(w.Mine);
  EXPECT_EQ(w.Owner, "Sam");
  EXPECT_EQ(LevelName(Saves("Tower")), "Tower");
  hub->CancelStart();

  // A failed borrow says why; an error without a sentence gets the plain one.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  NoExtras();
  row.Home = MakeHome("Isle");
  row.Name = "Isle";
  side->playLauncherWorld(row);
  ASSERT_TRUE(Eventually([&] { return !Notice().empty(); }));
  EXPECT_EQ(Notice(), "Couldn't open Isle. Check the internet, then try again.");
  EXPECT_EQ(hub->Snapshot().Starting, "");
  hub->DismissNotice();
  row.Home = "relative/Isle";
  side->playLauncherWorld(row);
  ASSERT_TRUE(Eventually([&] { return !Notice().empty(); }));
  EXPECT_EQ(Notice(), "Couldn't open Isle. Try again.");
  EXPECT_EQ(borrowing->Plays(), 1u);
}

TEST_F(BorrowTest, AGiveBackBetweenBorrowAndPlayLeavesTheWorldHere) {
  // A give-back pass right after the borrow, before the start is asked for,
  // and another while the start's check waits for the store.
  auto list = store.Block("GET", "/v1/folders");
  std::atomic<bool> ran = false, between = false;
  borrowing->beforePlay = [&] {
    side->giveBackAll();
    between = base::Exists(Saves("Tower/level.dat"));
    ran = true;
  };
  side->playLauncherWorld(Row("MultiMC"));
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(between);
  ASSERT_TRUE(list->WaitArrived(10s));
  side->giveBackAll();
  EXPECT_TRUE(base::Exists(Saves("Tower/level.dat")));
  list->Let();
  ASSERT_TRUE(PlayedHere());
  EXPECT_EQ(LevelName(Saves("Tower")), "Tower");
  EXPECT_FALSE(base::Exists(homeWorld));
  // Once the game is asked for, its start keeps the world here too.
  side->giveBackAll();
  EXPECT_TRUE(base::Exists(Saves("Tower/level.dat")));
}

TEST_F(BorrowTest, HoldsAndGiveBacksOfOneFolderWaitForEachOther) {
  // A borrow of a folder being given back waits for the move to finish, then
  // borrows the world from home again.
  ASSERT_TRUE(Borrow().has_value());
  std::atomic<bool> moving = false, letGo = false;
  internal::ScopedFolderOpsForTesting slow([&](const std::string& from, const std::string& to) {
    moving = true;
    while (!letGo) std::this_thread::sleep_for(1ms);
    return base::RenameNoReplace(from, to);
  });
  std::thread back([&] { side->giveBackAll(); });
  ASSERT_TRUE(Eventually([&] { return moving.load(); }));
  std::atomic<bool> done = false;
  std::thread again([&] {
    auto held = Borrow();
    EXPECT_TRUE(held.has_value());
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  letGo = true;
  back.join();
  again.join();
  EXPECT_TRUE(Logged("gave Tower back to "));
  EXPECT_EQ(LevelName(Saves("Tower")), "Tower");
  EXPECT_FALSE(base::Exists(homeWorld));
}

}  // namespace
}  // namespace app
