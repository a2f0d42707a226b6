// World pages and copies over the fake world store: the backup fixture's
// hub (signed in as Alex, the store's default account) with helpers that
// make store worlds, copies in "saves" and the lists the window shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/status.h"
#include "app/backup_fixture_test.h"
#include "app/shared_fixture_test.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/json.h"
#include "finder/finder.h"
#include "keeper/keeper.h"

namespace app {

class PageFixture : public BackupFixture {
 protected:
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The store list, the local lists and the rows, as the hub's loops
  // refresh them.
  void Lists() {
    world->refreshWorldList(base::Context::Background());
    hub->Refresh();
    world->refreshBackups();
  }

  std::optional<BackupWorld> Row(const std::string& name) {
    const Snapshot s = hub->Snapshot();
    for (const BackupWorld& r : s.Backups)
      if (r.Name == name) return r;
    return std::nullopt;
  }

  // A store world of mine with `versions` saved versions (1 when 0 is
  // asked for: a world only exists on the store with one).
  void StoreWorld(const std::string& id, const std::string& name, int versions = 1,
                  base::Json extra = base::Json::object()) {
    extra["name"] = name;
    Seed(store, id, extra);
    store.With([&](testkit::FakeStore::State& s) {
      auto& f = s.folders[id];
      for (int v = 2; v <= versions; v++) {
        testkit::FakeStore::Version copy = f.versions.back();
        copy.info["version"] = v;
        f.versions.push_back(copy);
        f.info["head"] = v;
      }
      // An hour apart, the head now.
      for (auto& v : f.versions)
        v.info["receivedAt"] = NowMs() - (versions - v.info.value("version", 0)) * 3'600'000LL;
      return 0;
    });
  }

  // A copy of `parent` in saves/<folder> with its own-worlds entry; on the
  // store too (with one version) when `saved`.
  void Copy(const std::string& folder, const std::string& id, const std::string& name,
            const std::string& parent, const std::string& parentName, bool saved,
            int64_t created = 0) {
    MakeWorldFolder(Saves(folder), name);
    if (created == 0) created = NowMs();
    world->changeOwnWorlds([&](OwnWorlds& own) {
      OwnWorld e;
      e.ID = id;
      e.Account = "Alex";
      e.CopyOf = worldsync::CopyOf{.World = parent};
      e.CopyName = parentName;
      e.CopiedAt = created;
      own.Worlds[folder] = e;
    });
    if (saved) {
      StoreWorld(id, name, 1,
                 {{"parent", parent}, {"parentName", parentName}, {"createdAt", created}});
    }
  }

  OwnWorlds Own() { return world->loadOwnWorlds(); }

  static std::string ID(const std::string& path) { return finder::World{.Path = path}.ID(); }
  // The keeper's status: these Java worlds of saves, backed up `last`.
  void Status(const std::vector<std::string>& paths, base::Time last = {}) {
    agent::Status status;
    status.Written = std::chrono::system_clock::now();
    for (const std::string& p : paths) {
      keeper::State k;
      k.World = {.Path = p, .Name = base::BaseName(p), .Edition = "java", .Launcher = "Minecraft"};
      k.Copies = 1;
      k.LastCopy = last;
      status.Worlds.push_back(k);
    }
    agent::WriteStatus(hub->Data, status);
  }

  // Starts the hub (its tasks run the actions' work) and waits for the
  // store loop's first round, which backs up what "saves" holds: the worlds
  // a test makes afterwards are backed up only when it asks.
  // Alex, with the store key, is the driver's one account: the start signs
  // nobody else in.
  void StartHub() {
    hub->Times.Round = std::chrono::milliseconds(50);
    dir.Put("data/portablemc_msa.json",
            base::Json{{"accounts", base::Json::array(
                                        {{{"username", "Alex"}, {"access_token", "game-token"}}})}}
                .dump());
    hub->saveSettings();  // the start reads them afresh
    ASSERT_TRUE(hub->Start().ok());
    ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Screen == ScreenWorlds; }));
    // Each round asks for the hosts first: a second ask ends the first round.
    ASSERT_TRUE(Eventually([&] { return store.Requests("GET", "/v1/hosts").size() >= 2; }));
  }
};

}  // namespace app
