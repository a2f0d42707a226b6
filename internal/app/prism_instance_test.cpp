#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/folders.h"
#include "app/prism_instance_internal.h"
#include "app/signin_fixture_test.h"
#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"
#include "proc/proc.h"
#include "testing/fake_clock.h"
#include "testing/fake_java.h"
#include "testing/fake_prism.h"
#include "testing/temp_dir.h"

namespace app {

void PrintTo(const profileNote& n, std::ostream* os) {
  *os << "{" << n.Dir << ", " << n.Game << "}";
}

namespace {

using namespace std::chrono_literals;

base::Time In(base::Duration d) { return std::chrono::system_clock::now() + d; }

// The file matches testdata/<name>; UPDATE_GOLDEN=1 rewrites it instead.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& got) {
  const std::string path = base::JoinPath(APP_TESTDATA, name);
  if (const char* u = std::getenv("UPDATE_GOLDEN"); u && std::string(u) == "1") {
    if (base::Error err = base::WriteFileAtomic(path, got); !err.ok())
      return ::testing::AssertionFailure() << err.text();
    return ::testing::AssertionSuccess();
  }
  auto want = base::ReadFile(path);
  if (!want) return ::testing::AssertionFailure() << want.error().text();
  if (*want != got)
    return ::testing::AssertionFailure() << name << " differs:\n" << got << "\nwanted:\n" << *want;
  return ::testing::AssertionSuccess();
}

// A fake game (a FakeJavaHome's java) that runs with these JVM options
// until the object goes.
class HeldGame {
 public:
  HeldGame(const testkit::TempDir& dir, const std::vector<std::string>& options) {
    static std::atomic<int> n{0};
    const std::string home = dir.Join("held-jdk");
    EXPECT_TRUE(testkit::FakeJavaHome(home).ok());
    const std::string rel = "held-" + std::to_string(n++);
    dir.Put(rel + "/fakegame.json", R"({"hold": true})");
    std::vector<std::string> argv = {home + "/bin/java"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"net.minecraft.client.main.Main", "--gameDir", dir.Join(rel)});
    auto started = proc::StartDetached(argv);
    EXPECT_TRUE(started) << started.error().text();
    pid = started.value_or(0);
  }
  ~HeldGame() { Stop(); }
  void Stop() {
    if (pid > 0 && !stopped) ::kill(pid, SIGKILL);
    stopped = true;
  }
  pid_t pid = 0;
  bool stopped = false;
};

// A hub that is never started, over a fake Prism Launcher folder.
class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest() {
    hub.Data = dir.Join("data");
    hub.GameDir = dir.Join("game");
    hub.Log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log.push_back(line);
    });
    roots_ = prismRoots;
    prismRoots = [this] { return std::vector<std::string>{prism.folder()}; };
    prism.SetAccounts({});
    EXPECT_TRUE(base::MakeDirs(hub.Data).ok());
  }
  ~ProfileTest() override { prismRoots = roots_; }

  bool Logged(const std::string& part) {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Notes() { return base::ReadStateFile(dir.Join("data/prism-profiles.json")); }

  // A world folder with a level.dat.
  void World(const std::string& rel) { dir.Put(rel + "/level.dat", "level"); }

  testkit::TempDir dir;
  testkit::FakePrism prism{dir.Join("prism")};
  App hub;
  std::mutex log_mu;
  std::vector<std::string> log;

 private:
  std::function<std::vector<std::string>()> roots_;
};

