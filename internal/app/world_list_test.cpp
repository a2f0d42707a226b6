#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/worlds_fixture_test.h"
#include "base/datafiles.h"
#include "nbt/nbt.h"
#include "storage/storage.h"
#include "testing/fake_clock.h"

namespace app {
namespace {

using ::testing::ElementsAre;

// Runs the test in a zone with summer time (clocks go forward on the last
// Sunday of March at 2:00, back on the last Sunday of October at 3:00).
class SummerTime {
 public:
  SummerTime() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~SummerTime() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A local time of the zone in force.
base::Time At(int year, int month, int day, int hour, int min, int sec = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t));
}

TEST(WorldTextsTest, Ago) {
  SummerTime zone;
  const base::Time now = At(2026, 6, 10, 15, 0);
  // The day after clocks went forward (29 March had 23 hours).
  const base::Time after = At(2026, 3, 30, 0, 30);
  struct Case {
    const char* name;
    base::Time t, now;
    std::string want;
  } cases[] = {
      {"30 s", now - 30s, now, "just now"},
      {"61 s", now - 61s, now, "1 minute ago"},
      {"59:59", now - 59min - 59s, now, "59 minutes ago"},
      {"one hour", now - 1h, now, "today at 2:00 pm"},
      {"2 h earlier today", now - 2h - 53min, now, "today at 12:07 pm"},
      {"just after midnight", At(2026, 6, 10, 0, 5), now, "today at 12:05 am"},
      {"yesterday", At(2026, 6, 9, 23, 59), now, "yesterday at 11:59 pm"},
      {"yesterday across midnight and the clock change", At(2026, 3, 29, 1, 30), after,
       "yesterday at 1:30 am"},
      {"two days before the clock change", At(2026, 3, 28, 23, 0), after, "on Mar 28"},
      {"this year", At(2026, 1, 5, 9, 0), now, "on Jan 5"},
      {"last year", At(2025, 12, 31, 23, 0), At(2026, 1, 2, 9, 0), "on Dec 31, 2025"},
      {"future", now + 3h, now, "just now"},
  };
  for (const Case& c : cases) EXPECT_EQ(ago(c.t, c.now), c.want) << c.name;

  EXPECT_EQ(clock(At(2026, 6, 10, 12, 0)), "12:00 pm");
  EXPECT_EQ(clock(At(2026, 6, 10, 9, 5)), "9:05 am");
  EXPECT_TRUE(sameDay(At(2026, 3, 29, 0, 1), At(2026, 3, 29, 23, 59)));
  EXPECT_FALSE(sameDay(At(2026, 3, 29, 23, 59), At(2026, 3, 30, 0, 0)));
}

TEST(WorldTextsTest, Where) {
  struct Case {
    std::string edition, launcher, instance, want;
  } cases[] = {
      {"java", "Minecraft", "", ""},
      {"java", "Veltrin", "", ""},
      {"java", "Prism", "Fabric 1.21", "Prism \u00b7 Fabric 1.21"},
      {"java", "CurseForge", "", "CurseForge"},
      {"bedrock", "Minecraft", "", "Bedrock"},
      {"education", "", "", "Minecraft Education"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(where("/w", "W", c.edition, c.launcher, c.instance), c.want)
        << c.edition << " " << c.launcher;
}

TEST(WorldTextsTest, BackupWorld) {
  SummerTime zone;
  const base::Time now = At(2026, 6, 10, 15, 0);
  auto state = [](std::string edition, std::string launcher, int copies, std::string waiting,
                  std::string problem) {
    return keeper::State{
        .World = {.Path = "/w/saves/A", .Name = "A", .Edition = edition, .Launcher = launcher},
        .Copies = copies,
        .LastCopy = At(2026, 6, 10, 13, 30),
        .Playing = false,
        .Waiting = waiting,
        .Problem = problem};
  };
  const std::string id = finder::World{.Path = "/w/saves/A"}.ID();
  struct Case {
    const char* name;
    keeper::State s;
    std::string busy, status;
    bool problem;
    std::string home;
  } cases[] = {
      {"a problem first", state("java", "Minecraft", 0, "game open", "Disk full"), id, "Disk full",
       true, ""},
      {"being copied", state("java", "Minecraft", 2, "", ""), id, "Backing up\u2026", false, ""},
      {"another is copied", state("java", "Minecraft", 2, "", ""), "other",
       "Backed up today at 1:30 pm", false, ""},
      {"Bedrock open, no copy", state("bedrock", "Minecraft", 0, "game open", ""), "",
       "Gets backed up when Minecraft closes", false, ""},
      {"no copy", state("java", "Minecraft", 0, "playing", ""), "", "Not backed up yet", false, ""},
      {"a Prism world has its home", state("java", "Prism", 1, "", ""), "",
       "Backed up today at 1:30 pm", false, "/w/saves/A"},
      {"a Bedrock world has none", state("bedrock", "Prism", 1, "", ""), "",
       "Backed up today at 1:30 pm", false, ""},
  };
  for (const Case& c : cases) {
    BackupWorld row = backupWorld(c.busy, now, c.s);
    EXPECT_EQ(row.ID, id) << c.name;
    EXPECT_EQ(row.Status, c.status) << c.name;
    EXPECT_EQ(row.Problem, c.problem) << c.name;
    EXPECT_EQ(row.Home, c.home) << c.name;
    EXPECT_EQ(row.Launcher, c.home.empty() ? "" : "Prism") << c.name;
    EXPECT_EQ(row.Path, "/w/saves/A") << c.name;
    EXPECT_EQ(row.Copies, c.s.Copies) << c.name;
    EXPECT_EQ(row.LastPlayed, c.s.LastCopy) << c.name;
  }
}

// One row in a line: kind of id, name, status, flags.
std::string Line(const BackupWorld& r) {
  std::string id = r.ID.starts_with("shared:") ? "shared:" + r.ID.substr(7) : r.ID;
  if (id.size() == 24) id = "finder";
  return id + "|" + r.Name + "|" + r.Status + "|" + (r.Playable ? "play" : "-") +
         (r.Main ? "|main" : "") + (r.Host.empty() ? "" : "|host " + r.Host) +
         (r.Mine ? "|mine" : "") + (r.NotOnDeck ? "|deck" : "");
}

TEST_F(WorldsTest, RowsInOrder) {
  const base::Time t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Minutes apart, so the texts never cross a day.
  auto hours = [&](int h) { return t0 - std::chrono::minutes(5 * h); };
  auto ms = [](base::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  const std::string kFar = "own-" + std::string(24, 'f');
  const std::string kAlpha = "own-" + std::string(24, 'a');
  const std::string kMain = "own-" + std::string(24, 'b');

  // The game folder: reported, reported but left out of the decorated list,
  // a borrowed world, and one the keeper has not found yet.
  std::string alpha = home.JavaWorld(Saves(), "Alpha", "Alpha");
  std::string beta = home.JavaWorld(Saves(), "Beta", "Beta");
  std::string hidden = home.JavaWorld(Saves(), "Hidden", "Hidden");
  std::string cave = home.JavaWorld(Saves(), "Cave", "Cave");
  home.JavaWorld(Saves(), "Vault", "Vault");
  home.JavaWorld(Saves(), "Fresh", "Fresh");
  // A Prism instance with a world at home; the homes of two borrowed ones.
  std::string inst = home.MmcInstance("prism/instances/Pack", "Pack");
  std::string tower = home.JavaWorld(inst + "/saves", "Tower", "Tower");
  std::string caveHome = inst + "/saves/Cave";
  std::string vaultHome = inst + "/saves/Vault";
  std::string sea = home.BedrockWorld("bedrock/worlds", "bw1", "Sea");
  // Worlds that live on as copies only: one gone, one still there, one
  // fetchable from the store, one borrowed, one with an unreadable record.
  std::string lost = home.JavaWorld("old/saves", "Lost", "Lost");
  std::string kept = home.JavaWorld("old/saves", "Kept", "Kept");
  std::string gone = home.JavaWorld(Saves(), "Gone", "Gone");
  std::string broken = home.JavaWorld("old/saves", "Broken", "Broken");
  home.JavaWorld(inst + "/saves", "Vault", "Vault");
  Copies(lost, "Lost", 3, "java", "Minecraft", "", ms(hours(8)));
  Copies(kept, "Kept", 1);
  Copies(gone, "Gone", 1);
  Copies(vaultHome, "Vault", 2, "java", "Prism", "Pack");
  Copies(broken, "Broken", 1);
  for (const std::string& p : {lost, gone, vaultHome, broken}) ASSERT_TRUE(base::RemoveAll(p).ok());
  auto records = base::ReadDir(agent::CopiesDir(hub->Data) + "/worlds/" + ID(broken));
  ASSERT_TRUE(records.has_value());
  for (const auto& f : *records)
    if (f.name != "world.json")
      home.Put(agent::CopiesDir(hub->Data) + "/worlds/" + ID(broken) + "/" + f.name, "{");

  Status({
      State(alpha, "Alpha", "java", "Veltrin", "", 2, hours(1)),
      State(beta, "Beta", "java", "Veltrin", "", 0),
      State(hidden, "Hidden", "java", "Veltrin", "", 1, hours(2)),
      State(cave, "Cave", "java", "Veltrin", "", 1, hours(7)),
      State(caveHome, "Cave", "java", "Prism", "Pack", 1, hours(9)),  // stale: it is out
      State(tower, "Tower", "java", "Prism", "Pack", 1, hours(6)),
      State(sea, "Sea", "bedrock", "Minecraft", "", 0, {}, "game open"),
  });
  ASSERT_TRUE(side->saveBorrowed({{"Cave", caveHome}, {"Vault", vaultHome}}).ok());
  side->changeOwnWorlds([&](OwnWorlds& w) {
    w.Worlds["Alpha"] = {.ID = kAlpha, .Account = "Alex"};
    w.Worlds["Gone"] = {.ID = kFar, .Account = "Alex"};
  });
  storage::Conn conn;
  conn.Server = "https://b.example";
  conn.Key = "k";
  ASSERT_TRUE(storage::Save(hub->Data, conn).ok());
  worldsync::WorldInfo mainInfo;
  mainInfo.ID = kMain;
  mainInfo.Name = "Home";
  mainInfo.Mine = true;
  mainInfo.PlayedAt = ms(hours(5));
  MainWorld main;
  main.Name = "Home";
  main.ID = kMain;
  main.Folder = "HomeWorld";
  auto remote = [](std::string id, std::string name) {
    BackupWorld r;
    r.ID = std::move(id);
    r.Name = std::move(name);
    r.Status = "From another computer";
    r.Copies = 1;
    r.Remote = true;
    return r;
  };
  {
    std::lock_guard lock(hub->mu);
    hub->set.Main = main;
    hub->storeWorlds = std::vector<worldsync::WorldInfo>{mainInfo};
    hub->snap.Worlds = {
        {.Folder = "Alpha",
         .Name = "Alpha",
         .ID = kAlpha,
         .Shared = true,
         .Mine = true,
         .Host = "Sam"},
        {.Folder = "Beta", .Name = "Beta", .LastPlayed = hours(2), .Mine = true},
        {.Folder = "Cave", .Name = "Cave", .Mine = true},
        {.Folder = "Fresh", .Name = "Fresh", .LastPlayed = hours(3), .Mine = true},
        {.Name = "Far", .LastPlayed = hours(4), .ID = kFar, .Mine = true},
    };
    hub->localWorlds = {{.Folder = "Alpha"},
                        {.Folder = "Beta"},
                        {.Folder = "Hidden"},
                        {.Folder = "Cave"},
                        {.Folder = "Fresh"}};
    hub->elsewhere = {remote("own-" + ID(alpha), "Alpha"),
                      remote("own-" + std::string(24, 'e'), "Remote")};
  }

  std::vector<BackupWorld> rows = Rows();
  std::vector<std::string> lines;
  for (const BackupWorld& r : rows) lines.push_back(Line(r));
  EXPECT_THAT(lines, ElementsAre("finder|Alpha|Backed up 5 minutes ago|play|host Sam|mine",
                                 "finder|Beta|Not backed up yet|play|mine",
                                 "finder|Fresh|Not backed up yet|play|mine",
                                 "shared:" + kFar + "|Far||play|mine",
                                 "main|Home|Not on this computer yet|play|main|mine",
                                 "finder|Tower|Backed up 30 minutes ago|play|mine",
                                 "finder|Cave|Backed up 35 minutes ago|play|mine",
                                 "finder|Lost|Not on this computer any more|-",
                                 "finder|Sea|Gets backed up when Minecraft closes|-",
                                 "own-" + std::string(24, 'e') + "|Remote|From another computer|-"))
      << ::testing::PrintToString(lines);
  if (rows.size() != 10) return;
  EXPECT_EQ(rows[0].StoreID, kAlpha);
  EXPECT_TRUE(rows[0].Shared);
  EXPECT_EQ(rows[0].Folder, "Alpha");
  EXPECT_EQ(rows[2].ID, ID(Saves("Fresh")));
  EXPECT_EQ(rows[2].Path, Saves("Fresh"));
  EXPECT_EQ(rows[4].Folder, "HomeWorld");
  EXPECT_EQ(rows[4].StoreID, kMain);
  EXPECT_EQ(rows[4].LastPlayed, hours(5));
  EXPECT_EQ(rows[5].Home, tower);
  EXPECT_EQ(rows[5].Where, "Prism \u00b7 Pack");
  EXPECT_EQ(rows[5].Folder, "");
  EXPECT_EQ(rows[7].ID, ID(lost));
  EXPECT_EQ(rows[7].Copies, 3);
  EXPECT_EQ(rows[7].LastPlayed, hours(8));
  EXPECT_EQ(rows[8].Where, "Bedrock");
  EXPECT_TRUE(hub->Snapshot().Connected);
}

TEST_F(WorldsTest, BadFilesAddNothing) {
  std::string a = home.JavaWorld(Saves(), "A", "A");
  home.Put(hub->Data + "/copies/status.json", "{\"worlds\": [");
  home.Put(hub->Data + "/" + std::string(base::datafiles::kBorrowed), "[1, 2]");
  home.Put(hub->Data + "/" + std::string(base::datafiles::kOwnWorlds), "nope");
  home.Put(hub->Data + "/" + std::string(base::datafiles::kStorage), "\x01\x02");
  home.Put(agent::CopiesDir(hub->Data) + "/worlds/" + ID(a) + "/world.json", "{");
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(hub->Snapshot().Connected);

  // No status file at all: the decorated rows alone.
  ASSERT_TRUE(base::RemoveAll(hub->Data + "/copies").ok());
  {
    std::lock_guard lock(hub->mu);
    hub->snap.Worlds = {{.Folder = "A", .Name = "A"}};
  }
  std::vector<BackupWorld> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "Not backed up yet");
  EXPECT_EQ(rows[0].ID, ID(a));
}

TEST_F(WorldsTest, WatchRefreshesWhileTheListShows) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  std::string a = home.JavaWorld(Saves(), "A", "A");
  Status({State(a, "A")});
  base::Task watch([&] { side->watchBackups(ctx); });
  auto tick = [&] {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(3s);
  };
  auto rows = [&] { return hub->Snapshot().Backups.size(); };

  // Another screen: nothing is read.
  hub->update([](Snapshot& s) { s.Screen = ScreenSignIn; });
  tick();
  tick();
  EXPECT_EQ(rows(), 0u);
  hub->update([](Snapshot& s) { s.Screen = ScreenWorlds; });
  tick();
  ASSERT_TRUE(clock.WaitForTimers(1));  // the refresh of that tick is done
  EXPECT_EQ(rows(), 1u);
  std::string b = home.JavaWorld(Saves(), "B", "B");
  Status({State(a, "A"), State(b, "B")});
  hub->update([](Snapshot& s) { s.Screen = ScreenWorldPage; });
  tick();
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(rows(), 2u);
  ctx.Cancel();
}

// The copy of `path` brought back: what lands where, named how, and what
// the player is told.
TEST_F(WorldsTest, BringBackTable) {
  enum Inst { kNone, kReadable, kGone };
  struct Case {
    const char* name;
    bool java;
    Inst inst;
    bool there;
    bool pack;
    std::string target;  // relative to the test folder
    std::string level;   // the restored world's name; empty: not renamed
    bool stripped;
    std::string notice;
  } cases[] = {
      {"Java, there", true, kNone, true, false, "w/saves/Isle (Jun 3)", "Isle (Jun 3)", false,
       "Isle (Jun 3) is in Minecraft's world list now, next to Isle."},
      {"Java, gone", true, kNone, false, false, "w/saves/Isle", "", false,
       "Isle is back in Minecraft's world list."},
      {"Java Prism, there", true, kReadable, true, true,
       "prism/instances/P/.minecraft/saves/"
       "Isle (Jun 3)",
       "Isle (Jun 3)", true, "Isle (Jun 3) is in Prism now, next to Isle."},
      {"Java Prism, gone", true, kReadable, false, true, "prism/instances/P/.minecraft/saves/Isle",
       "", true, "Isle is back in Prism."},
      {"Java Prism, instance gone", true, kGone, false, true, "game/saves/Isle", "Isle", false,
       "Isle is back in your worlds."},
      {"Java Prism, instance gone, no mods", true, kGone, false, false, "game/saves/Isle", "Isle",
       false, "Isle is back in your worlds, without its mods."},
      {"Bedrock, there", false, kNone, true, false, "w/saves/Isle-Jun3", "Isle (Jun 3)", false,
       "Isle (Jun 3) is in Minecraft's world list now, next to Isle."},
      {"Bedrock, gone", false, kNone, false, false, "w/saves/Isle", "", false,
       "Isle is back in Minecraft's world list."},
      {"Bedrock Prism, there", false, kReadable, true, true,
       "prism/instances/P/.minecraft/saves/Isle-Jun3", "Isle (Jun 3)", true,
       "Isle (Jun 3) is in Prism now, next to Isle."},
      {"Bedrock Prism, instance gone", false, kGone, false, false, "game/saves/Isle", "Isle", false,
       "Isle is back in your worlds, without its mods."},
  };
  SummerTime zone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(dir.Join("w")).ok());
    ASSERT_TRUE(base::RemoveAll(dir.Join("prism")).ok());
    ASSERT_TRUE(base::RemoveAll(dir.Join("data/copies")).ok());
    ASSERT_TRUE(base::RemoveAll(Saves()).ok());
    std::string saves = dir.Join("w/saves");
    std::string launcher = "Minecraft";
    if (c.inst != kNone) {
      saves = home.MmcInstance("prism/instances/P", "P") + "/saves";
      launcher = "Prism";
    }
    std::string path =
        c.java ? home.JavaWorld(saves, "Isle", "Isle") : home.BedrockWorld(saves, "Isle", "Isle");
    std::vector<std::pair<std::string, std::string>> extra;
    if (c.pack) extra = {{"veltrin-pack.json", "{}"}, {"veltrin-pack/mods/a.jar", "jar"}};
    base::Time taken = At(2026, 6, 3, 10, 0);
    testkit::FakeClock clock(taken);
    {
      copies::Store store(agent::CopiesDir(hub->Data), clock);
      for (const auto& [rel, data] : extra) home.Put(base::JoinPath(path, rel), data);
      copies::Info info;
      info.Name = "Isle";
      info.Path = path;
      info.Edition = c.java ? "java" : "bedrock";
      info.Launcher = launcher;
      info.Instance = c.inst != kNone ? "P" : "";
      ASSERT_TRUE(store.Take(base::Context::Background(), ID(path), info, false).has_value());
    }
    if (!c.there) {
      ASSERT_TRUE(base::RemoveAll(path).ok());
    }
    if (c.inst == kGone) {
      ASSERT_TRUE(base::RemoveAll(dir.Join("prism")).ok());
    }

    side->bringBack(base::Context::Background(), ID(path), taken);
    const std::string target = dir.Join(c.target);
    ASSERT_TRUE(base::Exists(base::JoinPath(target, "level.dat"))) << target;
    EXPECT_EQ(base::Exists(base::JoinPath(target, "veltrin-pack.json")), c.pack && !c.stripped);
    EXPECT_EQ(base::Exists(base::JoinPath(target, "veltrin-pack")), c.pack && !c.stripped);
    if (c.java) {
      auto dat = nbt::ReadFile(base::JoinPath(target, "level.dat"));
      ASSERT_TRUE(dat.has_value());
      EXPECT_EQ(dat->root.GetCompound("Data").String("LevelName"),
                c.level.empty() ? "Isle" : c.level);
    } else {
      EXPECT_EQ(base::ReadStateFile(base::JoinPath(target, "levelname.txt")),
                c.level.empty() ? "Isle\n" : c.level);
    }
    const Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Notice, c.notice);
    EXPECT_EQ(s.Screen, ScreenWorlds);
    hub->update([](Snapshot& snap) { snap.Screen = ScreenNone; });
  }
  EXPECT_EQ(reports->Named("copy_restored").size(), std::size(cases));
  EXPECT_EQ(reports->Named("copy_restored").back().fields.value("edition", ""), "bedrock");
  EXPECT_TRUE(Logged("brought back "));
}

