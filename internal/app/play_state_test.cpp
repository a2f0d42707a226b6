#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/worlds_fixture_test.h"
#include "nbt/nbt.h"

namespace app {
namespace {

TEST_F(WorldsTest, SamePath) {
  std::string world = home.JavaWorld("saves", "world", "W");
  home.JavaWorld("saves", "World", "W2");
  home.Link("link", world);
  struct Case {
    const char* name;
    std::string a, b;
    bool want;
  } cases[] = {
      {"equal", world, world, true},
      {"doubled separators and dots", world, dir.Join("saves//./world"), true},
      {"..", world, dir.Join("saves/x/../world"), true},
      {"/ at the end", world, world + "/", true},
      {"a link to it", dir.Join("link"), world, true},
      {"missing", dir.Join("saves/none"), world, false},
      {"both missing, unlike", dir.Join("a"), dir.Join("b"), false},
      {"both missing, cleaned alike", dir.Join("a/../b"), dir.Join("b/"), true},
      {"World beside world", dir.Join("saves/World"), world, false},
  };
  for (const Case& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.want) << c.name;
}

TEST_F(WorldsTest, LentPath) {
  std::string inst = home.MmcInstance("prism/instances/P", "P");
  std::map<std::string, std::string> borrowed{{"Cave", inst + "/saves/Cave"}};
  EXPECT_TRUE(side->lentPath(borrowed, inst + "/saves/Cave/"));
  EXPECT_TRUE(side->lentPath(borrowed, Saves("Cave")));
  EXPECT_FALSE(side->lentPath(borrowed, Saves("Cove")));
  EXPECT_FALSE(side->lentPath({}, Saves("Cave")));
}

TEST_F(WorldsTest, SetLevelName) {
  auto make = [&](const std::string& folder, bool gzip, bool withName) {
    nbt::Compound data = nbt::NewCompound();
    if (withName) data.Set("LevelName", nbt::Str("Old"));
    data.Set("LastPlayed", nbt::Long(5));
    nbt::Compound root = nbt::NewCompound();
    root.Set("Data", nbt::Of(data));
    EXPECT_TRUE(base::MakeDirs(dir.Join(folder)).ok());
    EXPECT_TRUE(nbt::WriteFile(dir.Join(folder + "/level.dat"), root, gzip).ok());
    return dir.Join(folder);
  };
  std::vector<std::string> lines;
  auto log = [&](const std::string& line) { lines.push_back(line); };

  for (bool gzip : {true, false}) {
    std::string w = make(gzip ? "gz" : "plain", gzip, true);
    setLevelName(w, "New", log);
    auto f = nbt::ReadFile(w + "/level.dat");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->gzip, gzip);
    EXPECT_EQ(f->root.GetCompound("Data").String("LevelName"), "New");
    EXPECT_THAT(f->root.GetCompound("Data").Keys(),
                ::testing::ElementsAre("LevelName", "LastPlayed"));
  }
  // No name yet: it goes last.
  std::string bare = make("bare", true, false);
  setLevelName(bare, "New", log);
  EXPECT_THAT(nbt::ReadFile(bare + "/level.dat")->root.GetCompound("Data").Keys(),
              ::testing::ElementsAre("LastPlayed", "LevelName"));

  // The name already there, an empty name, no Data, an unreadable file:
  // the file is left as it was.
  std::string same = make("same", true, true);
  ASSERT_TRUE(base::SetMtime(same + "/level.dat", 1000).ok());
  setLevelName(same, "Old", log);
  setLevelName(same, "", log);
  EXPECT_EQ(base::Stat(same + "/level.dat")->mtime_ms, 1000);
  nbt::Compound root = nbt::NewCompound();
  root.Set("Other", nbt::Int(1));
  ASSERT_TRUE(base::MakeDirs(dir.Join("nodata")).ok());
  ASSERT_TRUE(nbt::WriteFile(dir.Join("nodata/level.dat"), root, true).ok());
  setLevelName(dir.Join("nodata"), "New", log);
  EXPECT_FALSE(nbt::ReadFile(dir.Join("nodata/level.dat"))->root.GetCompound("Data"));
  dir.Put("junk/level.dat", "not nbt");
  setLevelName(dir.Join("junk"), "New", log);
  EXPECT_EQ(base::ReadStateFile(dir.Join("junk/level.dat")), "not nbt");
  setLevelName(dir.Join("missing"), "New", log);
  EXPECT_FALSE(base::Exists(dir.Join("missing")));
  EXPECT_TRUE(lines.empty());

