// Shared play on one loopback world store: an unstarted hub with the real
// world side signed in as Alex, and "another computer" (Bob's client with a
// state folder of its own) that saves versions and claims worlds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/hub_fixture_test.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/json.h"
#include "nbt/nbt.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"
#include "testing/fake_reporter.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"
#include "worldstore/client.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace app {

// A world folder with a gzip level.dat named `name` and one more file.
inline void MakeWorldFolder(const std::string& path, const std::string& name,
                            const std::string& extra = "region bytes") {
  nbt::Compound data = nbt::NewCompound();
  data.Set("LevelName", nbt::Str(name));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  ASSERT_TRUE(base::MakeDirs(path + "/region").ok());
  ASSERT_TRUE(nbt::WriteFile(path + "/level.dat", root, true).ok());
  ASSERT_TRUE(base::WriteFileAtomic(path + "/region/r.0.0.mca", extra).ok());
}

inline std::string LevelName(const std::string& folder) {
  auto f = nbt::ReadFile(folder + "/level.dat");
  if (!f) return "";
  return f->root.GetCompound("Data").String("LevelName");
}

class SharedPlayTest : public ::testing::Test {
 protected:
  static constexpr const char* kWorld = "w-castle";

  SharedPlayTest() {
    EXPECT_TRUE(store.Start().ok());
    store.AddAccount("k-alex", "Alex", 10);
    store.AddAccount("k-bob", "Bob", 11);
    store.AddGameToken("game-token", "k-alex");
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = dir.Join("data");
    hub->GameDir = dir.Join("game");
    EXPECT_TRUE(base::MakeDirs(hub->Data).ok());
    EXPECT_TRUE(base::MakeDirs(dir.Join("game/saves")).ok());
    hub->Log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log.push_back(line);
    });
    hub->Report = reports;
    hub->Env = std::map<std::string, std::string>{};
    hub->pmc.Exe = FAKEDRIVER_PROGRAM;
    hub->pmc.MainDir = dir.Join("data/minecraft");
    hub->pmc.Accounts = dir.Join("data/portablemc_msa.json");
    EXPECT_TRUE(base::MakeDirs(hub->pmc.MainDir).ok());
    dir.Put("data/portablemc_msa.json",
            base::Json{{"accounts", base::Json::array(
                                        {{{"username", "Alex"}, {"access_token", "game-token"}}})}}
                .dump());
    hub->Endpoints.WorldStore = store.url();
    {
      std::lock_guard lock(hub->mu);
      hub->set.Account = "Alex";
      hub->set.WorldKeys["Alex"] = "k-alex";
    }
    side = std::make_shared<StoreSide>(*hub);
    hub->World = side;
    bob.Server = store.url();
    bob.Token = "k-bob";
    bob.PC = "pc-bob";
    bob.StateDir = dir.Join("bob/state");
  }
  ~SharedPlayTest() override { hub.reset(); }

  // Adds the shared world and saves `versions` versions of it from Bob's
  // computer (each with other region bytes). Setting up forgets its requests.
  // Not shared, it is Alex's own world and "Bob" stands for another
  // computer of hers.
  void SharedWorld(int versions, const std::string& name = "Castle", bool shared = true) {
    store.AddWorld({{"id", kWorld}, {"name", name}, {"shared", shared}}, shared ? 11 : 10);
    store.With([](testkit::FakeStore::State& s) {
      s.folders[kWorld].invites["people"] = base::Json::array({10});
      return 0;
    });
    for (int i = 1; i <= versions; i++) BobSaves("v" + std::to_string(i), name);
    store.ClearRequests();  // tests look at this computer's requests
  }
  void BobSaves(const std::string& bytes, const std::string& name = "Castle") {
    MakeWorldFolder(dir.Join("bob/Castle"), name, bytes);
    worldsync::SaveOptions o;
    o.Name = name;
    ASSERT_TRUE(
        worldsync::Save(base::Context::Background(), bob, kWorld, dir.Join("bob/Castle"), o).ok());
  }
  // Bob's computer holds the claim, with or without an address.
  std::string BobClaims(const std::string& address = "") {
    auto got = bob.Claim(base::Context::Background(), kWorld);
    EXPECT_TRUE(got && got->Claimed);
    if (!address.empty()) {
      EXPECT_TRUE(bob.Beat(base::Context::Background(), kWorld, got->Claim, address));
    }
    store.ClearRequests();
    return got ? got->Claim : "";
  }
  // The claim the store holds for the world; empty when nobody hosts.
  std::string Held() { return store.GetFolder(kWorld)->claim; }
  int64_t Head() {
    auto f = store.GetFolder(kWorld);
    return f ? f->info.value("head", int64_t{0}) : -1;
  }
  What Castle(const std::string& folder = "Castle") {
    What w;
    w.World = folder;
    w.Label = "Castle";
    w.Shared = kWorld;
    return w;
  }
  bool Logged(const std::string& part) {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Notice() {
    std::lock_guard lock(hub->mu);
    return hub->snap.Notice;
  }
  // The method and path of every request after `from`, "POST /v1/..." each.
  std::vector<std::string> Calls(size_t from = 0) {
    std::vector<std::string> out;
    auto all = store.Requests();
    for (size_t i = from; i < all.size(); i++) out.push_back(all[i].method + " " + all[i].path);
    return out;
  }

  testkit::TempDir dir;
  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
  std::shared_ptr<testkit::FakeReporter> reports = std::make_shared<testkit::FakeReporter>();
  std::mutex log_mu;
  std::vector<std::string> log;
  std::unique_ptr<App> hub;
  std::shared_ptr<StoreSide> side;
  worldsync::Client bob;
};