TEST_F(WorldsTest, BringBackTwiceADay) {
  SummerTime zone;
  std::string path = home.JavaWorld("w/saves", "Isle", "Isle");
  std::vector<int64_t> taken = Copies(path, "Isle", 2);
  const base::Time first = base::Time(std::chrono::milliseconds(taken[1]));
  const base::Time second = base::Time(std::chrono::milliseconds(taken[0]));
  side->bringBack(base::Context::Background(), ID(path), first);
  side->bringBack(base::Context::Background(), ID(path), second);
  std::vector<std::string> names;
  auto listed = base::ReadDir(dir.Join("w/saves"));
  ASSERT_TRUE(listed.has_value());
  for (const auto& f : *listed) names.push_back(f.name);
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "Isle");
  EXPECT_TRUE(names[1].starts_with("Isle (")) << names[1];
  EXPECT_EQ(names[2], names[1] + " 2");
  auto dat = nbt::ReadFile(dir.Join("w/saves/" + names[2] + "/level.dat"));
  ASSERT_TRUE(dat.has_value());
  EXPECT_EQ(dat->root.GetCompound("Data").String("LevelName"), names[1]);  // the dated name
}

// A world's name picks the folder only through safeFolder: the copy lands
// in "saves" whatever the name holds.
TEST_F(WorldsTest, BringBackOddNames) {
  struct Case {
    std::string name, folder;
  } cases[] = {
      {"..", "World"},
      {"../../outside", "-..-outside"},
      {"a\x01"
       "b/c",
       "a-b-c"},
      {std::string(300, 'x'), std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(base::RemoveAll(Saves()).ok());
    ASSERT_TRUE(base::RemoveAll(dir.Join("data/copies")).ok());
    std::string saves = home.MmcInstance("prism/instances/P", "P") + "/saves";
    std::string path = home.JavaWorld(saves, "w", "w");
    std::vector<int64_t> taken = Copies(path, c.name, 1, "java", "Prism", "P");
    ASSERT_TRUE(base::RemoveAll(dir.Join("prism")).ok());
    side->bringBack(base::Context::Background(), ID(path),
                    base::Time(std::chrono::milliseconds(taken[0])));
    auto listed = base::ReadDir(Saves());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, c.folder);
    auto dat = nbt::ReadFile(Saves(c.folder) + "/level.dat");
    ASSERT_TRUE(dat.has_value());
    EXPECT_EQ(dat->root.GetCompound("Data").String("LevelName"), c.name);
  }
  EXPECT_FALSE(base::Exists(dir.Join("outside")));
  EXPECT_FALSE(base::Exists(dir.Join("game/outside")));
}