  // A write that fails is logged.
  std::string ro = make("ro", true, true);
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  ASSERT_EQ(::chmod((ro + "/level.dat").c_str(), 0444), 0);
  if (::access((ro + "/level.dat").c_str(), W_OK) != 0) {  // not when running as root
    setLevelName(ro, "New", log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("rename world " + ro + ": ")) << lines[0];
  }
  ::chmod(ro.c_str(), 0755);
}

TEST_F(WorldsTest, IsShared) {
  EXPECT_FALSE(side->isShared("own-1"));
  std::vector<worldsync::WorldInfo> list(3);
  list[0].ID = "own-1";
  list[0].Shared = true;
  list[1].ID = "own-2";
  list[2].ID = "own-1";  // the first counts
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds = list;
  }
  EXPECT_TRUE(side->isShared("own-1"));
  EXPECT_FALSE(side->isShared("own-2"));
  EXPECT_FALSE(side->isShared("own-3"));
}

TEST_F(WorldsTest, DeckMode) {
  std::string plain = home.JavaWorld(Saves(), "Plain", "Plain");
  std::string modded = home.JavaWorld(Saves(), "Modded", "Modded");
  std::string inst = home.MmcInstance("prism/instances/P", "P");
  std::string tower = home.JavaWorld(inst + "/saves", "Tower", "Tower");
  Status({State(plain, "Plain"), State(modded, "Modded"),
          State(tower, "Tower", "java", "Prism", "P")});
  worldsync::WorldInfo withPack;
  withPack.ID = "own-" + std::string(24, '1');
  withPack.Pack = base::Json{{"mods", base::Json::array()}};
  {
    std::lock_guard lock(hub->mu);
    hub->snap.DeckMode = true;
    hub->snap.Worlds = {{.Folder = "Plain", .Name = "Plain"},
                        {.Folder = "Modded", .Name = "Modded", .Info = withPack},
                        {.Name = "Far", .ID = "own-" + std::string(24, '2'), .Info = withPack}};
  }
  std::map<std::string, BackupWorld> byName;
  for (const BackupWorld& r : Rows()) byName[r.Name] = r;
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_TRUE(byName["Plain"].Playable);
  EXPECT_FALSE(byName["Plain"].NotOnDeck);
  for (const char* name : {"Modded", "Far"}) {
    EXPECT_FALSE(byName[name].Playable) << name;
    EXPECT_TRUE(byName[name].NotOnDeck) << name;
    EXPECT_EQ(byName[name].Status, "Doesn't open on Steam Deck") << name;
    EXPECT_EQ(byName[name].Where, "") << name;
  }
  EXPECT_TRUE(byName["Tower"].Playable);  // a launcher world borrows its own mods
  EXPECT_EQ(byName["Tower"].Where, "Prism \u00b7 P");
}

// Records which way a row is played.
class PlaySide : public StoreSide {
 public:
  using StoreSide::StoreSide;
  void playRow(const World& w) override { worlds.push_back(w); }
  void playLauncherWorld(const BackupWorld& row) override { launcher.push_back(row.ID); }
  std::vector<World> worlds;
  std::vector<std::string> launcher;
};

TEST_F(WorldsTest, PlayBackup) {
  auto play = std::make_shared<PlaySide>(*hub);
  hub->World = play;
  MainWorld main;
  main.Name = "Home";
  main.ID = "own-" + std::string(24, 'b');
  {
    std::lock_guard lock(hub->mu);
    hub->set.Main = main;
  }

  BackupWorld mainRow;
  mainRow.ID = "main";
  mainRow.Main = true;
  mainRow.Home = "/not/used";
  play->PlayBackup(mainRow);
  EXPECT_EQ(hub->Snapshot().Starting, "Home");  // PlayMain's start
  EXPECT_TRUE(play->worlds.empty());
  EXPECT_TRUE(play->launcher.empty());

  BackupWorld inst;
  inst.ID = "tower";
  inst.Home = "/prism/saves/Tower";
  inst.Folder = "Tower";
  play->PlayBackup(inst);
  EXPECT_THAT(play->launcher, ::testing::ElementsAre("tower"));

  BackupWorld row;
  row.ID = "shared:own-1";
  row.Name = "Isle";
  row.Folder = "Isle";
  row.StoreID = "own-1";
  row.Shared = true;
  row.Owner = "Sam";
  row.Host = "Kim";
  row.Mine = false;
  row.LastPlayed = base::Time(std::chrono::seconds(5));
  row.Info.ID = "own-1";
  play->PlayBackup(row);
  ASSERT_EQ(play->worlds.size(), 1u);
  World want;
  want.Folder = "Isle";
  want.Name = "Isle";
  want.ID = "own-1";
  want.Shared = true;
  want.Owner = "Sam";
  want.Host = "Kim";
  want.Info = row.Info;
  EXPECT_EQ(play->worlds[0], want);  // no last-played time, no icon
}

}  // namespace
}  // namespace app