TEST(PrismPartsTest, QuotingPropsAndMarks) {
  EXPECT_EQ(prismArgs({}), R"("")");
  EXPECT_EQ(prismArgs({"-Xmx2G", "-Da=b"}), R"("-Xmx2G -Da=b")");
  // An option with a blank is wrapped in escaped quotes inside the outer ones.
  EXPECT_EQ(prismArgs({"-Dname=My World", "-Dx=1"}), R"("\"-Dname=My World\" -Dx=1")");
  EXPECT_EQ(prismArgs({R"(-Dq=say "hi")"}), R"("\"-Dq=say \\\"hi\\\"\"")");
  EXPECT_EQ(prismArgs({R"(-Dp=C:\mc)"}), R"("-Dp=C:\\mc")");
  EXPECT_EQ(prismArgs({"-Ds='x'"}), R"("\"-Ds='x'\"")");
  EXPECT_EQ(prismArgs({"-Dt=a\tb"}), "\"\\\"-Dt=a\tb\\\"\"");

  testkit::TempDir dir;
  dir.Put("p.cfg",
          "[General]\n  InstanceDir = spaced \nInstanceDir=  first  \nInstanceDir=second\n"
          "Empty=\nx=a=b\r\n");
  const std::string cfg = dir.Join("p.cfg");
  EXPECT_EQ(readProp(cfg, "InstanceDir"), "first");  // "InstanceDir " is another key
  EXPECT_EQ(readProp(cfg, "x"), "a=b");
  EXPECT_EQ(readProp(cfg, "Empty"), "");
  EXPECT_EQ(readProp(cfg, "Missing"), "");
  EXPECT_EQ(readProp(dir.Join("none.cfg"), "x"), "");

  prismProfile p{"/i/Castle", "Castle"};
  EXPECT_EQ(p.MC(), "/i/Castle/minecraft");
  EXPECT_EQ(p.mark(), "-Dveltrin.profile=" + codec::Sha256Hex("Castle").substr(0, 12));
  EXPECT_EQ(p.mark().size(), 18u + 12u);
}

TEST(PrismPartsTest, TheRecordOfProfiles) {
  EXPECT_EQ(dumpProfiles({}), "[]");
  EXPECT_EQ(dumpProfiles({{"/i/a", 0}, {"/i/b", 42}}),
            R"([{"Dir":"/i/a"},{"Dir":"/i/b","Game":42}])");
  EXPECT_EQ(parseProfiles(R"([{"Dir":"/i/a"},{"Dir":"/i/b","Game":42}])"),
            (std::vector<profileNote>{{"/i/a", 0}, {"/i/b", 42}}));
  // The older form: folder texts.
  EXPECT_EQ(parseProfiles(R"(["/i/a", "/i/b"])"),
            (std::vector<profileNote>{{"/i/a", 0}, {"/i/b", 0}}));
  for (const char* bad : {"", "null", "{}", "[", "7", "{\"Dir\": \"/i/a\"}"})
    EXPECT_TRUE(parseProfiles(bad).empty()) << bad;
  EXPECT_EQ(parseProfiles(R"([1, {"Game": 3}, {"Dir": ""}, "/i/c"])"),
            (std::vector<profileNote>{{"/i/c", 0}}));
}

TEST(PrismPartsTest, ReadingTheLogFromAnOffset) {
  testkit::TempDir dir;
  dir.Put("log", "0123456789");
  const std::string log = dir.Join("log");
  EXPECT_EQ(fileSize(log), 10);
  EXPECT_EQ(fileSize(dir.Join("none")), 0);
  EXPECT_EQ(fileSize(""), 0);
  EXPECT_EQ(readFrom(log, 4), "456789");
  EXPECT_EQ(readFrom(log, 10), "");
  EXPECT_EQ(readFrom(log, 11), "0123456789");  // shorter now: rotated, read whole
  EXPECT_EQ(readFrom("", 0), "");
  EXPECT_EQ(readFrom(dir.Join("none"), 0), "");
  // At most 4 MiB of it.
  dir.Put("big", std::string(5 << 20, 'x'));
  EXPECT_EQ(readFrom(dir.Join("big"), 1).size(), size_t{4} << 20);
}

TEST_F(ProfileTest, AFreshRecordReplacesABadOne) {
  dir.Put("data/prism-profiles.json", "{not json");
  hub.rememberProfile("/i/a");
  EXPECT_EQ(Notes(), R"([{"Dir":"/i/a"}])");
  hub.noteGame("/i/a", 77);
  hub.noteGame("/i/other", 78);
  EXPECT_EQ(Notes(), R"([{"Dir":"/i/a","Game":77}])");
}

// --- makeProfile ---

TEST_F(ProfileTest, NoPrismFolderWritesNothing) {
  IGNORE_ERROR(base::RemoveAll(dir.Join("prism/accounts.json")));
  auto made = hub.makeProfile("Castle", "1.21.1", "fabric", "0.16.9", "", hub.GameDir, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "no Prism here");
  EXPECT_FALSE(base::Exists(dir.Join("data/prism-profiles.json")));
  EXPECT_FALSE(base::Exists(dir.Join("prism/instances")));
}

