#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/processes.h"
#include "app/backup_fixture_test.h"
#include "app/folders.h"
#include "app/shared_fixture_test.h"
#include "app/store_side.h"
#include "base/file.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "nbt/nbt.h"
#include "storage/storage.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSource = "own-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kNoSpace =
    "Couldn't make the copy. Check there's space on this computer, then try again.";
constexpr std::string_view kNoInternet =
    "Couldn't make the copy. Check the internet, then try again.";

// A moment: a store version, a local copy (Unix ms), or the now moment.
Moment At(int64_t version, int64_t taken = 0, base::Time at = std::chrono::system_clock::now()) {
  Moment m;
  m.At = at;
  m.Version = version;
  m.Taken = taken;
  return m;
}
Moment Now() {
  Moment m = At(0);
  m.Now = true;
  return m;
}
Moment Live() {
  Moment m = At(0);
  m.Live = true;
  return m;
}
worldsync::WorldInfo Info(const std::string& id, const std::string& name,
                          const std::string& parent = "", const std::string& parent_name = "") {
  worldsync::WorldInfo w;
  w.ID = id;
  w.Name = name;
  w.Parent = parent;
  w.ParentName = parent_name;
  return w;
}
BackupWorld Row(const std::string& id, const std::string& name) {
  BackupWorld row;
  row.ID = id;
  row.Name = name;
  return row;
}

class CopyTest : public BackupFixture {
 protected:
  CopyTest() {
    MakeWorldFolder(Saves("Castle"), "Castle", "v2");
    dir.Put("game/saves/Castle/region/big.mca", std::string(300000, 'b'));
    other.Server = store.url();
    other.Token = "k-other";
    other.StateDir = dir.Join("other-state");
  }

