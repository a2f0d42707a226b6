#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/backup_fixture_test.h"
#include "app/folders_internal.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "storage/storage.h"

namespace app {
namespace {

using base::Json;
using namespace std::chrono_literals;

class BackupLink : public BackupFixture {
 protected:
  BackupLink() { EXPECT_TRUE(backup.Start().ok()); }
  ~BackupLink() override { hub.reset(); }

  // Starts the hub with Alex as the driver's account; the start reads the
  // settings afresh, so the key is given again.
  void Start() {
    dir.Put(
        "data/portablemc_msa.json",
        R"({"accounts": [{"username": "Alex", "uuid": "00000001-0000-0002-0000-000300000004"}]})");
    ASSERT_TRUE(hub->Start().ok());
    SignIn("Alex", "k-alex");
  }
  std::string StorageFile() { return dir.Join("data/storage.json"); }
  storage::Conn Conn() { return storage::Load(hub->Data); }
  void SaveConn(const std::string& server, const std::string& key) {
    storage::Conn conn;
    conn.Server = server;
    conn.Key = key;
    ASSERT_TRUE(storage::Save(hub->Data, conn).ok());
  }
  bool Settled(bool Snapshot::*flag) {
    return Eventually([&] { return !(hub->Snapshot().*flag); });
  }

  testkit::FakeStore backup;  // the household's backup server
  testkit::FakeVersions backupVersions{backup};
};

TEST_F(BackupLink, ConnectTable) {
  Start();
  struct Case {
    const char* name;
    std::function<void(testkit::FakeStore&)> setup;
    // The form's fields, with "$" standing for the server's address.
    std::string link, key;
    std::string problem;  // empty: connected
    std::string server = "$", want_key = "", want_name = "";
    bool sent = true;  // the server got a request
  };
  Case cases[] = {
      {"an invite link in capitals with a slash; the key is ignored",
       [](testkit::FakeStore& s) { s.AddJoinCode("abc123", "k-house", "Alex's house"); },
       "  $/join/ABC123/ ", "typed", "", "$", "k-house", "Alex's house"},
      {"an address and its key, trailing slashes dropped", nullptr, "$//", " k-typed ", "", "$",
       "k-typed"},
      {"an address without a scheme is https", nullptr, "127.0.0.1:1", "k",
       "Couldn't reach that server. Check the address and the internet, then try again.", "", "",
       "", false},
      {"an address without a key", nullptr, "$", "  ", "Type the key that goes with this server.",
       "", "", "", false},
      {"a used-up invite", nullptr, "$/join/gone", "",
       "That link doesn't work any more. Ask whoever sent it for a new one."},
      {"a wrong key", [](testkit::FakeStore& s) { s.AddAccount("k-right", "Alex"); }, "$",
       "k-wrong", "That key doesn't work on this server. Check it and try again."},
      {"a server failing", [](testkit::FakeStore& s) { s.FailNext("GET", "/v1/folders", 500); },
       "$", "k", "Couldn't reach that server. Check the address and the internet, then try again."},
      {"a server that is down", [](testkit::FakeStore& s) { s.SetDown(true); }, "$", "k",
       "Couldn't reach that server. Check the address and the internet, then try again."},
      {"plain http to another computer, as a link", nullptr, "http://backups.example/join/abc", "",
       "That server's address must begin with https://.", "", "", "", false},
      {"plain http to another computer, as an address", nullptr, "http://192.0.2.1:8080", "k",
       "That server's address must begin with https://.", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeStore server;
    ASSERT_TRUE(server.Start().ok());
    if (c.setup) c.setup(server);
    auto fill = [&](std::string text) {
      if (size_t at = text.find('$'); at != std::string::npos) text.replace(at, 1, server.url());
      return text;
    };
    IGNORE_ERROR(base::RemoveAll(StorageFile()));
    hub->update([](Snapshot& s) {
      s.Connected = false;
      s.Screen = ScreenConnect;
      s.ConnectProblem = "an earlier problem";
      s.Notice.clear();
    });

    ASSERT_TRUE(world->Connect(fill(c.link), c.key));
    ASSERT_TRUE(Settled(&Snapshot::Connecting));
    Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.ConnectProblem, c.problem);
    EXPECT_EQ(!server.Requests().empty(), c.sent);
    if (!c.problem.empty()) {
      EXPECT_FALSE(s.Connected);
      EXPECT_EQ(s.Screen, ScreenConnect);
      EXPECT_FALSE(base::Exists(StorageFile()));
      continue;
    }
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(s.Screen, ScreenWorlds);
    EXPECT_EQ(s.Notice, "Connected. Your worlds are backed up to that server too from now on.");
    storage::Conn conn = Conn();
    EXPECT_EQ(conn.Server, fill(c.server));
    EXPECT_EQ(conn.Key, c.want_key.empty() ? std::string(base::TrimSpace(c.key)) : c.want_key);
    EXPECT_EQ(conn.Name, c.want_name);
    EXPECT_EQ(conn.Since, 0);
    EXPECT_EQ(base::Stat(StorageFile())->mode & 0777, 0600u);
    EXPECT_TRUE(Logged("connected to " + server.url()));
  }
}

TEST_F(BackupLink, AnEmptyFormStartsNothing) {
  EXPECT_FALSE(world->Connect("   ", "k"));
  EXPECT_EQ(hub->Snapshot().ConnectProblem,
            "Paste the link you were sent, or type a server address.");
  EXPECT_FALSE(hub->Snapshot().Connecting);
}

TEST_F(BackupLink, TieToAccount) {
  // No connection yet: the world store itself under the account's key.
  world->tieToAccount("k-alex", "Alex");
  storage::Conn conn = Conn();
  EXPECT_EQ(conn.Server, store.url());
  EXPECT_EQ(conn.Key, "k-alex");
  EXPECT_EQ(conn.Name, "Alex");
  EXPECT_TRUE(Logged("storage: backing up as Alex"));

  // The same key: nothing to do.
  SaveConn(backup.url(), "k-alex");
  world->tieToAccount("k-alex", "Alex");
  EXPECT_TRUE(backup.Requests().empty());

  // Another server: the account's key is linked to it, the connection kept.
  SaveConn(backup.url(), "k-house");
  world->tieToAccount("k-alex", "Alex");
  auto links = backup.With([](testkit::FakeStore::State& s) { return s.links; });
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{{"k-house", "k-alex"}}));
  EXPECT_EQ(Conn().Key, "k-house");
  EXPECT_TRUE(Logged("storage: Alex gets this computer's worlds back anywhere"));