TEST_F(ProfileTest, WhereInstancesGo) {
  struct Case {
    std::optional<std::string> setting;
    std::string folder;
  } cases[] = {
      {std::nullopt, dir.Join("prism/instances")},
      {"", dir.Join("prism/instances")},
      {"mine", dir.Join("prism/mine")},
      {dir.Join("elsewhere"), dir.Join("elsewhere")},
  };
  for (const Case& c : cases) {
    IGNORE_ERROR(base::RemoveAll(c.folder));
    prism.SetConfig(c.setting);
    EXPECT_EQ(prismInstances(prism.folder()), c.folder);
    auto made = hub.makeProfile("Castle", "1.21.1", "", "", "", hub.GameDir, {});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->Dir, base::JoinPath(c.folder, "Castle"));
    EXPECT_TRUE(base::Exists(base::JoinPath(c.folder, "Castle/instance.cfg")));
  }
}

TEST_F(ProfileTest, AClashingNameGetsAFreeOneAndItsMark) {
  dir.Put("prism/instances/Castle/instance.cfg", "[General]\nname=Castle\n");
  auto made = hub.makeProfile("Castle", "1.21.1", "fabric", "0.16.9", "", hub.GameDir, {"-Da=b"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->ID, "Castle (2)");
  EXPECT_EQ(made->Dir, dir.Join("prism/instances/Castle (2)"));
  EXPECT_EQ(made->mark(), "-Dveltrin.profile=" + codec::Sha256Hex("Castle (2)").substr(0, 12));
  EXPECT_EQ(readProp(made->Dir + "/instance.cfg", "JvmArgs"), "\"" + made->mark() + " -Da=b\"");
  EXPECT_TRUE(isOurProfile(made->Dir));
  EXPECT_FALSE(isOurProfile(dir.Join("prism/instances/Castle")));
  EXPECT_EQ(Notes(), R"([{"Dir":")" + made->Dir + R"("}])");
}

TEST_F(ProfileTest, LoadersKnownAndNot) {
  auto bad = hub.makeProfile("Castle", "1.21.1", "rift", "1", "", hub.GameDir, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Prism doesn't know rift");
  // Only the note is left, which the next drop removes.
  auto entries = base::ReadDir(dir.Join("prism/instances"));
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(Notes(), R"([{"Dir":")" + dir.Join("prism/instances/Castle") + R"("}])");
  hub.dropProfiles();
  EXPECT_EQ(Notes(), "[]");

  auto plain = hub.makeProfile("Plain", "1.21.1", "", "", "", hub.GameDir, {});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(base::ParseJson(*base::ReadFile(plain->Dir + "/mmc-pack.json")).value(),
            base::Json::parse(R"({"components": [{"important": true, "uid": "net.minecraft",
                                  "version": "1.21.1"}], "formatVersion": 1})"));
  for (const auto& [word, uid] : loaderComponents) {
    auto made = hub.makeProfile(word, "1.21.1", word, "", "", hub.GameDir, {});
    ASSERT_TRUE(made) << word;
    auto pack = base::ParseJson(*base::ReadFile(made->Dir + "/mmc-pack.json")).value();
    EXPECT_EQ(pack["components"][1], base::Json({{"uid", uid}, {"version", ""}})) << word;
  }
}

TEST_F(ProfileTest, TheInstanceFilesExactly) {
  const std::vector<std::string> options = {
      "-Ddovrel.port=4711", "-Ddovrel.newworld.name=My World",
      R"(-Dq=say "hi")",    R"(-Dpath=C:\games\mc)",
      "-Dtab=a\tb",         "-Dnl=x\nPreLaunchCommand=touch /tmp/owned",
      "-Ddel=\x7f",
  };
  auto made = hub.makeProfile("  Alex's\r\nCastle", "1.21.1", "neoforge", "21.1.77", "",
                              hub.GameDir, options);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->ID, "Alex's__Castle");
  const std::string pack = *base::ReadFile(made->Dir + "/mmc-pack.json");
  const std::string cfg = *base::ReadFile(made->Dir + "/instance.cfg");
  EXPECT_TRUE(MatchesGolden("prism-mmc-pack.json", pack));
  EXPECT_TRUE(MatchesGolden("prism-instance.cfg", cfg));
  // No value ends its line early: exactly the seven lines, no added key.
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), 7);
  EXPECT_EQ(readProp(made->Dir + "/instance.cfg", "PreLaunchCommand"), "");
  for (const char* f : {"/mmc-pack.json", "/instance.cfg"})
    EXPECT_EQ(base::Stat(made->Dir + f)->mode & 0777, 0644u) << f;
}