  // The Castle row: a folder here, no store world unless `store_id`.
  BackupWorld Castle(const std::string& store_id = "") {
    BackupWorld row;
    row.ID = finder::World{.Path = Saves("Castle")}.ID();
    row.Name = "Castle";
    row.Path = Saves("Castle");
    row.Folder = "Castle";
    row.Playable = true;
    row.Mine = true;
    row.StoreID = store_id;
    return row;
  }
  // The Castle world on the store with two versions ("v1", "v2" in its
  // region file), saved from another computer; its folder here is at v2.
  void OnStore() {
    const std::string path = dir.Join("other/Castle");
    ASSERT_TRUE(copyTree(Saves("Castle"), path).ok());
    for (const char* bytes : {"v1", "v2"}) {
      dir.Put("other/Castle/region/r.0.0.mca", bytes);
      worldsync::SaveOptions o;
      o.Name = "Castle";
      ASSERT_TRUE(worldsync::Save(base::Context::Background(), other, kSource, path, o).ok());
    }
    world->changeOwnWorlds([](OwnWorlds& w) { w.Worlds["Castle"] = {.ID = kSource}; });
    store.ClearRequests();
  }
  // A local copy of Castle, taken now; its time.
  int64_t TakeCopy() {
    copies::Store copies(agent::CopiesDir(hub->Data));
    copies::Info info;
    info.Name = "Castle";
    info.Path = Saves("Castle");
    info.Edition = "java";
    info.Launcher = "Minecraft";
    auto taken = copies.Take(base::Context::Background(), Castle().ID, info, false);
    EXPECT_TRUE(taken.has_value());
    return taken ? taken->copy.Taken : 0;
  }
  std::optional<OwnWorld> Record(const std::string& folder) {
    OwnWorlds own = world->loadOwnWorlds();
    auto it = own.Worlds.find(folder);
    if (it == own.Worlds.end()) return std::nullopt;
    return it->second;
  }
  std::string Region(const std::string& folder) {
    return base::ReadFile(Saves(folder + "/region/r.0.0.mca")).value_or("");
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const auto& r : store.Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // No folder and no record of a failed copy, nor a working folder.
  void NothingLeft() {
    EXPECT_FALSE(base::Exists(Saves("Castle copy")));
    EXPECT_FALSE(Record("Castle copy").has_value());
    const std::vector<base::FileInfo> entries = base::ReadDir(Saves()).value();
    for (const base::FileInfo& e : entries)
      EXPECT_FALSE(e.name.starts_with(".veltrin-part-")) << e.name;
  }

  worldsync::Client other;
  const Moment now = Now();
};

TEST_F(CopyTest, FromALocalCopy) {
  const int64_t taken = TakeCopy();
  dir.Put("game/saves/Castle/region/r.0.0.mca", "played since");
  const Moment m = At(0, taken, base::FromUnixMillis(taken));
  auto made = world->makeCopy(Castle(), m, "Castle copy", false, "Alex");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->Folder, "Castle copy");
  EXPECT_TRUE(made->ID.starts_with("own-"));
  EXPECT_EQ(Region("Castle copy"), "v2");
  EXPECT_EQ(LevelName(Saves("Castle copy")), "Castle copy");
  // The source got a record first, and the copy names it.
  const std::optional<OwnWorld> source = Record("Castle");
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(source->ID.starts_with("own-"));
  EXPECT_EQ(source->Account, "Alex");
  const std::optional<OwnWorld> copy = Record("Castle copy");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->ID, made->ID);
  EXPECT_EQ(copy->Account, "Alex");
  EXPECT_EQ(copy->Saved, 0);
  EXPECT_EQ(copy->CopyName, "Castle");
  EXPECT_GT(copy->CopiedAt, 0);
  EXPECT_EQ(copy->CopyOf,
            (worldsync::CopyOf{.World = source->ID, .Version = 0, .At = taken, .Creative = false}));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CopyTest, FromTheFolderHere) {
  auto made = world->makeCopy(Castle(), now, "Castle copy", true, "Alex");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(Region("Castle copy"), "v2");
  EXPECT_EQ(base::ReadFile(Saves("Castle copy/region/big.mca"))->size(), 300000u);
  const std::optional<OwnWorld> copy = Record("Castle copy");
  ASSERT_TRUE(copy.has_value() && copy->CopyOf.has_value());
  EXPECT_EQ(copy->CopyOf->World, Record("Castle")->ID);
  EXPECT_TRUE(copy->CopyOf->Creative);
  EXPECT_EQ(copy->CopyOf->At, base::UnixMillis(now.At));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CopyTest, FromAStoreVersion) {
  OnStore();
  for (bool here : {true, false}) {
    SCOPED_TRACE(here ? "with the world here" : "without it");
    store.ClearRequests();
    BackupWorld row = Castle(kSource);
    if (!here) row.Path = row.Folder = "";
    const Moment m = At(1, 0, std::chrono::system_clock::now() - 1h);
    const std::string name = here ? "Castle copy" : "Castle copy two";
    auto made = world->makeCopy(row, m, name, false, "Alex");
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->Folder, name);
    std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::string("POST /v1/folders/") + kSource + "/copy");
    for (size_t i = 1; i < calls.size(); i++)
      EXPECT_EQ(calls[i].find(kSource), std::string::npos) << calls[i];
    // Only what version 1 has apart from the folder here comes down.
    const size_t downloads = store.Requests("GET", "/v1/blobs/.*").size();
    if (here) {
      EXPECT_EQ(downloads, 1u);
    } else {
      EXPECT_GE(downloads, 3u);
    }
    EXPECT_EQ(Region(name), "v1");
    EXPECT_EQ(LevelName(Saves(name)), name);
    const std::optional<OwnWorld> copy = Record(name);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->ID, made->ID);
    // Measured after the fetch; the level name is set after it.
    EXPECT_GT(copy->Saved, 0);
    EXPECT_LE(copy->Saved, StoreSide::newestFile(Saves(name)));
    EXPECT_EQ(copy->CopyOf->World, kSource);
    EXPECT_EQ(copy->CopyOf->Version, 1);
    EXPECT_TRUE(store.GetFolder(made->ID).has_value());
  }
}