  // A refusal is only logged.
  backup.FailNext("POST", "/v1/link", 403);
  world->tieToAccount("k-sam", "Sam");
  EXPECT_TRUE(Logged("link Sam: link: 403"));

  // Plain http to another computer never gets the key.
  SaveConn("http://backups.example", "k-house");
  world->tieToAccount("k-alex", "Alex");
  EXPECT_EQ(Conn().Server, "http://backups.example");
  EXPECT_TRUE(Logged("not linked"));
}

TEST_F(BackupLink, RefreshElsewhereListsOnlyWorldsNotHere) {
  SaveConn(backup.url(), "k-house");
  const std::string away = "own-" + std::string(24, 'a');
  const std::string copied = "own-" + std::string(24, 'b');
  const std::string recorded = "own-" + std::string(24, 'c');
  Seed(backup, away, {{"name", "Away"}, {"backup", true}, {"playedAt", 1'700'000'000'000}});
  Seed(backup, copied, {{"name", "Copied"}, {"backup", true}});
  Seed(backup, recorded, {{"name", "Recorded"}, {"backup", true}});
  Seed(backup, "own-" + std::string(24, 'd'), {{"name", "Not a backup"}});
  Seed(backup, "w-" + std::string(24, 'e'), {{"name", "Not own"}, {"backup", true}});
  backup.AddWorld({{"id", "own-" + std::string(24, 'f')}, {"backup", true}, {"head", 0}});
  ASSERT_TRUE(base::MakeDirs(dir.Join("data/copies/worlds/" + std::string(24, 'b'))).ok());
  world->changeOwnWorlds([&](OwnWorlds& o) { o.Worlds["Recorded"] = {.ID = recorded}; });

  world->refreshElsewhere();
  std::vector<BackupWorld> rows;
  {
    std::lock_guard lock(hub->mu);
    rows = hub->elsewhere;
  }
  BackupWorld want;
  want.ID = away;
  want.Name = "Away";
  want.Status = "From another computer";
  want.Copies = 1;
  want.Remote = true;
  want.LastPlayed = base::Time(std::chrono::milliseconds(1'700'000'000'000));
  EXPECT_EQ(rows, std::vector<BackupWorld>{want});

  // A failed listing keeps the rows.
  backup.FailNext("GET", "/v1/folders", 500);
  world->refreshElsewhere();
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->elsewhere.size(), 1u);
  }
  EXPECT_TRUE(Logged("worlds on storage: "));
}