TEST_F(ProfileTest, ModsAndSettingsFolders) {
  dir.Put("mods/x.jar", "x");
  dir.Put("mods/X.JAR", "X");
  dir.Put("mods/d.jar/inner.jar", "d");
  dir.Put("mods/notes.txt", "n");
  dir.Put("game/config/a.toml", "a");
  dir.Put("game/config/sub/b.json", "b");
  dir.Put("game/kubejs/s.js", "s");
  dir.Put("game/saves/W/level.dat", "w");
  ASSERT_TRUE(base::SetMtime(dir.Join("game/config/a.toml"), 1'700'000'000'000).ok());
  auto made =
      hub.makeProfile("Castle", "1.21.1", "fabric", "0.16.9", dir.Join("mods"), hub.GameDir, {});
  ASSERT_TRUE(made) << made.error().text();
  auto mods = base::ReadDir(made->MC() + "/mods");
  ASSERT_TRUE(mods);
  ASSERT_EQ(mods->size(), 1u);
  EXPECT_EQ((*mods)[0].name, "x.jar");
  struct stat st;
  ASSERT_EQ(::stat((made->MC() + "/mods/x.jar").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);  // a hard link, not a copy
  EXPECT_EQ(*base::ReadFile(made->MC() + "/config/sub/b.json"), "b");
  EXPECT_EQ(base::Stat(made->MC() + "/config/a.toml")->mtime_ms, 1'700'000'000'000);
  EXPECT_TRUE(base::Exists(made->MC() + "/kubejs/s.js"));
  for (const char* missing :
       {"defaultconfigs", "scripts", "global_packs", "paxi", "openloader", "saves"})
    EXPECT_FALSE(base::Exists(made->MC() + "/" + missing)) << missing;
  // Nothing is left under its temporary name.
  EXPECT_FALSE(base::Exists(dir.Join("prism/instances/.veltrin-new-Castle")));
}

// --- startInPrism on a fake clock ---

class StartInPrismTest : public ProfileTest {
 protected:
  StartInPrismTest() {
    prism.Log(
        "earlier: \"Fake Castle\" resolves to nothing\n");  // before this start: not looked at
    find_ = findPrism;
    findPrism = [](const std::string&) { return std::vector<std::string>{"/opt/prism"}; };
    start_ = startDetached;
    startDetached = [this](const std::string& program, const std::vector<std::string>& args) {
      std::lock_guard lock(mu);
      EXPECT_EQ(program, "/opt/prism");
      starts.push_back(args);
      if (static_cast<int>(starts.size()) <= unknown) {
        std::string log = base::ReadStateFile(prism.folder() + "/logs/PrismLauncher-0.log");
        prism.Log(log + "[E] \"" + profile.ID + "\" resolves to nothing\n");
      } else if (gameAt > 0 && static_cast<int>(starts.size()) >= gameAt && !game) {
        game = std::make_unique<HeldGame>(dir, std::vector<std::string>{profile.mark()});
        dir.Put("found", std::to_string(game->pid));
      }
      return base::Error();
    };
    // Not the end-to-end test's name: its search sees every process.
    profile = {dir.Join("prism/instances/Fake Castle"), "Fake Castle"};
    // A process search that sees only the game this test starts.
    dir.Put("pgrep", "#!/bin/sh\ncat '" + dir.Join("found") + "' 2>/dev/null || exit 1\n");
    ::chmod(dir.Join("pgrep").c_str(), 0755);
    hub.Procs.pgrep = dir.Join("pgrep");
    hub.rememberProfile(profile.Dir);
  }
  ~StartInPrismTest() override {
    findPrism = find_;
    startDetached = start_;
  }

  // startInPrism with the clock moved on whenever the call sleeps.
  base::Result<std::shared_ptr<pmc::Game>> Start(const std::string& server,
                                                 const std::string& world) {
    std::atomic<bool> done{false};
    std::optional<base::Result<std::shared_ptr<pmc::Game>>> out;
    base::Context ctx = base::Context::Background().WithClock(clock);
    base::Task task([&] {
      out = hub.startInPrism(ctx, profile, "Alex", server, world);
      done = true;
    });
    while (!done) {
      if (clock.WaitForTimerAt(clock.Now() + 1s, 2ms) ||
          clock.WaitForTimerAt(clock.Now() + 2s, 2ms)) {
        clock.Advance(1s);
      }
    }
    task.Join();
    return std::move(*out);
  }

  testkit::FakeClock clock;
  prismProfile profile;
  std::mutex mu;
  std::vector<std::vector<std::string>> starts;
  int unknown = 0;  // the first starts Prism doesn't know the instance at
  int gameAt = 1;   // the start that brings the game up; 0: none
  std::unique_ptr<HeldGame> game;

 private:
  std::function<std::vector<std::string>(const std::string&)> find_;
  std::function<base::Error(const std::string&, const std::vector<std::string>&)> start_;
};

TEST_F(StartInPrismTest, ServerWorldOrNeither) {
  struct Case {
    std::string server, world;
    std::vector<std::string> tail;
  } cases[] = {
      {"play.example:25566", "Castle", {"--server", "play.example:25566"}},
      {"", "Castle", {"--world", "Castle"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    starts.clear();
    game.reset();
    IGNORE_ERROR(base::RemoveAll(dir.Join("found")));
    auto g = Start(c.server, c.world);
    ASSERT_TRUE(g) << g.error().text();
    std::vector<std::string> want = {"--launch", profile.ID, "--profile", "Alex"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], want);
    EXPECT_EQ(Notes(),
              R"([{"Dir":")" + profile.Dir + R"(","Game":)" + std::to_string(game->pid) + "}]");
    EXPECT_FALSE((*g)->Done().Closed());
    game->Stop();
    EXPECT_TRUE((*g)->Wait().ok());  // the adopted game ends with its process
  }
}

TEST_F(StartInPrismTest, UnknownTwiceIsAskedTwiceMore) {
  unknown = 2;
  gameAt = 3;
  auto g = Start("", "Castle");
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(starts.size(), 3u);
  EXPECT_TRUE(Logged("Prism didn't know " + profile.ID + " yet; asking again"));
  game->Stop();
}

TEST_F(StartInPrismTest, NeverKnownIsAskedFiveTimesThenGivesUpAfterFifteenMinutes) {
  unknown = 100;
  gameAt = 0;
  const base::Time began = clock.Now();
  auto g = Start("", "Castle");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "the game didn't start in Prism");
  EXPECT_EQ(starts.size(), 6u);
  EXPECT_GE(clock.Now() - began, 15min);
  EXPECT_LT(clock.Now() - began, 15min + 5s);
}

TEST_F(StartInPrismTest, NoGameForFifteenMinutes) {
  gameAt = 0;
  auto g = Start("", "");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "the game didn't start in Prism");
  // The log's line from before this start counts for nothing.
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_FALSE(Logged("asking again"));
}

