// Crash safety: a hub in a process of its own (this test program, started
// again as CrashChild.Hub) is killed with SIGKILL while the world store
// holds one of its requests, at points in backups, the restore, copies and
// pending saves. What it left must read whole, and a hub started again on
// the same folders must finish the round: every world backed up once, the
// pending saves sent, the restore done, and no half-made folder taken for a
// world.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/status.h"
#include "app/app.h"
#include "app/hub_fixture_test.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"
#include "finder/finder.h"
#include "keeper/keeper.h"
#include "nbt/nbt.h"
#include "proc/proc.h"
#include "testing/fake_home.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr int kRegions = 6;  // region files per world: a fetch or a send has several to cut

std::string Region(const std::string& world, int i) {
  return world + " region " + std::to_string(i) + std::string(3000, static_cast<char>('a' + i));
}

// A world folder named `name` whose region files hold `tag`'s bytes.
void WorldFolder(const std::string& path, const std::string& name, const std::string& tag,
                 int files = kRegions) {
  ASSERT_TRUE(base::MakeDirs(path + "/region").ok());
  ASSERT_TRUE(base::WriteFileAtomic(path + "/level.dat", testkit::LevelDat(name)).ok());
  for (int i = 0; i < files; i++) {
    ASSERT_TRUE(
        base::WriteFileAtomic(path + "/region/r." + std::to_string(i) + ".0.mca", Region(tag, i))
            .ok());
  }
}

// The hub of both processes: the same folders, the same store, fast loops.
void HubOn(App& hub, const std::string& root, const std::string& store) {
  hub.Data = root + "/data";
  hub.GameDir = root + "/game";
  hub.Env = std::map<std::string, std::string>{};
  OffTheNet(hub.Endpoints);
  hub.Endpoints.WorldStore = store;
  hub.DriverImage = FakeDriverBytes();
  WorldTimes& t = hub.Times;
  t.Request = t.List = 5s;
  t.Round = 100ms;
  t.ListEvery = 200ms;
  t.BackUpEvery = 300ms;
  t.SignInBack = 300ms;
  t.FriendsRound = 300ms;
  t.PresenceEvery = 1s;
  t.FinishStep = 10ms;
  {
    std::lock_guard lock(hub.mu);
    hub.set.Account = "Alex";
    hub.set.WorldKeys["Alex"] = "k-alex";
  }
  ASSERT_TRUE(base::MakeDirs(hub.Data).ok());
  hub.saveSettings();
  ASSERT_TRUE(base::WriteFileAtomic(
                  base::JoinPath(hub.Data, base::datafiles::kDriverAccounts),
                  base::Json{{"accounts", base::Json::array({{{"username", "Alex"},
                                                              {"access_token", "game-token"}}})}}
                      .dump())
                  .ok());
}

// What the child does once its hub runs, besides the hub's own loops.
enum class Action { kNothing, kCopyVersion, kCopyHere };

// The child: a hub left running until it is killed. Skipped unless the
// crash test started it.
TEST(CrashChild, Hub) {
  const char* root_env = std::getenv("VELTRIN_CRASH_ROOT");
  if (!root_env) GTEST_SKIP() << "started by CrashSafety";
  const std::string root = root_env;
  const auto action = static_cast<Action>(std::atoi(std::getenv("VELTRIN_CRASH_ACTION")));
  App hub;
  HubOn(hub, root, std::getenv("VELTRIN_CRASH_STORE"));
  auto log = base::Logger::Open(root + "/child.log", false);
  ASSERT_TRUE(log.has_value());
  hub.Log = *log;
  auto side = std::make_shared<StoreSide>(hub);
  hub.World = side;
  ASSERT_TRUE(hub.Start().ok());
  if (action != Action::kNothing) {
    // The copy's source row, once the store list is known.
    ASSERT_TRUE(
        testkit::Within(testkit::Slow(20s), [&] { return side->knownStoreWorlds().has_value(); }));
    const std::string folder = action == Action::kCopyVersion ? "Castle" : "Meadow";
    BackupWorld row;
    row.Name = folder;
    row.Playable = true;
    row.Path = base::JoinPath(hub.GameDir, "saves/" + folder);
    row.ID = finder::World{.Path = row.Path}.ID();
    row.Folder = folder;
    row.Mine = true;
    Moment at{.At = std::chrono::system_clock::now(), .Now = true};
    if (action == Action::kCopyVersion) {
      row.StoreID = "own-castle";
      const std::vector<worldsync::WorldInfo> known = side->knownStoreWorlds().value();
      for (const auto& w : known)
        if (w.ID == row.StoreID) row.Info = w;
      at = Moment{.At = std::chrono::system_clock::now(), .Version = 1};
    }
    side->StartCopy(row, at, folder + " copy", "survival");
  }
  for (;;) pause();
}

