#include "keeper/keeper.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/file.h"
#include "copies/copies.h"
#include "testing/fake_clock.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"

namespace keeper {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Holds the game's lock on a world as the game does, through an
// open-file-description lock, which the probe sees also from this process.
class GameLock {
 public:
  explicit GameLock(const std::string& world) {
    fd_ = ::open((world + "/session.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &l), 0);
  }
  ~GameLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Runs fn on a thread of its own that cannot pass over file permissions, as
// the agent of an ordinary user runs; capabilities belong to one thread, so
// the rest of the test keeps them. False when they cannot be dropped.
bool RunWithoutFileRights(const std::function<void()>& fn) {
  bool ran = false;
  std::thread t([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2] = {};
      if (::syscall(SYS_capget, &head, caps) != 0) return;
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        caps[cap / 32].effective &= ~(1u << (cap % 32));
      if (::syscall(SYS_capset, &head, caps) != 0) return;
    }
    ran = true;
    fn();
  });
  t.join();
  return ran;
}

std::string IdOf(const std::string& path) {
  finder::World w;
  w.Path = path;
  return w.ID();
}

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_.Store = &store_;
    keeper_.Places.OS = "darwin";
    keeper_.Places.Home = home_.home();
    keeper_.Processes = [this] { return processes_; };
    keeper_.Changed = [this] { ++changed_; };
    keeper_.Log =
        base::Logger::CaptureForTesting([this](const std::string& line) { logs_.push_back(line); });
  }

  base::Time Now() { return clock_.Now(); }

  // A Java world of the official launcher whose files all changed `age` ago.
  std::string World(const std::string& name, base::Duration age) {
    std::string path = home_.JavaWorld(saves_, name, name);
    home_.Put(path + "/region/r.0.0.mca", "region of " + name);
    SetAge(path, age);
    return path;
  }

  void SetAge(const std::string& world, base::Duration age) {
    IGNORE_ERROR(base::Walk(world, [&](const std::string& rel, const base::FileInfo& info) {
      if (!info.is_dir()) SetFileAge(world + "/" + rel, age);
      return base::WalkStep::kContinue;
    }));
  }

  void SetFileAge(const std::string& path, base::Duration age) {
    ASSERT_TRUE(base::SetMtime(path, base::UnixMillis(Now() - age)).ok());
  }

  void Write(const std::string& path, const std::string& data, base::Duration age) {
    home_.Put(path, data);
    SetFileAge(path, age);
  }

  State StateOf(const std::string& name) {
    for (const State& s : keeper_.States()) {
      if (s.World.Name == name) return s;
    }
    ADD_FAILURE() << "no state for " << name;
    return {};
  }

  size_t Records(const std::string& world) { return store_.RecordTimes(IdOf(world)).size(); }
  std::optional<copies::Copy> Newest(const std::string& world) {
    return store_.Newest(IdOf(world));
  }

  // A record like the world's record `from`, taken at another time.
  void Fabricate(const std::string& world, int64_t from, int64_t taken) {
    const std::string dir = store_.Dir() + "/worlds/" + IdOf(world) + "/";
    std::string text = *base::ReadFile(dir + std::to_string(from) + ".json");
    const std::string key = "\"taken\":" + std::to_string(from);
    ASSERT_EQ(text.find(key), 1u);
    text.replace(1, key.size(), "\"taken\":" + std::to_string(taken));
    ASSERT_TRUE(base::WriteFileAtomic(dir + std::to_string(taken) + ".json", text).ok());
  }

  testkit::TempDir tmp_;
  testkit::FakeHome home_{tmp_.Join("home")};
  const std::string saves_ = "Library/Application Support/minecraft/saves";
  testkit::FakeClock clock_;
  base::Context ctx_ = base::Context::Background().WithClock(clock_);
  copies::Store store_{tmp_.Join("copies"), clock_};
  Keeper keeper_;
  std::vector<std::string> processes_;
  std::atomic<int> changed_ = 0;
  std::vector<std::string> logs_;
};