TEST_F(StartInPrismTest, NoProgramOrAFailedStart) {
  findPrism = [](const std::string&) { return std::vector<std::string>{}; };
  auto g = Start("", "");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "Prism's program wasn't found");
  EXPECT_TRUE(starts.empty());
  findPrism = [](const std::string&) { return std::vector<std::string>{"/opt/prism"}; };
  startDetached = [](const std::string&, const std::vector<std::string>&) {
    return base::Error::New("start /opt/prism: no such file");
  };
  EXPECT_EQ(Start("", "").error().text(), "start /opt/prism: no such file");
}

// --- dropProfiles ---

class DropTest : public ProfileTest {
 protected:
  // An instance of ours (its instance.cfg carries its mark) in `parent`.
  prismProfile Ours(const std::string& parent, const std::string& id) {
    prismProfile p{base::JoinPath(parent, id), id};
    dir.Put(p.Dir.substr(dir.path().size() + 1) + "/instance.cfg", instanceCfg(id, {p.mark()}));
    return p;
  }
  std::string Instances() { return dir.Join("prism/instances"); }
  std::string Rel(const std::string& path) { return path.substr(dir.path().size() + 1); }
};

TEST_F(DropTest, WhatGoesAndWhatStays) {
  HeldGame java(dir, {"-Dsome=thing"});
  const prismProfile played = Ours(Instances(), "Played");  // its world comes back
  World(Rel(played.MC()) + "/saves/Castle");
  dir.Put(Rel(played.MC()) + "/saves/not-a-world/x", "x");
  const prismProfile running = Ours(Instances(), "Running");  // its pid is a Java process
  World(Rel(running.MC()) + "/saves/Busy");
  const prismProfile marked = Ours(Instances(), "Marked " + std::to_string(::getpid()));
  HeldGame marked_game(dir, {marked.mark()});           // found by its mark
  const prismProfile both = Ours(Instances(), "Both");  // its world is in both places
  World(Rel(both.MC()) + "/saves/Twice");
  World("game/saves/Twice");
  const std::string gone = Instances() + "/Gone";
  const std::string users = Instances() + "/Users";  // a player's own instance
  World(Rel(users) + "/minecraft/saves/Theirs");
  dir.Put(Rel(users) + "/instance.cfg", "[General]\nJvmArgs=-Xmx4G\n");
  const prismProfile outside = Ours(dir.Join("elsewhere"), "Outside");
  World(Rel(outside.MC()) + "/saves/Kept");

  base::Json notes = base::Json::array();
  notes.push_back({{"Dir", played.Dir}, {"Game", 999999}});  // long gone
  notes.push_back({{"Dir", running.Dir}, {"Game", java.pid}});
  notes.push_back({{"Dir", marked.Dir}});
  notes.push_back({{"Dir", both.Dir}});
  notes.push_back({{"Dir", gone}});
  notes.push_back({{"Dir", users}});
  notes.push_back({{"Dir", outside.Dir}});
  dir.Put("data/prism-profiles.json", base::DumpJson(notes, base::JsonStyle::kCompact));

  hub.dropProfiles();
  EXPECT_EQ(parseProfiles(Notes()),
            (std::vector<profileNote>{{running.Dir, java.pid}, {marked.Dir, 0}, {both.Dir, 0}}));
  EXPECT_FALSE(base::Exists(played.Dir));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_TRUE(Logged("moved Castle back from Prism profile " + played.Dir));
  EXPECT_TRUE(Logged("removed Prism profile " + played.Dir));
  EXPECT_TRUE(base::Exists(running.MC() + "/saves/Busy/level.dat"));
  EXPECT_TRUE(base::Exists(marked.Dir));
  EXPECT_TRUE(base::Exists(both.MC() + "/saves/Twice/level.dat"));
  EXPECT_TRUE(Logged("Twice is in Prism profile " + both.Dir +
                     " and in Veltrin's worlds: keeping the profile"));
  EXPECT_TRUE(base::Exists(users + "/minecraft/saves/Theirs/level.dat"));
  EXPECT_TRUE(base::Exists(outside.MC() + "/saves/Kept/level.dat"));
  EXPECT_FALSE(base::Exists(dir.Join("game/saves/Theirs")));
  EXPECT_FALSE(base::Exists(dir.Join("game/saves/Kept")));

  // Once their games are over, the rest go too; the one in both places stays.
  java.Stop();
  marked_game.Stop();
  ASSERT_TRUE(Eventually([&] { return !pmc::IsGame(java.pid); }));
  hub.dropProfiles();
  EXPECT_EQ(parseProfiles(Notes()), (std::vector<profileNote>{{both.Dir, 0}}));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Busy/level.dat")));
  EXPECT_FALSE(base::Exists(running.Dir));
  EXPECT_FALSE(base::Exists(marked.Dir));
}