enum class Scene { kBackup, kPending, kRestore, kCopyVersion, kCopyHere };

struct Point {
  const char* name;
  Scene scene;
  std::string method;
  // The request the kill comes in, given the seeded region file; empty:
  // the kill comes when a half-made copy folder shows in saves.
  std::function<std::string(int region)> path;
};

std::string Blob(const std::string& tag, int i) {
  return "/v1/blobs/" + codec::Sha256Hex(Region(tag, i));
}

class CrashSafety : public ::testing::Test {
 protected:
  CrashSafety() {
    EXPECT_TRUE(store.Start().ok());
    store.AddAccount("k-alex", "Alex", kAlex);
    store.AddAccount("seed", "Alex", kAlex);  // the same player's other computer
  }

  std::string Saves(const std::string& root, const std::string& folder = "") {
    return base::JoinPath(root + "/game/saves", folder);
  }

  // A store world of Alex's saved from another computer, once per tag.
  void StoreWorld(const std::string& id, const std::string& name,
                  const std::vector<std::string>& tags, bool shared = false) {
    const std::string folder = dir.Join("seed/" + id);
    worldsync::Client c;
    c.Server = store.url();
    c.Token = "seed";
    c.StateDir = seed_state_;
    for (const std::string& tag : tags) {
      WorldFolder(folder, name, tag);
      worldsync::SaveOptions o;
      o.Name = name;
      ASSERT_TRUE(worldsync::Save(base::Context::Background(), c, id, folder, o).ok()) << id;
    }
    store.With([&](testkit::FakeStore::State& s) {
      s.folders[id].info["name"] = name;
      s.folders[id].info["shared"] = shared;
      return 0;
    });
  }

  // The folders and store worlds a scene starts from.
  void Prepare(const std::string& root, Scene scene) {
    ASSERT_TRUE(base::MakeDirs(Saves(root)).ok());
    ASSERT_TRUE(base::MakeDirs(root + "/data").ok());
    // A store of this point's worlds alone, saved by a computer of its own.
    store.With([](testkit::FakeStore::State& s) { return s.folders.clear(); });
    seed_state_ = root + "/seed-state";
    OwnWorlds own;
    switch (scene) {
      case Scene::kBackup:
        // Castle was sent before and changed since; Meadow is new.
        StoreWorld("own-castle", "Castle", {"castle v1"});
        WorldFolder(Saves(root, "Castle"), "Castle", "castle here");
        WorldFolder(Saves(root, "Meadow"), "Meadow", "meadow");
        own.Worlds["Castle"] = {.ID = "own-castle", .Account = "Alex", .Saved = 1};
        own.Restored["Alex"] = true;
        break;
      case Scene::kPending:
        // The final save of a shared game did not go up.
        StoreWorld("w-shared", "Shared", {"shared v1"}, true);
        {
          // Fetched here to be played, then played.
          worldsync::Client c;
          c.Server = store.url();
          c.Token = "k-alex";
          c.StateDir = base::JoinPath(root + "/data", base::datafiles::kWorlds);
          ASSERT_TRUE(
              worldsync::Fetch(base::Context::Background(), c, "w-shared", Saves(root, "Shared"))
                  .ok());
        }
        WorldFolder(Saves(root, "Shared"), "Shared", "shared here");
        own.Worlds["Shared"] = {.ID = "w-shared", .From = "Bob"};
        own.Restored["Alex"] = true;
        ASSERT_TRUE(
            base::WriteFileAtomic(
                root + "/data/pending-saves.json",
                EncodePending(
                    {{.World = "w-shared", .Folder = "Shared", .Label = "Shared", .PlaySecs = 60}}))
                .ok());
        break;
      case Scene::kRestore:
        // A new computer: an empty saves, two own worlds on the store.
        StoreWorld("own-castle", "Castle", {"castle v1"});
        StoreWorld("own-farm", "Farm", {"farm v1"});
        break;
      case Scene::kCopyVersion:
        // A copy of Castle's first version; the folder here is the second.
        StoreWorld("own-castle", "Castle", {"castle v1", "castle v2"});
        WorldFolder(Saves(root, "Castle"), "Castle", "castle v2");
        own.Worlds["Castle"] = {.ID = "own-castle", .Account = "Alex"};
        own.Restored["Alex"] = true;
        break;
      case Scene::kCopyHere:
        // A copy of a world of many files, made on this computer.
        WorldFolder(Saves(root, "Meadow"), "Meadow", "meadow", 1500);
        own.Restored["Alex"] = true;
        break;
    }
    if (scene != Scene::kRestore) {
      // The own worlds up to date as far as the scene does not say otherwise.
      for (auto& [folder, w] : own.Worlds)
        if (w.Saved == 0 && w.From.empty()) w.Saved = StoreSide::newestFile(Saves(root, folder));
      ASSERT_TRUE(base::WriteFileAtomic(root + "/data/own-worlds.json", EncodeOwnWorlds(own)).ok());
    }
    store.ClearRequests();
  }