// Without storage.json the connection is made from the settings' key, on
// the world store the hub itself uses: SKERROW_WORLDS_SERVER before the
// built-in address.
TEST_F(BackupLink, AConnectionFromTheSettingsUsesTheHubsWorldStore) {
  hub->Env = std::map<std::string, std::string>{{"SKERROW_WORLDS_SERVER", backup.url()}};
  dir.Put("data/settings.json", R"({"account": "Alex", "worldKeys": {"Alex": "k-alex"}})");
  world->refreshElsewhere();
  EXPECT_EQ(Conn().Server, backup.url());
  EXPECT_EQ(Conn().Key, "k-alex");
  EXPECT_EQ(backup.Requests("GET", "/v1/folders").size(), 1u);
  EXPECT_TRUE(store.Requests("GET", "/v1/folders").empty());
}

TEST_F(BackupLink, TheListingThatEndsLastWins) {
  SaveConn(backup.url(), "k-house");
  const std::string first = "own-" + std::string(24, '1');
  Seed(backup, first, {{"name", "First"}, {"backup", true}});
  auto held = backup.Block("GET", "/v1/folders");
  auto slow = std::async(std::launch::async, [&] { world->refreshElsewhere(); });
  ASSERT_TRUE(held->WaitArrived(10s));
  world->refreshElsewhere();
  auto names = [&] {
    std::vector<std::string> out;
    std::lock_guard lock(hub->mu);
    for (const BackupWorld& w : hub->elsewhere) out.push_back(w.Name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"First"});
  Seed(backup, "own-" + std::string(24, '2'), {{"name", "Second"}, {"backup", true}});
  held->Let();
  slow.get();
  EXPECT_EQ(names(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(BackupLink, BringBackRemoteTable) {
  Start();
  SaveConn(backup.url(), "k-house");
  const std::string id = "own-" + std::string(24, 'a');
  Seed(backup, id, {{"name", "Cliffs"}, {"backup", true}});
  const std::string bedrock = "own-" + std::string(24, 'b');
  Seed(backup, bedrock, {{"name", "Pocket"}, {"backup", true}}, true);
  struct Case {
    const char* name;
    std::string id, world;
    std::string notice;
    std::string target = "";  // under saves; empty: nothing arrives
    bool exdev = false;
  };
  const std::string notGot = " right now. Check the internet, then try again.";
  Case cases[] = {
      {"a world comes into saves", id, "Cliffs", "Cliffs is back in Minecraft's world list.",
       "Cliffs"},
      {"a taken name gets a number", id, "Cliffs", "Cliffs is back in Minecraft's world list.",
       "Cliffs 2"},
      {"a name that is a path stays in saves", id, "../x/..",
       "../x/.. is back in Minecraft's world list.", "-x-"},
      {"across file systems", id, "Far", "Far is back in Minecraft's world list.", "Far", true},
      {"no key", "own-", "Bare", "Couldn't get Bare" + notGot},
      {"a parent folder", "own-..", "Up", "Couldn't get Up" + notGot},
      {"a path", "own-a/b", "Deep", "Couldn't get Deep" + notGot},
      {"not on the server", "own-" + std::string(24, 'c'), "Lost", "Couldn't get Lost" + notGot},
      {"a Bedrock world without Bedrock here", bedrock, "Pocket",
       "Pocket is a Bedrock world. Open Minecraft Bedrock once on this computer, then try "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<internal::ScopedFolderOpsForTesting> exdev;
    if (c.exdev)
      exdev = std::make_unique<internal::ScopedFolderOpsForTesting>(
          [](const std::string& from, const std::string& to) {
            return base::Error::FromErrno("rename " + from + " " + to, EXDEV);
          });
    {
      std::lock_guard lock(hub->mu);
      BackupWorld row;
      row.ID = c.id;
      row.Name = c.world;
      row.Remote = true;
      hub->elsewhere = {row};
    }
    auto entries = [&] {
      auto list = base::ReadDir(Saves());
      return list ? list->size() : size_t{0};
    };
    const size_t before = entries();
    world->BringBackRemote(c.id, c.world);
    EXPECT_TRUE(hub->Snapshot().Restoring);
    ASSERT_TRUE(Settled(&Snapshot::Restoring));
    EXPECT_EQ(Notice(), c.notice);
    if (c.target.empty()) {
      EXPECT_EQ(entries(), before);
      continue;
    }
    EXPECT_EQ(entries(), before + 1);
    EXPECT_TRUE(base::Exists(Saves(c.target + "/region/r.0.0.mca")));
    EXPECT_FALSE(base::Exists(dir.Join("data/incoming/" + std::string(24, 'a'))));
    std::lock_guard lock(hub->mu);
    EXPECT_TRUE(hub->elsewhere.empty()) << "the row goes";
  }
  EXPECT_EQ(reports->Named("world_restored").size(), 4u);
  EXPECT_EQ(reports->Named("world_restored")[0].fields["from"], "storage");
  EXPECT_TRUE(Logged("bring back own-..: "));
  // Only saves and incoming were written: the Bedrock world waits there.
  EXPECT_TRUE(base::Exists(dir.Join("data/incoming/" + std::string(24, 'b') + "/db/CURRENT")));
  EXPECT_FALSE(base::Exists(dir.Join("x")));
  EXPECT_FALSE(base::Exists(dir.Join("game/x")));
}

TEST_F(BackupLink, WithoutAConnectionNothingStarts) {
  Start();
  world->BringBackRemote("own-" + std::string(24, 'a'), "Cliffs");
  EXPECT_FALSE(hub->Snapshot().Restoring);
  world->refreshElsewhere();
  EXPECT_TRUE(backup.Requests().empty());
}

// A hub closed while a restore and a bring-back wait on their stores ends
// both, clears Restoring and goes cleanly.
TEST_F(BackupLink, CloseEndsAHeldRestoreAndBringBack) {
  // Set up first: the store loop's first round may be the restore that is
  // held.
  Seed(store, "own-" + std::string(24, '1'), {{"name", "Restoring"}});
  auto fetch = store.Block("GET", "/v1/folders/own-1+/versions/head");
  Start();
  const std::string remote = "own-" + std::string(24, 'a');
  Seed(backup, remote, {{"name", "Remote"}, {"backup", true}});
  SaveConn(backup.url(), "k-house");
  auto bring = backup.Block("GET", "/v1/folders/own-a+/versions/head");
  hub->go([this](const base::Context& ctx) { world->restoreWorlds(ctx); });
  world->BringBackRemote(remote, "Remote");
  ASSERT_TRUE(fetch->WaitArrived(10s));
  ASSERT_TRUE(bring->WaitArrived(10s));

  auto began = std::chrono::steady_clock::now();
  hub->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_FALSE(hub->Snapshot().Restoring);
  EXPECT_FALSE(base::Exists(Saves("Restoring")));
  EXPECT_FALSE(base::Exists(Saves("Remote")));
  EXPECT_TRUE(world->loadOwnWorlds().Restoring.at("Alex"));
  hub.reset();
  fetch->Let();
  bring->Let();
}

}  // namespace
}  // namespace app