TEST_F(KeeperTest, CopiesAChangedWorldOnceItIsQuiet) {
  std::string island = World("Island", 3s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(island), 0u);  // changed 3 s ago: not yet
  State s = StateOf("Island");
  EXPECT_EQ(s.Copies, 0);
  EXPECT_EQ(s.LastCopy, base::Time{});
  EXPECT_EQ(s.World.Path, island);
  EXPECT_EQ(s.World.Launcher, "Minecraft");

  clock_.Advance(60s);
  int before = changed_;
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(island), 1u);
  s = StateOf("Island");
  EXPECT_EQ(s.Copies, 1);
  EXPECT_EQ(s.LastCopy, base::FromUnixMillis(base::UnixMillis(Now())));
  EXPECT_FALSE(s.Playing);
  EXPECT_EQ(s.Waiting, "");
  EXPECT_EQ(keeper_.Busy(), "");
  EXPECT_GE(changed_ - before, 3);  // the new states, busy, the outcome
  EXPECT_THAT(logs_, ::testing::Contains("copied Island (2 files)"));
  EXPECT_FALSE(Newest(island)->WhilePlaying);

  // Nothing changed: no copy, no call of Changed for the world.
  clock_.Advance(60s);
  before = changed_;
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(island), 1u);
  EXPECT_EQ(changed_ - before, 1);  // the new states at the start of the pass
}

TEST_F(KeeperTest, FoundWorldsAreLoggedWhenTheListChanges) {
  keeper_.Pass(ctx_);
  EXPECT_TRUE(logs_.empty());  // an empty list is never logged
  std::string island = World("Island", 1h);
  keeper_.Pass(ctx_);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  auto found = std::count_if(logs_.begin(), logs_.end(),
                             [](const std::string& l) { return l.starts_with("found "); });
  EXPECT_EQ(found, 1);
  EXPECT_THAT(logs_,
              ::testing::Contains("found 1 worlds:\\n  Minecraft | java | Island | " + island));

  // Gone again: an empty list is still not logged.
  ASSERT_TRUE(base::RemoveAll(island).ok());
  keeper_.Pass(ctx_);
  EXPECT_THAT(logs_, ::testing::Not(::testing::Contains(::testing::StartsWith("found 0 worlds"))));
}

TEST_F(KeeperTest, AChangeDatedAheadCountsFromWhenItWasSeen) {
  // A file from the future, or a clock set back a day.
  std::string closed = World("Closed", 1h);
  Write(closed + "/level.dat", "from tomorrow", -24h);
  std::string open = World("Open", 1h);
  Write(open + "/level.dat", "from tomorrow", -24h);
  GameLock game(open);

  keeper_.Pass(ctx_);  // just seen: not quiet yet
  EXPECT_EQ(Records(closed), 0u);
  EXPECT_EQ(Records(open), 0u);
  EXPECT_EQ(StateOf("Open").Waiting, "playing");

  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(closed), 1u);  // quiet for 5 s since it was first seen
  EXPECT_EQ(Records(open), 0u);

  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(open), 1u);  // quiet for 90 s since it was first seen
  EXPECT_TRUE(Newest(open)->WhilePlaying);

  // Copied: up to date although the change still lies ahead.
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(closed), 1u);
  EXPECT_EQ(StateOf("Closed").Waiting, "");

  // A newer change from the future counts from when it is seen in turn.
  Write(closed + "/level.dat", "from the day after", -48h);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(closed), 1u);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(closed), 2u);
}

