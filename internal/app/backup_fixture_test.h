// A hub with the real world side over a fake world store that keeps
// versions, signed in as Alex; not started unless a test starts it (tasks
// of the hub run only then).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/hub_fixture_test.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "testing/fake_home.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "worldsync/save.h"

namespace app {

class BackupFixture : public HubTest {
 protected:
  BackupFixture() {
    EXPECT_TRUE(store.Start().ok());
    hub->Endpoints.WorldStore = store.url();
    hub->Env = std::map<std::string, std::string>{};
    world = std::make_shared<StoreSide>(*hub);
    hub->World = world;
    EXPECT_TRUE(base::MakeDirs(hub->Data).ok());
    EXPECT_TRUE(base::MakeDirs(dir.Join("game/saves")).ok());
    SignIn("Alex", "k-alex");
  }
  ~BackupFixture() override { hub.reset(); }  // before the stores go

  void SignIn(const std::string& account, const std::string& key) {
    std::lock_guard lock(hub->mu);
    hub->set.Account = account;
    if (!key.empty()) hub->set.WorldKeys[account] = key;
  }

  std::string Saves(const std::string& folder = "") {
    return folder.empty() ? dir.Join("game/saves") : dir.Join("game/saves/" + folder);
  }

  // The world ids of the commits the store got, in order.
  std::vector<std::string> Commits(testkit::FakeStore& on) {
    std::vector<std::string> out;
    for (const auto& r : on.Requests("POST", "/v1/folders/[^/]+/versions")) {
      std::string id = r.path.substr(std::string("/v1/folders/").size());
      out.push_back(id.substr(0, id.find('/')));
    }
    return out;
  }
  std::vector<std::string> Commits() { return Commits(store); }

  // Saves a small world to a store under `id` and sets keys of its record
  // (owner 0 keeps the default account, whom every key signs in as).
  void Seed(testkit::FakeStore& on, const std::string& id, const base::Json& record,
            bool bedrock = false, int64_t owner = 0) {
    const std::string folder = dir.Join("seed/" + id);
    dir.Put("seed/" + id + "/level.dat", testkit::LevelDat(base::GetString(record, "name")));
    dir.Put("seed/" + id + (bedrock ? "/db/CURRENT" : "/region/r.0.0.mca"), "blocks of " + id);
    worldsync::Client c;
    c.Server = on.url();
    c.Token = "seed";
    c.StateDir = dir.Join("seed-state");
    ASSERT_TRUE(worldsync::Save(base::Context::Background(), c, id, folder).ok()) << id;
    on.With([&](testkit::FakeStore::State& s) {
      auto& f = s.folders[id];
      for (const auto& [k, v] : record.items()) f.info[k] = v;
      if (owner) {
        f.owner = owner;
        f.invites["people"] = base::Json::array({testkit::FakeStore::kDefaultAccount});
      }
      return 0;
    });
  }

  std::string Notice() { return hub->Snapshot().Notice; }

  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
  std::shared_ptr<StoreSide> world;
};

}  // namespace app