  // Whatever a killed hub left must read whole.
  void ReadsWhole(const std::string& root) {
    auto own = base::ReadFile(root + "/data/own-worlds.json");
    if (own) {
      OwnWorlds w;
      EXPECT_TRUE(DecodeOwnWorlds(*own, w)) << *own;
    }
    auto pending = base::ReadFile(root + "/data/pending-saves.json");
    if (pending) {
      auto j = base::ParseJson(*pending);
      EXPECT_TRUE(j && j->is_array()) << *pending;
      if (j && j->is_array()) {
        EXPECT_EQ(DecodePending(*pending).size(), j->size()) << *pending;
      }
    }
    auto borrowed = base::ReadFile(root + "/data/borrowed.json");
    if (borrowed) {
      auto j = base::ParseJson(*borrowed);
      EXPECT_TRUE(j && j->is_object()) << *borrowed;
    }
  }

  static std::string Tail(const std::string& file) {
    std::string text = base::ReadFile(file).value_or("");
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  // Runs one point: the child killed there, then a hub started again.
  void Run(const Point& p, int region) {
    SCOPED_TRACE(std::string(p.name) + ", region file " + std::to_string(region));
    const std::string root = dir.Join(p.name);
    Prepare(root, p.scene);
    if (HasFatalFailure()) return;

    std::shared_ptr<testkit::FakeStore::Gate> gate;
    if (p.path) gate = store.Block(p.method, p.path(region));
    Action action = p.scene == Scene::kCopyVersion ? Action::kCopyVersion
                    : p.scene == Scene::kCopyHere  ? Action::kCopyHere
                                                   : Action::kNothing;
    proc::Options opts;
    opts.env = {"VELTRIN_CRASH_ROOT=" + root, "VELTRIN_CRASH_STORE=" + store.url(),
                "VELTRIN_CRASH_ACTION=" + std::to_string(static_cast<int>(action))};
    auto child = proc::Process::Start(
        base::Context::Background(), {proc::SelfPath(), "--gtest_filter=CrashChild.Hub"}, opts, {});
    ASSERT_TRUE(child.has_value()) << child.error().text();

    bool there = false;
    if (gate) {
      there = gate->WaitArrived(testkit::Slow(30s));
    } else {
      there = testkit::Within(testkit::Slow(30s), [&] {
        for (const base::FileInfo& f :
             base::ReadDir(Saves(root)).value_or(std::vector<base::FileInfo>{}))
          if (f.name.starts_with(".veltrin-part-")) return true;
        return false;
      });
    }
    (*child)->Kill();
    (void)(*child)->Wait();
    if (gate) gate->Let();  // the store goes on with what it got, as it would
    ASSERT_TRUE(there) << "the child never came to the point\n" << Tail(root + "/child.log");
    ReadsWhole(root);

    // Started again, the hub finishes the round.
    App hub;
    HubOn(hub, root, store.url());
    std::vector<std::string> lines;
    std::mutex lines_mu;
    hub.Log = base::Logger::CaptureForTesting([&](const std::string& line) {
      std::lock_guard lock(lines_mu);
      lines.push_back(line);
    });
    auto side = std::make_shared<StoreSide>(hub);
    hub.World = side;
    ASSERT_TRUE(hub.Start().ok());
    auto done = [&] {
      if (base::Exists(root + "/data/pending-saves.json")) return false;
      OwnWorlds own = side->loadOwnWorlds();
      if (!own.Restored.contains("Alex")) return false;
      for (const std::string& folder : side->singlePlayer()) {
        auto it = own.Worlds.find(folder);
        if (it == own.Worlds.end()) return false;
        if (it->second.From.empty() &&
            it->second.Saved != StoreSide::newestFile(Saves(root, folder)))
          return false;
      }
      return true;
    };
    EXPECT_TRUE(testkit::Within(testkit::Slow(30s), done)) << [&] {
      std::lock_guard lock(lines_mu);
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      return all;
    }();
    hub.Close();
    ReadsWhole(root);

    // No half-made folder counts as a world, and every world is there once.
    OwnWorlds own = side->loadOwnWorlds();
    const std::vector<std::string> worlds = side->singlePlayer();
    for (const std::string& folder : worlds) {
      EXPECT_FALSE(folder.starts_with(".")) << folder;
      EXPECT_TRUE(own.Worlds.contains(folder)) << folder;
    }
    for (const base::FileInfo& f :
         base::ReadDir(Saves(root)).value_or(std::vector<base::FileInfo>{}))
      EXPECT_FALSE(f.name.starts_with(".veltrin-part-")) << f.name << " is left";
    for (const World& w : hub.Snapshot().Worlds)
      EXPECT_FALSE(w.Folder.starts_with(".veltrin-part-")) << w.Folder;
    for (const auto& [folder, w] : own.Worlds) EXPECT_FALSE(folder.starts_with(".")) << folder;
    std::map<std::string, int> names;  // store worlds of this scene by name
    store.WithShared([&](const testkit::FakeStore::State& s) {
      for (const auto& [id, f] : s.folders) {
        if (id.starts_with("own-") && f.versions.size() > 0)
          names[base::GetString(f.info, "name")]++;
      }
      return 0;
    });
    switch (p.scene) {
      case Scene::kBackup:
        EXPECT_EQ(std::set<std::string>(worlds.begin(), worlds.end()),
                  (std::set<std::string>{"Castle", "Meadow"}));
        EXPECT_EQ(names["Meadow"], 1) << "Meadow is sent as one world";
        break;
      case Scene::kRestore:
        EXPECT_EQ(std::set<std::string>(worlds.begin(), worlds.end()),
                  (std::set<std::string>{"Castle", "Farm"}));
        for (const std::string& folder : worlds) {
          const std::string tag = folder == "Castle" ? "castle v1" : "farm v1";
          for (int i = 0; i < kRegions; i++) {
            EXPECT_EQ(
                base::ReadFile(Saves(root, folder + "/region/r." + std::to_string(i) + ".0.mca"))
                    .value_or(""),
                Region(tag, i))
                << folder;
          }
        }
        EXPECT_EQ(names["Castle"], 1);
        EXPECT_EQ(names["Farm"], 1);
        break;
      case Scene::kCopyVersion:
      case Scene::kCopyHere:
        // A copy here is a whole one, recorded as a copy; none is sent as
        // a world of its own.
        for (const std::string& folder : worlds) {
          if (folder == "Castle" || folder == "Meadow") continue;
          ASSERT_TRUE(own.Worlds.contains(folder));
          EXPECT_TRUE(own.Worlds[folder].CopyOf.has_value()) << folder << " is a copy";
        }
        EXPECT_LE(worlds.size(), 2u);
        break;
      case Scene::kPending: {
        auto shared = store.GetFolder("w-shared");
        ASSERT_TRUE(shared);
        EXPECT_GE(shared->info.value("head", 0), 2);
        break;
      }
    }
    store.ClearRequests();
  }

  static constexpr int64_t kAlex = 10;
  std::string seed_state_;
  testkit::TempDir dir;
  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
};

TEST_F(CrashSafety, KilledAtTenPointsTheNextStartFinishesTheRound) {
  // The seed picks the region file whose request is held at each point;
  // VELTRIN_CRASH_SEED replays another run.
  unsigned seed = 27;
  if (const char* s = std::getenv("VELTRIN_CRASH_SEED")) seed = std::strtoul(s, nullptr, 10);
  std::mt19937 rng(seed);
  const std::vector<Point> points = {
      {"backup-upload", Scene::kBackup, "PUT", [](int i) { return Blob("meadow", i); }},
      {"backup-new-commit", Scene::kBackup, "POST",
       [](int) { return std::string("/v1/folders/own-[0-9a-f]{24}/versions"); }},
      {"backup-commit", Scene::kBackup, "POST",
       [](int) { return std::string("/v1/folders/own-castle/versions"); }},
      {"pending-upload", Scene::kPending, "PUT", [](int i) { return Blob("shared here", i); }},
      {"pending-commit", Scene::kPending, "POST",
       [](int) { return std::string("/v1/folders/w-shared/versions"); }},
      {"restore-fetch", Scene::kRestore, "GET", [](int i) { return Blob("castle v1", i); }},
      {"restore-next", Scene::kRestore, "GET",
       [](int) { return std::string("/v1/folders/own-farm/versions/head"); }},
      {"copy-on-store", Scene::kCopyVersion, "POST",
       [](int) { return std::string("/v1/folders/own-castle/copy"); }},
      {"copy-fetch", Scene::kCopyVersion, "GET", [](int i) { return Blob("castle v1", i); }},
      {"copy-here", Scene::kCopyHere, "", nullptr},
  };
  std::cout << "seed " << seed << "\n";
  for (const Point& p : points) {
    Run(p, static_cast<int>(rng() % kRegions));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace app