TEST_F(KeeperTest, WorldsTheGameHasOpen) {
  struct Case {
    const char* name;
    base::Duration changed;  // before now
    base::Duration copied;   // before now; zero: never
    bool copy;               // a copy is taken now
  };
  const Case cases[] = {
      {"changed 30 s ago", 30s, 0s, false},
      {"quiet, never copied", 2min, 0s, true},
      {"quiet, copied 10 min ago", 2min, 10min, false},
      {"quiet, copied 25 min ago", 2min, 25min, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string world = World(c.name, c.copied + 3min);
    if (c.copied > 0s) {
      testkit::FakeClock then(Now() - c.copied);
      copies::Store earlier(store_.Dir(), then);
      copies::Info info;
      info.Path = world;
      ASSERT_TRUE(earlier.Take(ctx_, IdOf(world), info, false));
    }
    Write(world + "/region/r.0.0.mca", "played", c.changed);
    GameLock game(world);

    keeper_.Pass(ctx_);
    State s = StateOf(c.name);
    EXPECT_TRUE(s.Playing);
    EXPECT_EQ(s.Waiting, c.copy ? "" : "playing");
    EXPECT_EQ(Records(world), (c.copied > 0s ? 1u : 0u) + (c.copy ? 1u : 0u));
    if (c.copy) {
      EXPECT_TRUE(Newest(world)->WhilePlaying);
      EXPECT_EQ(s.LastCopy, Now());
    }
    ASSERT_TRUE(base::RemoveAll(world).ok());
  }
}

TEST_F(KeeperTest, TheGameWritingDuringACopyThrowsItAway) {
  std::string world = World("Island", 2min);
  GameLock game(world);
  // The extra file is a fifo: the copy waits in it while the game writes.
  const std::string fifo = tmp_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::thread game_writes([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    Write(world + "/level.dat", "saved again", 0s);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  });
  std::string busy_during;
  keeper_.Extra = [&](const base::Context&, const std::string& folder) {
    EXPECT_EQ(folder, world);
    busy_during = keeper_.Busy();
    return std::map<std::string, std::string>{{"m-extra", fifo}};
  };
  keeper_.Pass(ctx_);
  game_writes.join();
  State s = StateOf("Island");
  EXPECT_EQ(s.Waiting, "playing");
  EXPECT_TRUE(s.Playing);
  EXPECT_EQ(s.Problem, "");
  EXPECT_EQ(Records(world), 0u);
  EXPECT_EQ(busy_during, IdOf(world));
  EXPECT_EQ(keeper_.Busy(), "");
}

TEST_F(KeeperTest, BedrockFormatWorldWhileItsGameRuns) {
  std::string school =
      home_.BedrockWorld("Library/Application Support/minecraftpe/games/com.mojang/minecraftWorlds",
                         "AbCd=", "School");
  SetAge(school, 5h);
  processes_ = {"launchd", "minecraftpe"};
  keeper_.Pass(ctx_);
  State s = StateOf("School");
  EXPECT_EQ(s.World.Edition, "education");
  EXPECT_EQ(s.Waiting, "game open");
  EXPECT_TRUE(s.Playing);
  EXPECT_EQ(Records(school), 0u);

  processes_.clear();
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(school), 1u);
  EXPECT_FALSE(StateOf("School").Playing);

  // Up to date: the running game makes no difference.
  processes_ = {"minecraftpe"};
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  s = StateOf("School");
  EXPECT_EQ(s.Waiting, "");
  EXPECT_FALSE(s.Playing);
}

TEST(BedrockGameRunsTest, NamesAsTheSystemReportsThem) {
  EXPECT_TRUE(BedrockGameRuns({"minecraftpe"}));
  EXPECT_TRUE(BedrockGameRuns({"mcpelauncher-client"}));
  EXPECT_TRUE(BedrockGameRuns({"mcpelauncher-cl"}));  // cut by the kernel
  EXPECT_TRUE(BedrockGameRuns({"minecraft.educa"}));  // minecraft.education, cut
  EXPECT_TRUE(BedrockGameRuns({"minecraftwindow"}));  // minecraftwindowsbeta, cut
  EXPECT_FALSE(BedrockGameRuns({"minecraft"}));
  EXPECT_FALSE(BedrockGameRuns({"minecraftpe-helper"}));
  EXPECT_FALSE(BedrockGameRuns({"minecraft.edu"}));  // short, but not cut at 15
  EXPECT_FALSE(BedrockGameRuns({}));
}

TEST_F(KeeperTest, WhatCountsAsAChange) {
  std::string world = World("Island", 1h);
  Write(world + "/data/session.lock", "inner lock", 1h);
  keeper_.Pass(ctx_);
  ASSERT_EQ(Records(world), 1u);

  struct Step {
    const char* name;
    std::function<void()> change;
    bool copied;
  };
  const Step steps[] = {
      {"lock files at any depth",
       [&] {
         Write(world + "/session.lock", "open", 1min);
         Write(world + "/data/session.lock", "open", 1min);
       },
       false},
      {"Distant Horizons' files",
       [&] { Write(world + "/data/DistantHorizons.sqlite-wal", "lod", 1min); }, false},
      {"working files of a restore or a fetch",
       [&] {
         Write(world + "/region/.gravelin-part-k3j", "half fetched", 1min);
         Write(world + "/.veltrin-part-x", "ours", 1min);
       },
       false},
      {"a new file", [&] { Write(world + "/data/map_1.dat", "map", 1min); }, true},
      {"a deleted file", [&] { ASSERT_EQ(::unlink((world + "/data/map_1.dat").c_str()), 0); },
       true},
      {"an older time on a file", [&] { Write(world + "/region/r.0.0.mca", "older version", 3h); },
       true},
      {"an older time, the same bytes",
       [&] { SetFileAge(world + "/level.dat", 5h); },  // read again, but no new record
       false},
  };
  size_t records = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    clock_.Advance(60s);
    keeper_.Pass(ctx_);
    if (step.copied) ++records;
    EXPECT_EQ(Records(world), records);
    EXPECT_EQ(StateOf("Island").Copies, static_cast<int>(records));
  }
}