// A started hub with the real world side and nobody signed in to the game
// (its sign-in hangs), so that a start waits for an account with its label
// shown: a label left after a check means the check handed the world to Play.
class StartedHubTest : public SharedPlayTest {
 protected:
  StartedHubTest() {
    EXPECT_TRUE(modrinth.Start().ok());
    testkit::AddPackReleases(modrinth);
    hub->DriverImage = FakeDriverBytes();
    hub->Endpoints.Modrinth = modrinth.api();
    hub->Endpoints.ModBase = modrinth.mod_base();
    IGNORE_ERROR(base::RemoveAll(dir.Join("data/portablemc_msa.json")));
    // The sign-in the start begins never ends: no account comes.
    dir.Put("data/minecraft/fakedriver.json", R"({"login": {"hang": true}})");
    {
      std::lock_guard lock(hub->mu);
      hub->set.Account.clear();
      hub->set.WorldKeys.clear();
    }
    (*hub->Env)["SKERROW_WORLDS_TOKEN"] = "k-alex";
  }
  ~StartedHubTest() override { hub.reset(); }

  void SetUp() override { ASSERT_TRUE(hub->Start().ok()); }

  // Alex's world fetched here at version 1, with version 2 saved since on
  // another computer.
  World Behind(bool shared = false) {
    SharedWorld(1, "Castle", shared);
    auto client = side->worldClient();
    worldsync::FetchOptions o;
    EXPECT_TRUE(worldsync::Fetch(base::Context::Background(), *client, kWorld,
                                 dir.Join("game/saves/Castle"), o)
                    .ok());
    side->changeOwnWorlds([](OwnWorlds& w) { w.Worlds["Castle"] = {.ID = kWorld, .Saved = 1}; });
    BobSaves("v2");
    store.ClearRequests();
    World row;
    row.Folder = "Castle";
    row.Name = "Castle";
    row.ID = kWorld;
    row.Mine = !shared;
    return row;
  }
  bool Checking() {
    std::lock_guard lock(hub->mu);
    return hub->checking;
  }
  // Waits for the check to end; true when it handed the world to Play.
  bool Played(const std::string& label = "Castle") {
    EXPECT_TRUE(Eventually([&] { return !Checking(); }));
    return hub->Snapshot().Starting == label;
  }
  std::string Region(const std::string& folder) {
    return base::ReadFile(dir.Join("game/saves/" + folder + "/region/r.0.0.mca")).value_or("");
  }

  testkit::FakeModrinth modrinth;
};

}  // namespace app