TEST_F(DropTest, TheOlderListAndAGameOpen) {
  const prismProfile old = Ours(Instances(), "Old");
  World(Rel(old.MC()) + "/saves/Castle");
  dir.Put("data/prism-profiles.json", base::DumpJson(base::Json::array({old.Dir})));
  {
    std::lock_guard lock(hub.mu);
    hub.game = pmc::Adopt(0);
  }
  hub.dropProfiles();  // nothing while a game runs
  EXPECT_TRUE(base::Exists(old.Dir));
  {
    std::lock_guard lock(hub.mu);
    hub.game = nullptr;
  }
  hub.dropProfiles();
  EXPECT_FALSE(base::Exists(old.Dir));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_EQ(Notes(), "[]");
}

TEST_F(DropTest, WithoutPrismNothingIsJudged) {
  const prismProfile p = Ours(Instances(), "P");
  World(Rel(p.MC()) + "/saves/Castle");
  const std::string text = R"([{"Dir":")" + p.Dir + R"("}])";
  dir.Put("data/prism-profiles.json", text);
  IGNORE_ERROR(base::RemoveAll(dir.Join("prism/accounts.json")));
  hub.dropProfiles();
  EXPECT_EQ(Notes(), text);
  EXPECT_TRUE(base::Exists(p.MC() + "/saves/Castle/level.dat"));
}

