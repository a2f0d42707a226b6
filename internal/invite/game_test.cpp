// The fake game started as a game driver starts Java: through a fake Java
// home's bin/java, with the listener's JVM option and the launch's options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "invite/listener.h"
#include "invite/relay.h"
#include "nbt/nbt.h"
#include "proc/proc.h"
#include "testing/fake_java.h"
#include "testing/temp_dir.h"

namespace invite {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::FakeJavaHome(dir_.Join("java")).ok());
    java_ = dir_.Join("java/bin/java");
    game_dir_ = dir_.Join("game");
  }

  std::vector<std::string> Argv(std::vector<std::string> options) {
    std::vector<std::string> argv = {java_};
    argv.insert(argv.end(), options.begin(), options.end());
    for (std::string a : {"-cp", "libraries/x.jar:client.jar", "net.minecraft.client.main.Main",
                          "--username", "Alex", "--gameDir", game_dir_.c_str(), "--version",
                          "1.21.1", "--accessToken", "secret"}) {
      argv.push_back(a);
    }
    return argv;
  }

  proc::Outcome Run(std::vector<std::string> argv) {
    proc::Options opts;
    opts.timeout = 60s;
    auto out = proc::Run(base::Context::Background(), argv, opts);
    EXPECT_TRUE(out.has_value());
    return out.value_or(proc::Outcome{});
  }

  testkit::TempDir dir_;
  std::string java_;
  std::string game_dir_;
};