TEST_F(WorldsTest, BringBackFailsWithANotice) {
  std::string path = home.JavaWorld("w/saves", "Isle", "Isle");
  std::vector<int64_t> taken = Copies(path, "Isle", 1);
  hub->update([](Snapshot& s) { s.Screen = ScreenWorldPage; });
  // No such copy.
  side->bringBack(base::Context::Background(), ID(path),
                  base::Time(std::chrono::milliseconds(taken[0] + 1)));
  EXPECT_EQ(hub->Snapshot().Notice,
            "Couldn't bring that copy back. Check there's space on this computer, then try again.");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorldPage);
  EXPECT_TRUE(Logged("bring back " + path));
  // A world the store does not know: nothing at all.
  hub->DismissNotice();
  side->BringBack(std::string(24, '0'), base::Time{});
  // An id that is no finder id never reaches the store's folders.
  home.Put(hub->Data + "/w/world.json", "{\"name\": \"W\", \"path\": \"/tmp/w\"}");
  side->bringBack(base::Context::Background(), "../w", base::Time{});
  EXPECT_FALSE(hub->Snapshot().Restoring);
  EXPECT_EQ(hub->Snapshot().Notice, "");
}

// Lists answered while everything that feeds them changes.
TEST_F(WorldsTest, Stress) {
  std::string a = home.JavaWorld(Saves(), "A", "A");
  std::string gone = home.JavaWorld("old/saves", "Gone", "Gone");
  Copies(gone, "Gone", 1);
  ASSERT_TRUE(base::RemoveAll(gone).ok());
  Status({State(a, "A", "java", "Veltrin", "", 1, std::chrono::system_clock::now() + 1h)});
  {
    std::lock_guard lock(hub->mu);
    hub->localWorlds = {{.Folder = "A", .Name = "A"}};
  }
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) side->refreshBackups();
  });
  threads.emplace_back([&] {
    while (!stop) side->redecorate();
  });
  threads.emplace_back([&] {
    while (!stop) EXPECT_LE(hub->Snapshot().Backups.size(), 2u);
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; i++) hub->Notify("n" + std::to_string(i));
  });
  std::this_thread::sleep_for(500ms);
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<BackupWorld> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Name, "A");
  EXPECT_EQ(rows[1].Status, "Not on this computer any more");
}

}  // namespace
}  // namespace app
