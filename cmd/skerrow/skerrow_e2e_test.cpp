// `skerrow -background` as a process of its own on a fake home with two
// launchers' worlds and a fake world store as its backup server: it copies
// the worlds, answers a second agent, copies a changed world again after a
// restart, backs the worlds up at its sender's first pass, and is stopped
// by the pid that holds its lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/agent.h"
#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "minipack/minipack.h"
#include "proc/proc.h"
#include "testing/fake_home.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/jar_builder.h"
#include "testing/lock_holder.h"
#include "testing/temp_dir.h"
#include "testing/within.h"

namespace {

using namespace std::chrono_literals;

// Every file and folder below root gets a time in the past, so the keeper
// sees worlds that have been quiet for a while.
void AgeTree(const std::string& root, int64_t ms) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_TRUE(base::SetMtime(e.path().string(), ms).ok()) << e.path();
  }
}

int64_t NowMs() { return base::UnixMillis(base::RealClock().Now()); }

// 64 KiB that do not compress, as a region file's chunks.
std::string RegionBytes(uint32_t seed) {
  std::string out(64 << 10, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class BackgroundProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string as = home_.AppSupport();
    island_ = home_.JavaWorld(as + "/minecraft/saves", "Island", "Island");
    const std::string fab = home_.MmcInstance(as + "/PrismLauncher/instances/fab", "Fabulous");
    cave_ = home_.JavaWorld(fab + "/saves", "Cave", "Cave");
    // Two mods Modrinth knows, one it doesn't, and a settings file.
    ASSERT_TRUE(modrinth_.Start().ok());
    for (const char* slug : {"sodium", "lithium", "e4mc"}) {
      jars_[slug] = testkit::JarBuilder().FabricModJson({{"id", slug}}).Build();
      modrinth_.AddMod(std::string(slug) + "-id", slug);
      modrinth_.AddModVersion({.id = std::string(slug) + "-v",
                               .project = std::string(slug) + "-id",
                               .jar = jars_[slug]});
    }
    jars_["homemade"] = testkit::JarBuilder().FabricModJson({{"id", "homemade"}}).Build();
    home_.InstanceFiles(fab, {{"mods/sodium.jar", jars_["sodium"]},
                              {"mods/lithium-0.14.jar", jars_["lithium"]},
                              {"mods/homemade.jar", jars_["homemade"]},
                              {"config/sodium-options.json", "{\"quality\": 1}"}});
    home_.Put(island_ + "/region/r.0.0.mca", "island blocks");
    home_.Put(cave_ + "/region/r.0.0.mca", "cave blocks");
    AgeTree(home_.home(), NowMs() - 60'000);

    testkit::UsePackCodec(store_, {.only_when_smaller = true});
    ASSERT_TRUE(store_.Start().ok());
    ASSERT_TRUE(base::MakeDirs(data_).ok());
    base::Json conn = {{"server", store_.url()}, {"key", "backup-key"}};
    ASSERT_TRUE(
        base::WriteFileAtomic(base::JoinPath(data_, "storage.json"), conn.dump(), 0600).ok());
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      if (proc::Alive(pid)) IGNORE_ERROR(proc::Kill(pid, SIGKILL));
    }
  }

  pid_t Start() {
    proc::Options opts;
    opts.env = {"SKERROW_DATA=" + data_,
                "VELTRIN_FIND_HOME=" + home_.home(),
                "VELTRIN_NO_TRAY=1",
                "HOME=" + home_.home(),
                "SKERROW_GAME_DIR=",
                "VELTRIN_MODRINTH_API=" + modrinth_.api(),
                "VELTRIN_FABRIC_META=" + modrinth_.fabric_meta(),
                "VELTRIN_NEOFORGE_MAVEN=" + modrinth_.neoforge_maven()};
    auto pid = proc::StartDetached({SKERROW_PROGRAM, "-background"}, opts);
    EXPECT_TRUE(pid) << pid.error().text();
    if (!pid) return 0;
    started_.push_back(*pid);
    return *pid;
  }

  // Stops the agent by the pid that holds its lock, and waits for it.
  void StopAgent(pid_t want) {
    const std::string lock = base::JoinPath(data_, "background.lock");
    pid_t holder = testkit::LockHolder(lock);
    ASSERT_EQ(holder, want);
    ASSERT_TRUE(proc::Kill(holder, SIGTERM).ok());
    ASSERT_TRUE(testkit::Within(10s, [&] { return !proc::Alive(holder); }));
    // Its threads may still be closing its files for a moment.
    EXPECT_TRUE(testkit::Within(10s, [&] { return !agent::Running(data_); }));
  }

  // The copies of a world, newest first.
  std::vector<copies::Copy> CopiesOf(const std::string& folder) {
    copies::Store store(agent::CopiesDir(data_));
    return store.Copies(finder::World{.Path = folder}.ID());
  }

  std::string ID(const std::string& folder) { return finder::World{.Path = folder}.ID(); }

  // The contents of a file in the newest version of a store world.
  std::optional<std::string> Backed(const std::string& world, const std::string& path) {
    auto folder = store_.GetFolder(world);
    if (!folder || folder->versions.empty()) return std::nullopt;
    for (const base::Json& f :
         folder->versions.back().manifest.value("files", base::Json::array())) {
      if (f.value("path", "") == path) return store_.Blob(f.value("sha256", ""));
    }
    return std::nullopt;
  }

  std::string Log() { return base::ReadFile(base::JoinPath(data_, "background.log")).value_or(""); }

  testkit::FakeStore store_;
  testkit::FakeVersions versions_{store_};
  testkit::FakeModrinth modrinth_;
  std::map<std::string, std::string> jars_;
  testkit::TempDir dir_;
  testkit::FakeHome home_{dir_.Join("home")};
  std::string data_ = dir_.Join("data");
  std::string island_, cave_;
  std::vector<pid_t> started_;
};