TEST_F(KeeperTest, ProblemsStayUntilACopySucceeds) {
  std::string world = World("Island", 1h);
  keeper_.Pass(ctx_);
  ASSERT_EQ(Records(world), 1u);

  // A change, then a copy that fails.
  const std::string original = *base::ReadFile(world + "/level.dat");
  Write(world + "/level.dat", "changed", 1min);
  keeper_.Extra = [&](const base::Context&, const std::string&) {
    return std::map<std::string, std::string>{{"veltrin-pack.json", tmp_.Join("missing.json")}};
  };
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(StateOf("Island").Problem, kProblemOther);
  EXPECT_THAT(logs_, ::testing::Contains(::testing::StartsWith("copy Island (" + world +
                                                               "): veltrin-pack.json: ")));

  // Back as it was copied: up to date, but the problem stays.
  keeper_.Extra = nullptr;
  Write(world + "/level.dat", original, 1h + 60s);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(world), 1u);
  EXPECT_EQ(StateOf("Island").Problem, kProblemOther);

  Write(world + "/level.dat", "changed again", 1min);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(world), 2u);
  EXPECT_EQ(StateOf("Island").Problem, "");
}

TEST_F(KeeperTest, AnUnreadableFileShowsTheAccessProblem) {
  std::string world = World("Island", 1h);
  ASSERT_EQ(::chmod((world + "/level.dat").c_str(), 0), 0);
  if (!RunWithoutFileRights([&] { keeper_.Pass(ctx_); }))
    GTEST_SKIP() << "cannot give up file rights";
  EXPECT_EQ(StateOf("Island").Problem, kProblemAccess);
  EXPECT_EQ(Records(world), 0u);
  EXPECT_THAT(logs_, ::testing::Contains(
                         ::testing::StartsWith("copy Island (" + world + "): level.dat: ")));

  ASSERT_EQ(::chmod((world + "/level.dat").c_str(), 0644), 0);
  clock_.Advance(60s);
  ASSERT_TRUE(RunWithoutFileRights([&] { keeper_.Pass(ctx_); }));
  EXPECT_EQ(Records(world), 1u);
  EXPECT_EQ(StateOf("Island").Problem, "");
}

TEST(ProblemTextTest, Causes) {
  base::Error denied = base::Wrap(base::Error::FromErrno("open /w/level.dat", EACCES), "level.dat");
  base::Error full =
      base::Wrap(base::Error::FromErrno("write /c/files/.part-1", ENOSPC), "region/r.0.0.mca");
  EXPECT_EQ(ProblemText(denied), kProblemAccess);
  EXPECT_EQ(ProblemText(base::Error::FromErrno("open", EPERM)), kProblemAccess);
  EXPECT_EQ(ProblemText(full), kProblemSpace);
  EXPECT_EQ(ProblemText(copies::ErrDamaged), kProblemOther);
  EXPECT_EQ(ProblemText(base::ErrCanceled), kProblemOther);
}

TEST_F(KeeperTest, AWorldNoLongerFoundLosesItsState) {
  std::string world = World("Island", 1h);
  keeper_.Pass(ctx_);
  State before = StateOf("Island");
  keeper_.Places.Home = tmp_.Join("elsewhere");
  keeper_.Pass(ctx_);
  EXPECT_TRUE(keeper_.States().empty());  // no longer found: its state goes
  keeper_.Places.Home = home_.home();
  keeper_.Pass(ctx_);
  EXPECT_EQ(StateOf("Island").Copies, before.Copies);  // back, as a new world from the store
}