// While the copy comes down it is no folder of saves: a crash then leaves
// no half world that a backup pass would send as a world of its own. Made,
// it is the copy's own folder for later fetches.
TEST_F(CopyTest, AHalfMadeCopyIsNeverInSaves) {
  OnStore();
  auto gate = store.Block("GET", "/v1/blobs/.*");
  base::Result<StoreSide::MadeCopy> made = base::Fail(base::Error::New("not run"));
  std::thread copy(
      [&] { made = world->makeCopy(Castle(kSource), At(1), "Castle copy", false, "Alex"); });
  ASSERT_TRUE(gate->WaitArrived(10s));
  EXPECT_FALSE(base::Exists(Saves("Castle copy")));
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Castle"}));
  EXPECT_FALSE(Record("Castle copy").has_value());
  gate->Let();
  copy.join();
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(world->singlePlayer(), (std::vector<std::string>{"Castle", "Castle copy"}));
  EXPECT_EQ(Region("Castle copy"), "v1");
  const std::vector<base::FileInfo> entries = base::ReadDir(Saves()).value();
  for (const base::FileInfo& f : entries)
    EXPECT_FALSE(f.name.starts_with(".veltrin-part-")) << f.name;
  base::Error again = worldsync::Fetch(base::Context::Background(), *world->worldClient(), made->ID,
                                       Saves("Castle copy"));
  EXPECT_FALSE(again.Is(worldsync::ErrNotThisWorld)) << again.text();
}

TEST_F(CopyTest, Failures) {
  OnStore();
  const Moment v1 = At(1);

  // A local copy that is not there.
  auto made = world->makeCopy(Castle(), At(0, 12345), "Castle copy", false, "Alex");
  EXPECT_FALSE(made.has_value());
  NothingLeft();

  // The store refuses the copy: nothing to throw away.
  store.FailJson("POST", "/v1/folders/[^/]+/copy", 403, "not_yours");
  made = world->makeCopy(Castle(kSource), v1, "Castle copy", false, "Alex");
  EXPECT_FALSE(made.has_value());
  NothingLeft();
  EXPECT_TRUE(store.Requests("POST", ".*/throw").empty());

  // The copy is made but its fetch fails: thrown away again, once.
  store.ClearRequests();
  store.FailJson("GET", "/v1/folders/[^/]+/versions/.*", 404, "gone", "", 100);
  made = world->makeCopy(Castle(kSource), v1, "Castle copy", false, "Alex");
  ASSERT_FALSE(made.has_value());
  NothingLeft();
  auto throws = store.Requests("POST", ".*/throw");
  ASSERT_EQ(throws.size(), 1u);
  const std::string thrown = throws[0].path.substr(12, throws[0].path.size() - 12 - 6);
  EXPECT_NE(thrown, kSource);
  EXPECT_NE(store.GetFolder(thrown)->info.value("thrownAt", int64_t{0}), 0);

  // Not signed in.
  SignIn("Alex", "");
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  made = world->makeCopy(Castle(kSource), v1, "Castle copy", false, "Alex");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text(), "not signed in");
}