TEST_F(ProfileTest, MovingWorldsInAndBack) {
  World("game/saves/Castle");
  const std::string mc = dir.Join("prism/instances/I/minecraft");
  ASSERT_TRUE(hub.moveIn(mc, "Castle").ok());
  EXPECT_TRUE(base::Exists(mc + "/saves/Castle/level.dat"));
  EXPECT_FALSE(base::Exists(dir.Join("game/saves/Castle")));
  World("game/saves/Castle");
  EXPECT_EQ(hub.moveIn(mc, "Castle").text(), "Castle is already in the pack's game");
  // Back: refused while the game folder has one of that name, logged.
  hub.moveBackPlain(mc, "Castle");
  EXPECT_TRUE(Logged("moving Castle back: "));
  EXPECT_TRUE(base::Exists(mc + "/saves/Castle/level.dat"));
  IGNORE_ERROR(base::RemoveAll(dir.Join("game/saves/Castle")));
  hub.moveBackPlain(mc, "Castle");
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  hub.moveBackPlain(mc, "Missing");  // nothing there: nothing done
}

// --- Playing through Prism Launcher, end to end ---

class PrismPlayTest : public SignInTest {
 protected:
  PrismPlayTest() {
    side->storeKey = StoreKey{"store-key", "Alex"};
    find_ = findPrism;
    // A process search that sees only the games of this test, which name its
    // folder: a test beside it playing an instance of the same name starts a
    // game with the same mark.
    dir.Put("pgrep",
            "#!/bin/sh\n[ \"$1\" = -f ] || exec pgrep \"$@\"\n"
            "for p in $(pgrep \"$@\"); do\n"
            "  tr '\\0' ' ' </proc/$p/cmdline 2>/dev/null | grep -qF -- '" +
                dir.path() +
                "/' && echo $p\n"
                "done\nexit 0\n");
    ::chmod(dir.Join("pgrep").c_str(), 0755);
    hub->Procs.pgrep = dir.Join("pgrep");
  }
  ~PrismPlayTest() override {
    hub.reset();
    findPrism = find_;
  }

 private:
  std::function<std::vector<std::string>(const std::string&)> find_;
};

TEST_F(PrismPlayTest, ACastleThroughPrism) {
  // A fresh data folder, and a Prism Launcher with one usable account.
  const std::string java = dir.Join("jdk/bin/java");
  ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
  Driver({{"java", java}});
  prism.SetAccounts({{.name = "Alex", .uuid = "u-alex", .exp = In(1h)}});
  const std::string program =
      prism.Program({.java = java, .unknown = 1, .game = {{"playMs", 3000}}});
  findPrism = [program](const std::string&) { return std::vector<std::string>{program}; };
  AddWorld("Castle", "Castle", 1);

  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex" && s.Ready; }));
  EXPECT_TRUE(hub->Snapshot().PrismNames.empty());  // signed in without an offer
  EXPECT_TRUE(hub->viaPrism("Alex"));

  What w;
  w.World = "Castle";
  w.Label = "Castle";
  hub->Play(w);
  auto start = reports->WaitFor("game_start", 1, 60s);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "world");
  auto end = reports->WaitFor("game_end", 1, 60s);
  ASSERT_TRUE(end);
  // Watched until the game itself ended, about 3 s after it started.
  EXPECT_GE(end->fields["secs"].get<double>(), 2.0) << end->fields;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));

  // Asked once more after Prism said it didn't know the instance yet.
  EXPECT_TRUE(Logged("Prism didn't know Castle yet; asking again"));
  std::vector<base::Json> calls = prism.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].contains("jvm"));
  const base::Json& c = calls[1];
  EXPECT_EQ(c["launch"], "Castle");
  EXPECT_EQ(c["profile"], "Alex");
  EXPECT_EQ(c["world"], "Castle");
  EXPECT_EQ(c["server"], "");
  EXPECT_EQ(c["name"], "Castle");
  std::vector<std::string> jvm = c["jvm"].get<std::vector<std::string>>();
  ASSERT_GE(jvm.size(), 2u);
  EXPECT_EQ(jvm[0], (prismProfile{"", "Castle"}).mark());
  EXPECT_TRUE(jvm[1].starts_with("-Ddovrel.port="));
  for (const std::string& o : jvm) EXPECT_FALSE(o.starts_with("-XX:") || o.starts_with("-Dfabric"));
  pack::State st;
  {
    std::lock_guard lock(hub->mu);
    st = hub->state;
  }
  EXPECT_EQ(c["components"],
            base::Json::parse(R"([{"uid": "net.minecraft", "version": ")" + st.Minecraft +
                              R"("}, {"uid": "net.fabricmc.fabric-loader", "version": ")" +
                              st.Loader + R"("}])"));
  // The adopted game ran with the instance's game folder and reached the world.
  EXPECT_TRUE(Logged("game stage world"));

  // Castle is home again; the instance and its note are gone.
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_FALSE(base::Exists(dir.Join("prism/instances/Castle")));
  EXPECT_TRUE(Logged("removed Prism profile " + dir.Join("prism/instances/Castle")));
  EXPECT_EQ(base::ReadStateFile(dir.Join("data/prism-profiles.json")), "[]");
  EXPECT_TRUE(hub->Snapshot().Notice.empty()) << hub->Snapshot().Notice;
}