TEST_F(KeeperTest, ThinsAtTheFirstPassAndThenEverySixHours) {
  std::string world = World("Island", 200 * 24h);
  testkit::FakeClock then(Now() - 100 * 24h);
  copies::Store earlier(store_.Dir(), then);
  copies::Info info;
  info.Path = world;
  auto first = earlier.Take(ctx_, IdOf(world), info, false);
  ASSERT_TRUE(first);
  const int64_t t0 = first->copy.Taken;
  // Four old copies of one month: the floor keeps three, the month one.
  for (int64_t back : {1, 2, 3}) Fabricate(world, t0, t0 - back);
  // A record of another world that cannot be decoded is logged, and the
  // sweep goes on past it.
  const std::string damaged = store_.Dir() + "/worlds/" + IdOf("/elsewhere") + "/7.json";
  home_.Put(damaged, "{\"taken\":7,\"files\":[");
  keeper_.Pass(ctx_);
  EXPECT_THAT(logs_, ::testing::Contains("dropped 1 old copies"));
  EXPECT_THAT(
      logs_,
      ::testing::Contains(::testing::StartsWith(
          "thin: a copy record that cannot be read, keeping all it names: " + damaged + ": ")));
  EXPECT_THAT(logs_, ::testing::Not(::testing::Contains(::testing::StartsWith("thin: sweep"))));
  EXPECT_EQ(Records(world), 3u);
  EXPECT_EQ(StateOf("Island").Copies, 3);

  // Two of an older month: the older goes, at the next thinning.
  const int64_t month = 31LL * 24 * 3600 * 1000;
  Fabricate(world, t0, t0 - month - 1);
  Fabricate(world, t0, t0 - month - 2);
  clock_.Advance(6h);  // not more than six hours since the last thinning
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(world), 5u);
  clock_.Advance(1s);
  keeper_.Pass(ctx_);
  EXPECT_EQ(Records(world), 4u);
  State s = StateOf("Island");
  EXPECT_EQ(s.Copies, 4);
  EXPECT_EQ(s.LastCopy, base::FromUnixMillis(t0));
}

TEST_F(KeeperTest, StatesOrder) {
  World("Beta", 1h);
  World("alpha", 1h);
  std::string gamma = World("Gamma", 1h);
  std::string open = World("Open", 10s);
  GameLock game(open);
  keeper_.Pass(ctx_);  // one copy time for all but Open
  auto names = [&] {
    std::vector<std::string> out;
    for (const State& s : keeper_.States()) out.push_back(s.World.Name);
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("alpha", "Beta", "Gamma", "Open"));

  Write(gamma + "/level.dat", "changed", 10s);
  clock_.Advance(60s);
  keeper_.Pass(ctx_);
  EXPECT_THAT(names(), ElementsAre("Gamma", "alpha", "Beta", "Open"));
}

TEST_F(KeeperTest, RunPassesEveryMinuteUntilTheContextEnds) {
  std::string world = World("Island", 1h);
  base::Context ctx = ctx_.WithCancel();
  std::atomic<int> passes = 0;
  keeper_.Processes = [&] {
    ++passes;  // asked once a pass
    return std::vector<std::string>{};
  };
  base::Task run([&] { keeper_.Run(ctx); });
  ASSERT_TRUE(clock_.WaitForTimers(1));
  int first = passes;
  EXPECT_GE(first, 1);
  clock_.Advance(59s);
  EXPECT_EQ(passes, first);
  clock_.Advance(1s);
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(passes, first + 1);
  ctx.Cancel();
  run.Join();
}

TEST(JavaOpenTest, SeesTheGamesLock) {
  testkit::TempDir dir;
  EXPECT_FALSE(JavaOpen(dir.path()));  // no session.lock
  dir.Put("session.lock", "");
  EXPECT_FALSE(JavaOpen(dir.path()));
  for (short type : {F_WRLCK, F_RDLCK}) {
    int fd = ::open(dir.Join("session.lock").c_str(), O_RDWR | O_CLOEXEC);
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
    EXPECT_TRUE(JavaOpen(dir.path())) << type;
    ::close(fd);
    EXPECT_FALSE(JavaOpen(dir.path())) << type;
  }
}

}  // namespace
}  // namespace keeper