TEST_F(CopyTest, AHangingThrowEndsOnItsOwnLimit) {
  OnStore();
  hub->Times.Throw = 300ms;
  store.FailJson("GET", "/v1/folders/[^/]+/versions/.*", 404, "gone", "", 100);
  store.Stall("POST", ".*/throw");
  const auto began = std::chrono::steady_clock::now();
  auto made = world->makeCopy(Castle(kSource), At(1), "Castle copy", false, "Alex");
  EXPECT_FALSE(made.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_TRUE(Logged("copy not finished, still on the store"));
  NothingLeft();
  store.ReleaseStalls();
}

TEST_F(CopyTest, ABackupPassSendingTheSourceMeanwhileKeepsOneID) {
  // The pass holds the backup lock while Castle goes up under a new id.
  auto gate = store.Block("POST", "/v1/folders/[^/]+/versions");
  std::thread pass([&] { world->backUpWorlds(base::Context::Background()); });
  ASSERT_TRUE(gate->WaitArrived(10s));
  base::Result<StoreSide::MadeCopy> made = base::Fail(base::Error::New("not yet"));
  std::atomic<bool> done = false;
  std::thread copy([&] {
    made = world->makeCopy(Castle(), now, "Castle copy", false, "Alex");
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done);  // waits for the pass
  gate->Let();
  pass.join();
  copy.join();
  ASSERT_TRUE(made.has_value()) << made.error().text();
  ASSERT_EQ(Commits().size(), 1u);
  EXPECT_EQ(Record("Castle")->ID, Commits()[0]);
  EXPECT_EQ(Record("Castle copy")->CopyOf->World, Commits()[0]);
}

TEST_F(CopyTest, ProposedNames) {
  BackupWorld row = Castle();
  row.Name = "C";
  row.Info.Parent = "id-b";
  row.Info.ParentName = "B";
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds = std::vector<worldsync::WorldInfo>{
        Info("id-a", "A"),
        Info("id-b", "B", "id-a", "A"),
        // A loop of parents ends after 50 steps.
        Info("id-x", "X", "id-y", "Y"),
        Info("id-y", "Y", "id-x", "X"),
    };
  }
  EXPECT_EQ(world->copyName(row), "Alex's A");
  hub->update([](Snapshot& s) {
    s.Backups = std::vector<BackupWorld>{Row("1", "alex's a"), Row("2", "Alex's A 2")};
  });
  EXPECT_EQ(world->copyName(row), "Alex's A 3");
  SignIn("", "");
  EXPECT_EQ(world->copyName(row), "A copy");
  row.Info.Parent = "id-x";
  row.Info.ParentName = "X";
  const std::string looped = world->copyName(row);
  EXPECT_TRUE(looped == "X copy" || looped == "Y copy") << looped;
  row.Info = {};
  EXPECT_EQ(world->copyName(row), "C copy");
}

TEST_F(CopyTest, OpenCopyRouting) {
  // A launcher world's copies, one without the world's mod set, one with it.
  const int64_t bare = TakeCopy();
  dir.Put("game/saves/Castle/veltrin-pack.json", "{}");
  std::this_thread::sleep_for(5ms);
  const int64_t packed = TakeCopy();
  // Castle is in creative.
  {
    auto level = nbt::ReadFile(Saves("Castle/level.dat")).value();
    level.root.GetCompound("Data").Set("GameType", nbt::Int(1));
    ASSERT_TRUE(nbt::WriteFile(Saves("Castle/level.dat"), level.root, level.gzip).ok());
  }
  storage::Conn conn;
  conn.Server = store.url();
  conn.Key = "k-backup";
  ASSERT_TRUE(storage::Save(hub->Data, conn).ok());
  bool restoring = false;
  hub->Changed = [&] {
    if (hub->Snapshot().Restoring) restoring = true;
  };

  BackupWorld launcher = Castle();
  launcher.Home = "/somewhere/instances/x/saves/Castle";
  BackupWorld storeOnly;
  storeOnly.ID = "shared:" + std::string(kSource);
  storeOnly.Name = "Castle";
  storeOnly.StoreID = kSource;
  storeOnly.Playable = true;
  BackupWorld remote = Row("own-bbbbbbbbbbbbbbbbbbbbbbbb", "Far");
  remote.Remote = true;
  BackupWorld gone = Castle();
  gone.Playable = false;
  gone.Path = gone.Folder = "";

  struct Case {
    const char* what;
    BackupWorld world;
    Moment moment;
    bool page;
    std::string mode;  // of the page
    bool restore;
  };
  const Case cases[] = {
      {"live", Castle(), Live(), false, "", false},
      {"launcher copy without its mods", launcher, At(0, bare), false, "", true},
      {"launcher copy with them", launcher, At(0, packed), true, "creative", false},
      {"launcher version", launcher, At(3), true, "creative", false},
      {"launcher now", launcher, now, false, "", false},
      {"a folder here", Castle(), now, true, "creative", false},
      {"store only", storeOnly, At(2), true, "survival", false},
      {"remote backup", remote, At(1), false, "", true},
      {"a local copy of a world gone", gone, At(0, bare), false, "", true},
      {"nothing", gone, At(1), false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub->update([](Snapshot& s) {
      s.Screen = ScreenWorldPage;
      s.NewCopy = {};
    });
    restoring = false;
    world->OpenCopy(c.world, c.moment);
    const Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Screen == ScreenNewCopy, c.page);
    EXPECT_EQ(restoring, c.restore);
    if (!c.page) continue;
    EXPECT_EQ(s.NewCopy.World, c.world);
    EXPECT_EQ(s.NewCopy.Moment, c.moment);
    EXPECT_EQ(s.NewCopy.Name, "Alex's Castle");
    EXPECT_EQ(s.NewCopy.Mode, c.mode);
  }
  hub->Changed = nullptr;
}

// StartCopy on a started hub.
class StartCopyTest : public CopyTest {
 protected:
  void SetUp() override {
    hub->Times.Throw = 300ms;
    // The fake driver signs in as FakePlayer, who becomes the account.
    SignIn("FakePlayer", "k-alex");
    ASSERT_TRUE(hub->Start().ok());
  }
  std::string Copying() { return hub->Snapshot().Copying; }
};

TEST_F(StartCopyTest, TwoPressesMakeOneCopy) {
  OnStore();
  store.FailJson("GET", "/v1/folders/[^/]+/versions/.*", 404, "gone", "", 100);
  auto gate = store.Block("POST", "/v1/folders/[^/]+/copy");
  const Moment v1 = At(1);
  world->StartCopy(Castle(kSource), v1, "  Castle   copy ", "survival");
  EXPECT_EQ(Copying(), "Castle copy");
  ASSERT_TRUE(gate->WaitArrived(10s)) << testing::PrintToString(Calls()) << "\n"
                                      << testing::PrintToString(log);
  world->StartCopy(Castle(kSource), v1, "Castle copy", "survival");
  gate->Let();
  ASSERT_TRUE(Eventually([&] { return Copying().empty(); }));
  EXPECT_EQ(store.Requests("POST", "/v1/folders/[^/]+/copy").size(), 1u);
  EXPECT_EQ(store.Requests("POST", "/v1/folders/[^/]+/throw").size(), 1u);
  EXPECT_EQ(Notice(), kNoInternet);
  EXPECT_TRUE(Logged("copy Castle at "));
}

TEST_F(StartCopyTest, ProblemsAndNotices) {
  world->StartCopy(Castle(), now, "   ", "survival");
  EXPECT_EQ(hub->Snapshot().FormProblem, "Type a name.");
  EXPECT_TRUE(Copying().empty());
  // Busy: a start under way.
  hub->update([](Snapshot& s) { s.Starting = "Other"; });
  world->StartCopy(Castle(), now, "Castle copy", "survival");
  EXPECT_TRUE(Copying().empty());
  hub->update([](Snapshot& s) { s.Starting.clear(); });

  // A local copy that fails: the space notice.
  world->StartCopy(Castle(), At(0, 12345), "Castle copy", "survival");
  ASSERT_TRUE(Eventually([&] { return Notice() == kNoSpace; })) << Notice();
  EXPECT_TRUE(Copying().empty());

  // A throw that hangs ends on its own limit, and Copying clears.
  OnStore();
  store.FailJson("GET", "/v1/folders/[^/]+/versions/.*", 404, "gone", "", 100);
  store.Stall("POST", ".*/throw");
  world->StartCopy(Castle(kSource), At(1), "Castle copy", "survival");
  ASSERT_TRUE(Eventually([&] { return Notice() == kNoInternet; })) << Notice();
  EXPECT_TRUE(Copying().empty());
  EXPECT_EQ(store.Requests("POST", ".*/throw").size(), 1u);
  EXPECT_TRUE(Logged("copy not finished, still on the store"));
  store.ReleaseStalls();
}

TEST_F(StartCopyTest, AMadeCopyGetsItsModeAndIsPlayed) {
  world->StartCopy(Castle(), now, "Castle copy", "creative");
  auto copied = reports->WaitFor("world_copied", 1, 20s);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->fields["now"], true);
  EXPECT_EQ(copied->fields["shared"], false);
  EXPECT_EQ(copied->fields["mode"], "creative");
  EXPECT_EQ(hub->modeOf("Castle copy"), "creative");
  EXPECT_TRUE(Record("Castle copy").has_value());
}

}  // namespace
}  // namespace app