TEST_F(PrismPlayTest, ASharedWorldTakesThePlanFirst) {
  const std::string java = dir.Join("jdk/bin/java");
  ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
  Driver({{"java", java}});
  prism.SetAccounts({{.name = "Alex", .uuid = "u-alex", .exp = In(1h)}});
  const std::string program = prism.Program({.java = java, .game = {{"playMs", 1500}}});
  findPrism = [program](const std::string&) { return std::vector<std::string>{program}; };
  AddWorld("Castle", "Castle", 1);
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex" && s.Ready; }));

  What w;
  w.World = "Castle";
  // Another instance name than the test above, whose search sees every
  // process of the machine.
  w.Label = "Our Castle";
  w.Shared = "id-castle";
  hub->Play(w);  // the plan says: host it here
  auto start = reports->WaitFor("game_start", 1, 60s);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->fields["what"], "shared_host");
  ASSERT_TRUE(reports->WaitFor("game_end", 1, 60s));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
  EXPECT_EQ(side->Count("sharedPlan"), 1);
  std::vector<base::Json> calls = prism.Calls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> jvm = calls[0]["jvm"].get<std::vector<std::string>>();
  auto has = [&](const std::string& o) {
    return std::find(jvm.begin(), jvm.end(), o) != jvm.end();
  };
  EXPECT_TRUE(has("-Ddovrel.shared=true"));
  EXPECT_TRUE(has("-Ddovrel.host=true"));
  EXPECT_FALSE(has("-Ddovrel.wait=true"));
  EXPECT_EQ(calls[0]["launch"], "Our Castle");
  EXPECT_EQ(calls[0]["world"], "Castle");
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_FALSE(base::Exists(dir.Join("prism/instances/Our Castle")));
}

TEST_F(PrismPlayTest, FailedStartsBringTheWorldBack) {
  ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
  Driver({{"java", dir.Join("jdk/bin/java")}});
  prism.SetAccounts({{.name = "Alex", .uuid = "u-alex", .exp = In(1h)}});
  findPrism = [](const std::string&) { return std::vector<std::string>{}; };
  AddWorld("Castle", "Castle", 1);
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex" && s.Ready; }));
  What w;
  w.World = "Castle";
  w.Label = "Castle";
  auto failed = [&] {
    return SnapWhen([](const app::Snapshot& s) {
      return s.Starting.empty() && s.Notice == "Minecraft didn't start. Try again.";
    });
  };

  // Prism Launcher's program is not there.
  hub->Play(w);
  ASSERT_TRUE(failed());
  auto end = reports->WaitFor("game_end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->fields["ok"], false);
  EXPECT_EQ(end->fields["error"], "Prism's program wasn't found");
  EXPECT_TRUE(Logged("launch: Prism's program wasn't found"));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_FALSE(base::Exists(dir.Join("prism/instances/Castle")));
  EXPECT_EQ(base::ReadStateFile(dir.Join("data/prism-profiles.json")), "[]");

  // Its folder has gone: no instance can be made.
  hub->DismissNotice();
  IGNORE_ERROR(base::RemoveAll(dir.Join("prism/accounts.json")));
  hub->Play(w);
  ASSERT_TRUE(failed());
  EXPECT_TRUE(Logged("Prism profile: no Prism here"));
  EXPECT_TRUE(base::Exists(dir.Join("game/saves/Castle/level.dat")));
  EXPECT_EQ(reports->Named("game_start").size(), 1u);
}

}  // namespace
}  // namespace app