bool HasFile(const copies::Copy& copy, const std::string& path) {
  for (const copies::File& f : copy.Files) {
    if (f.Path == path) return true;
  }
  return false;
}

TEST_F(BackgroundProcess, CopiesAndBacksUpTheWorldsOfTwoLaunchers) {
  pid_t agent_pid = Start();
  ASSERT_NE(agent_pid, 0);
  ASSERT_TRUE(testkit::Within(20s, [&] {
    auto status = agent::ReadStatus(data_);
    if (!status || status->Worlds.size() != 2) return false;
    for (const keeper::State& s : status->Worlds) {
      if (s.Copies != 1) return false;
    }
    return true;
  })) << Log();
  EXPECT_EQ(CopiesOf(island_).size(), 1u);
  EXPECT_EQ(CopiesOf(cave_).size(), 1u);
  auto status = agent::ReadStatus(data_);
  std::vector<std::string> launchers;
  for (const keeper::State& s : status->Worlds) launchers.push_back(s.World.Launcher);
  std::sort(launchers.begin(), launchers.end());
  EXPECT_EQ(launchers, (std::vector<std::string>{"Minecraft", "Prism"}));

  // The Prism world's copy carries its instance's mod set.
  const std::vector<std::string> pack_files = {
      "veltrin-pack.json", "veltrin-pack/mods/sodium.jar", "veltrin-pack/mods/lithium-0.14.jar",
      "veltrin-pack/mods/homemade.jar", "veltrin-pack/config/sodium-options.json"};
  for (const std::string& f : pack_files) {
    EXPECT_TRUE(HasFile(CopiesOf(cave_)[0], f)) << f;
    EXPECT_FALSE(HasFile(CopiesOf(island_)[0], f)) << f;
  }
  EXPECT_EQ(modrinth_.Requests("POST", "/v2/version_files").size(), 1u);
  for (const auto& r : modrinth_.Requests()) EXPECT_EQ(r.Header("User-Agent"), "skerrow/0.1");

  // A second agent on the same data directory leaves at once.
  pid_t second = Start();
  ASSERT_TRUE(testkit::Within(10s, [&] { return !proc::Alive(second); }));
  EXPECT_NE(Log().find(" already running\n"), std::string::npos) << Log();
  EXPECT_TRUE(proc::Alive(agent_pid));

  StopAgent(agent_pid);

  // Played while no agent ran: the next agent's first pass copies it again.
  home_.Put(island_ + "/region/r.1.0.mca", RegionBytes(1));
  AgeTree(island_, NowMs() - 30'000);
  agent_pid = Start();
  ASSERT_TRUE(testkit::Within(20s, [&] { return CopiesOf(island_).size() == 2; })) << Log();
  EXPECT_TRUE(HasFile(CopiesOf(island_)[0], "region/r.1.0.mca"));
  EXPECT_FALSE(HasFile(CopiesOf(island_)[1], "region/r.1.0.mca"));
  EXPECT_EQ(CopiesOf(cave_).size(), 1u);  // unchanged: no new copy

  // The sender's first pass, 20 s after the start, saves both worlds from
  // their folders as the store worlds "own-" + id.
  const std::string own_island = "own-" + ID(island_), own_cave = "own-" + ID(cave_);
  ASSERT_TRUE(testkit::Within(40s, [&] {
    return Backed(own_island, "region/r.1.0.mca") && Backed(own_cave, "region/r.0.0.mca");
  })) << Log();
  EXPECT_EQ(Backed(own_island, "region/r.1.0.mca"), RegionBytes(1));
  EXPECT_EQ(Backed(own_cave, "region/r.0.0.mca"), "cave blocks");
  EXPECT_EQ(Backed(own_cave, "veltrin-pack/mods/homemade.jar"), jars_["homemade"]);
  EXPECT_EQ(Backed(own_cave, "veltrin-pack/mods/sodium.jar"), jars_["sodium"]);
  EXPECT_EQ(Backed(own_cave, "veltrin-pack/config/sodium-options.json"), "{\"quality\": 1}");
  auto sent_pack = minipack::Parse(Backed(own_cave, "veltrin-pack.json").value_or(""));
  ASSERT_TRUE(sent_pack) << sent_pack.error().text();
  EXPECT_EQ(sent_pack->Title, "Fabulous");
  ASSERT_EQ(sent_pack->Files.size(), 3u);
  EXPECT_EQ(sent_pack->Files[0].Filename, "lithium-0.14.jar");
  EXPECT_EQ(sent_pack->Files[2].Slug, "e4mc");
  ASSERT_EQ(sent_pack->Kept.size(), 2u);
  EXPECT_EQ(sent_pack->Kept[0].Path, "mods/homemade.jar");
  EXPECT_FALSE(Backed(own_island, "veltrin-pack.json"));
  EXPECT_EQ(store_.GetFolder(own_island)->info.value("name", ""), "Island");
  for (const testkit::StoreRequest& r : store_.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer backup-key") << r.method << " " << r.path;
  }
  ASSERT_TRUE(testkit::Within(10s, [&] {
    auto sent =
        base::ParseJson(base::ReadFile(agent::CopiesDir(data_) + "/sent.json").value_or(""));
    return sent && sent->contains(ID(island_)) && sent->contains(ID(cave_));
  }));

  StopAgent(agent_pid);

  // A few chunks rewritten: the region file travels as a delta pack against
  // the version sent before.
  std::string region = RegionBytes(1);
  region.replace(8192, 300, RegionBytes(2).substr(0, 300));
  home_.Put(island_ + "/region/r.1.0.mca", region);
  AgeTree(island_, NowMs() - 30'000);
  store_.ClearRequests();
  agent_pid = Start();
  ASSERT_TRUE(testkit::Within(40s, [&] {
    return Backed(own_island, "region/r.1.0.mca") == region;
  })) << Log();
  const std::string sha = codec::Sha256Hex(region);
  auto puts = store_.Requests("PUT", "/v1/blobs/" + sha);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("X-Gravelin-Body"), "pack");
  EXPECT_LT(puts[0].body.size(), region.size() / 4);

  StopAgent(agent_pid);
  std::string log = Log();
  EXPECT_NE(log.find("---- background "), std::string::npos) << log;
}

// Runs the program with the environment given and waits for it.
proc::Outcome RunProgram(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  proc::Options opts;
  opts.env = env;
  opts.timeout = 30s;
  std::vector<std::string> argv = {SKERROW_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = proc::Run(base::Context::Background(), argv, opts);
  EXPECT_TRUE(out.has_value()) << out.error().text();
  return out.value_or(proc::Outcome{});
}

TEST(Program, AnAgentWhoseDataDirectoryIsUnusableFailsWithTheCause) {
  testkit::TempDir dir;
  dir.Put("plain", "a file where a folder should be");
  proc::Outcome out = RunProgram({"-background"}, {"SKERROW_DATA=" + dir.Join("plain/data"),
                                                   "VELTRIN_FIND_HOME=" + dir.Join("home"),
                                                   "VELTRIN_NO_TRAY=1", "HOME=" + dir.path()});
  EXPECT_NE(out.exit_code, 0);
  EXPECT_NE(out.err.find("can't start: "), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("background.lock"), std::string::npos) << out.err;
  EXPECT_EQ(out.err.find("already running"), std::string::npos) << out.err;
}

TEST(Program, TheDataDirectoryIsOwnerOnly) {
  testkit::TempDir dir;
  const std::string data = dir.Join("support/Veltrin");
  // The window process makes it before it opens its window, which it
  // cannot do here without a display.
  proc::Outcome out = RunProgram(
      {}, {"SKERROW_DATA=" + data, "HOME=" + dir.path(), "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(out.exit_code, 1) << out.err;
  EXPECT_NE(out.err.find("window: "), std::string::npos) << out.err;
  auto st = base::Lstat(data);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->is_dir());
  EXPECT_EQ(st->mode & 0777, 0700u);
}

}  // namespace