TEST_F(GameTest, AnswersLikeAJavaRuntime) {
  proc::Outcome v = Run({java_, "-version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_THAT(v.err, HasSubstr("openjdk version \"21.0.5\""));
  ASSERT_TRUE(testkit::FakeJavaHome(dir_.Join("java25"), "25.0.1").ok());
  EXPECT_THAT(Run({dir_.Join("java25/bin/java"), "-version"}).err,
              HasSubstr("openjdk version \"25.0.1\""));
  EXPECT_TRUE(base::Exists(dir_.Join("java25/lib/libjli.so")));

  // Held until killed, it runs under the command name "java".
  dir_.Put("game/fakegame.json", R"({"hold": true})");
  auto pid = proc::StartDetached(Argv({}));
  ASSERT_TRUE(pid.has_value());
  std::string comm;
  for (int i = 0; i < 200 && comm.empty(); i++) {
    comm = std::string(
        base::TrimSpace(base::ReadFile("/proc/" + std::to_string(*pid) + "/comm").value_or("")));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(comm, "java");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(proc::Alive(*pid));
  EXPECT_TRUE(proc::Kill(*pid, SIGKILL).ok());
}

TEST_F(GameTest, ScriptedLinesCrashesAndBadScripts) {
  dir_.Put(
      "game/fakegame.json",
      R"({"lines": ["Loading Minecraft 1.21.1", "Mods loaded"], "crash": "---- Minecraft Crash Report ----\nboom\n"})");
  proc::Outcome crash = Run(Argv({}));
  EXPECT_EQ(crash.exit_code, 1);
  EXPECT_THAT(crash.out, HasSubstr("Loading Minecraft 1.21.1\nMods loaded\n"));
  EXPECT_THAT(crash.out, HasSubstr("Game crashed! Crash report saved to:"));
  auto report = base::ReadFile(game_dir_ + "/crash-reports/crash-2026-01-01_00.00.00-client.txt");
  EXPECT_EQ(report.value_or(""), "---- Minecraft Crash Report ----\nboom\n");

  for (const char* bad : {"{", "[]", R"({"lines": "x"})", R"({"delayMs": -1})",
                          R"({"hold": "yes"})", R"({"crashAt": "later"})", R"({"typo": 1})"}) {
    dir_.Put("game/fakegame.json", bad);
    proc::Outcome o = Run(Argv({}));
    EXPECT_EQ(o.exit_code, 2) << bad;
    EXPECT_THAT(o.err, HasSubstr("fakegame.json")) << bad;
  }

  dir_.Put("game/fakegame.json", R"({"exitCode": 3})");
  EXPECT_EQ(Run(Argv({})).exit_code, 3);  // no port: it talks to nobody
}

// The listener's calls as text, in order.
struct Calls {
  void Add(std::string c) {
    std::lock_guard lock(mu);
    list.push_back(std::move(c));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return list;
  }
  std::mutex mu;
  std::vector<std::string> list;
};

std::unique_ptr<Listener> Record(Calls& calls) {
  auto l = Listener::Start([&](const std::string& w) { calls.Add("invite " + w); }, nullptr);
  EXPECT_TRUE(l.has_value());
  if (!l.has_value()) return nullptr;
  Listener& lr = **l;
  lr.SetOnReady([&](const std::string& s) { calls.Add("ready " + s); });
  lr.SetOnHosting([&](const std::string& a) { calls.Add("hosting " + a); });
  lr.SetOnServer(
      [&](const std::string& a, const std::string& n) { calls.Add("server " + a + "|" + n); });
  lr.SetOnNear([&](const std::map<std::string, int64_t>& near) {
    for (auto& [k, v] : near) calls.Add("near " + k + "=" + std::to_string(v));
  });
  return std::move(*l);
}

TEST_F(GameTest, MakesANewWorldWithItsMode) {
  Calls calls;
  auto l = Record(calls);
  ASSERT_NE(l, nullptr);
  proc::Outcome o =
      Run(Argv({l->JVMArg(), "-Ddovrel.newworld=true", "-Ddovrel.newworld.name=Castle",
                "-Ddovrel.newworld.mode=creative", "-Ddovrel.newworld.make=true"}));
  EXPECT_EQ(o.exit_code, 0) << o.err;
  auto level = nbt::ReadFile(game_dir_ + "/saves/Castle/level.dat");
  ASSERT_TRUE(level.has_value());
  EXPECT_TRUE(level->gzip);
  nbt::Compound data = level->root.GetCompound("Data");
  EXPECT_EQ(data.String("LevelName"), "Castle");
  EXPECT_EQ(data.Int64("GameType"), 1);
  ASSERT_TRUE(l->Close().ok());
  // Task routes record after answering, so their order is checked apart.
  std::vector<std::string> got = calls.Get();
  EXPECT_THAT(
      got, ::testing::UnorderedElementsAre("ready title", "ready world", "server |",
                                           "near 4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e=12", "server |"));
}

TEST_F(GameTest, WaitsForItsWorldAndHostsItEndToEnd) {
  Calls calls;
  auto l = Record(calls);
  ASSERT_NE(l, nullptr);
  std::atomic<int> asked{0};
  l->SetOnGo([&](const base::Context&) {
    calls.Add("go");
    // The hub's first answer after its 50 s wait, then the plan's.
    return std::string(asked++ == 0 ? "wait" : "world Castle");
  });
  std::string relay = "quick-fox.eu." + RelayDomains().at(0);
  dir_.Put("game/fakegame.json", R"({"relayAddress": ")" + relay + R"(", "playMs": 50})");
  proc::Outcome o =
      Run(Argv({l->JVMArg(), "-Ddovrel.shared=true", "-Ddovrel.wait=true", "-Dfabric.modsFolder=x",
                "-XX:+IgnoreUnrecognizedVMOptions", "-XX:+AutoCreateSharedArchive"}));
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("Domain assigned: " + relay));
  ASSERT_TRUE(l->Close().ok());

  // Each request waits for its answer, so the routes that call before
  // answering record in order; the task routes may record a moment after the
  // next request, but well within the world's play time.
  std::vector<std::string> got = calls.Get();
  ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(got);
  std::vector<std::string> in_order;
  for (const std::string& c : got) {
    if (!c.starts_with("ready ") && !c.starts_with("hosting ")) in_order.push_back(c);
  }
  EXPECT_THAT(in_order, ElementsAre("go", "go", "server |",
                                    "near 4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e=12", "server |"));
  auto at = [&](const std::string& c) {
    return std::find(got.begin(), got.end(), c) - got.begin();
  };
  EXPECT_LT(at("ready title"), 9);
  EXPECT_LT(at("ready world"), at("near 4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e=12"));
  EXPECT_LT(at("ready opened"), at("near 4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e=12"));
  EXPECT_LT(at("hosting " + relay), at("near 4b1d2c3e4f5a4b6c8d7e9f0a1b2c3d4e=12"));
  EXPECT_EQ(got.back(), "server |");  // left
  EXPECT_TRUE(base::Exists(game_dir_ + "/saves/Castle"));
}

}  // namespace
}  // namespace invite
