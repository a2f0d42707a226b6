#include "app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "app/hub_fixture_test.h"

namespace app {
namespace {

struct Row {
  std::string name, address;
  bool main = false, icon = false;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const std::vector<Server>& servers) {
  std::vector<Row> out;
  for (const Server& s : servers) out.push_back({s.Name, s.Address, s.Main, s.Icon != nullptr});
  return out;
}

std::vector<std::string> Folders(const std::vector<World>& worlds) {
  std::vector<std::string> out;
  for (const World& w : worlds) out.push_back(w.Folder);
  return out;
}

TEST_F(HubTest, RefreshListsWorldsAndServers) {
  const Row builtin{"Dovrel server", "play.builtin.example"};
  struct Case {
    const char* what;
    std::string settings;  // none: no file
    std::vector<Entry> servers;
    MainWorld main;
    std::vector<std::string> worlds;
    std::vector<Row> rows;
  } cases[] = {
      {"no settings",
       "",
       {{"Home", "home.example"}, {"Other", "other.example", true}},
       {},
       {"b", "a", "main"},
       {builtin, {"Home", "home.example"}, {"Other", "other.example", false, true}}},
      {"main with only an id hides its folder and adds no row",
       R"({"mainWorld": {"name": "Ours", "id": "w1", "folder": "main"}})",
       {},
       {"Ours", "w1", "main", ""},
       {"b", "a"},
       {builtin}},
      {"main with only a folder counts as none",
       R"({"mainWorld": {"name": "Ours", "folder": "main"}})",
       {},
       {},
       {"b", "a", "main"},
       {builtin}},
      {"an address with an empty name shows the address",
       R"({"mainWorld": {"name": "", "address": "our.example"}})",
       {},
       {"our.example", "", "", "our.example"},
       {"b", "a", "main"},
       {builtin, {"our.example", "our.example", true}}},
      {"the built-in server in servers.dat keeps its row",
       "",
       {{"Ours too", "Play.Builtin.Example:25565", true}, {"Home", "home.example"}},
       {},
       {"b", "a", "main"},
       {{"Ours too", "Play.Builtin.Example:25565", false, true}, {"Home", "home.example"}}},
      {"the main server twice gives its first icon to the main row",
       R"({"mainWorld": {"name": "Ours", "address": "our.example"}})",
       {{"x", "our.example:25565"},
        {"First", "OUR.example", true},
        {"Second", "our.example", true}},
       {"Ours", "", "", "our.example"},
       {"b", "a", "main"},
       {builtin, {"Ours", "our.example", true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir game;
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = dir.Join(std::string("data-") + c.what);
    hub->GameDir = dir.Join("game");
    hub->World = side;
    hub->Endpoints.BuiltinServer = "play.builtin.example";
    ASSERT_TRUE(base::RemoveAll(dir.Join("game")).ok());
    AddWorld("a", "Alpha", 1000);
    AddWorld("b", "Beta", 2000, false);
    AddWorld("main", "Main", 500);
    Servers(c.servers);
    if (!c.settings.empty()) dir.Put(std::string("data-") + c.what + "/settings.json", c.settings);
    hub->loadSettings();
    hub->Refresh();
    app::Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Main, c.main);
    EXPECT_EQ(Folders(s.Worlds), c.worlds);
    EXPECT_EQ(Rows(s.Servers), c.rows);
  }
  // Rows carry the level name, the time and the decoded icon.
  app::Snapshot s = hub->Snapshot();
  ASSERT_EQ(s.Worlds.size(), 3u);
  EXPECT_EQ(s.Worlds[1].Name, "Alpha");
  EXPECT_EQ(base::UnixMillis(s.Worlds[1].LastPlayed), 1000);
  ASSERT_TRUE(s.Worlds[1].Icon);
  EXPECT_EQ(s.Worlds[1].Icon->width, 2);
  EXPECT_FALSE(s.Worlds[0].Icon);
  EXPECT_GE(side->Count("decorate 3"), 1);
}

TEST_F(HubTest, ABadIconIsNone) {
  AddWorld("a", "Alpha", 1000, false);
  dir.Put("game/saves/a/icon.png", "\x89PNG not really");
  hub->Refresh();
  ASSERT_EQ(hub->Snapshot().Worlds.size(), 1u);
  EXPECT_FALSE(hub->Snapshot().Worlds[0].Icon);
  EXPECT_FALSE(decode(""));
}

TEST_F(HubTest, TheWorldSideDecoratesTheRows) {
  AddWorld("a", "Alpha", 1000);
  side->decorateRows = [](std::vector<World> rows) {
    for (World& w : rows) w.ID = "store-" + w.Folder;
    return rows;
  };
  hub->Refresh();
  EXPECT_EQ(hub->Snapshot().Worlds.at(0).ID, "store-a");
  std::lock_guard lock(hub->mu);
  EXPECT_EQ(hub->localWorlds.at(0).ID, "");  // kept as read
}

TEST(Settings, WrittenInFieldOrderLeavingEmptyOnesOut) {
  Settings s;
  s.Account = "Kid";
  s.Main = MainWorld{.Name = "Ours", .ID = "", .Folder = "", .Address = "our.example"};
  s.WorldKeys = {{"Kid", "k1"}};
  EXPECT_EQ(EncodeSettings(s), R"({
  "account": "Kid",
  "mainWorld": {
    "name": "Ours",
    "address": "our.example"
  },
  "worldKeys": {
    "Kid": "k1"
  }
})");
  EXPECT_EQ(EncodeSettings({}), "{}");
  Settings back;
  EXPECT_TRUE(DecodeSettings(EncodeSettings(s), back));
  EXPECT_EQ(back, s);
}

TEST(Settings, BadFilesKeepWhatDecoded) {
  struct Case {
    std::string text;
    bool whole;
    std::string account, key;
  } cases[] = {
      {R"({"ACCOUNT": "Kid", "worldkeys": {"Kid": "k1"}, "other": 1})", true, "Kid", "k1"},
      {R"({"account": "Kid", "worldKeys": {"Kid": "k1", "Mum": )", false, "Kid", "k1"},
      {R"({"account": 7, "worldKeys": {"Kid": "k1", "Mum": 3}})", false, "", "k1"},
      {R"({"account": "Kid", "worldKeys": "nope"})", false, "Kid", ""},
      {"[1, 2]", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    Settings s;
    EXPECT_EQ(DecodeSettings(c.text, s), c.whole) << c.text;
    EXPECT_EQ(s.Account, c.account) << c.text;
    EXPECT_EQ(s.WorldKeys.count("Kid") ? s.WorldKeys["Kid"] : "", c.key) << c.text;
  }
}

TEST_F(HubTest, AnUndecodableSettingsFileIsKeptAsideBeforeASave) {
  const std::string text = R"({"account": "Kid", "worldKeys": {"Kid": "k1"}, "worldToken": )";
  dir.Put("data/settings.json", text);
  hub->loadSettings();
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->set.WorldKeys["Kid"], "k1");
    hub->set.Account = "Mum";
  }
  hub->saveSettings();
  EXPECT_EQ(base::ReadFile(dir.Join("data/settings.json.bad")).value_or(""), text);
  EXPECT_TRUE(Logged("settings.json.bad"));
  Settings saved;
  EXPECT_TRUE(DecodeSettings(base::ReadFile(dir.Join("data/settings.json")).value(), saved));
  EXPECT_EQ(saved.Account, "Mum");
  EXPECT_EQ(saved.WorldKeys["Kid"], "k1");
  struct stat st;
  ASSERT_EQ(stat(dir.Join("data/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later save of good settings keeps nothing aside.
  dir.Put("data/settings.json.bad", "old");
  hub->saveSettings();
  EXPECT_EQ(base::ReadFile(dir.Join("data/settings.json.bad")).value_or(""), "old");
}

TEST_F(HubTest, AnOverlongSettingsFileKeepsItsStart) {
  dir.Put("data/settings.json",
          R"({"account": "Kid", "worldToken": ")" + std::string(2 << 20, 't') + "\"}");
  hub->loadSettings();
  std::lock_guard lock(hub->mu);
  EXPECT_EQ(hub->set.Account, "Kid");
}

TEST_F(HubTest, AFailedSettingsWriteIsLogged) {
  dir.Put("data", "a file where the folder should be");
  hub->saveSettings();
  EXPECT_TRUE(Logged("settings: "));
}

TEST_F(HubTest, ShownEventsOnceAndNeverBeforeStart) {
  hub->ShowScreen(ScreenWorlds);
  EXPECT_TRUE(reports->Events().empty());
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(reports->WaitFor("worlds_shown"));  // the account check shows the worlds
  hub->ShowScreen(ScreenSignIn);
  hub->ShowScreen(ScreenWorlds);
  hub->ShowScreen(ScreenSignIn);
  EXPECT_EQ(reports->Named("worlds_shown").size(), 1u);
  ASSERT_EQ(reports->Named("signin_shown").size(), 1u);
  EXPECT_TRUE(reports->Named("signin_shown")[0].fields["secs"].is_number());
}

TEST_F(HubTest, ShowScreenClearsTheFormAndRereadsForTheWorlds) {
  std::atomic<int> redraws{0};
  hub->Changed = [&] { redraws++; };
  hub->update([](app::Snapshot& s) {
    s.FormProblem = "bad";
    s.AddServerProblem = "bad too";
    s.NewWorld = {.Name = "n", .Mode = "creative", .Link = "l", .LinkProblem = "p"};
  });
  hub->ShowScreen(ScreenNewWorld);
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Screen, ScreenNewWorld);
  EXPECT_EQ(s.FormProblem, "");
  EXPECT_EQ(s.AddServerProblem, "");
  EXPECT_EQ(s.NewWorld, NewWorldCard{});
  EXPECT_EQ(side->Count("refreshBackups"), 0);

  AddWorld("a", "Alpha", 1000);
  hub->ShowScreen(ScreenWorlds);
  EXPECT_EQ(hub->Snapshot().Worlds.size(), 1u);
  EXPECT_EQ(side->Count("refreshBackups"), 1);
  EXPECT_GE(redraws.load(), 3);
}

TEST_F(HubTest, NoticesAndTheirTime) {
  hub->Notify("Hello");
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Notice, "Hello");
  const base::Time at = s.NoticeAt;
  EXPECT_NE(at, base::Time{});
  hub->DismissNotice();
  s = hub->Snapshot();
  EXPECT_EQ(s.Notice, "");
  EXPECT_EQ(s.NoticeAt, at);
}

TEST_F(HubTest, SnapshotsShareListsButCopyWorldsServersAccounts) {
  hub->update([](app::Snapshot& s) {
    s.Accounts = {"Kid"};
    s.Friends = std::vector<worldsync::Friend>(3);
  });
  app::Snapshot a = hub->Snapshot(), b = hub->Snapshot();
  EXPECT_TRUE(a.Friends.same(b.Friends));
  EXPECT_NE(a.Accounts.data(), b.Accounts.data());
  EXPECT_GE(b.Now, a.Now);
  // A change in place copies first: the snapshot taken keeps what it had.
  hub->update([](app::Snapshot& s) { s.Friends[0].Name = "Mum"; });
  EXPECT_EQ(a.Friends[0].Name, "");
  EXPECT_EQ(hub->Snapshot().Friends[0].Name, "Mum");
}

#ifndef NDEBUG
TEST_F(HubTest, AChangeThatReentersUpdateFails) {
  EXPECT_DEATH(hub->update([&](app::Snapshot&) { hub->update(nullptr); }), "re-entered update");
}

// The hub's lock order and the rule that nothing waits under mu.
TEST_F(HubTest, LocksOutOfOrderAndWaitingUnderMuAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    std::scoped_lock inOrder(hub->backupMu, hub->ownMu);
    std::lock_guard leaf(hub->sayMu);
    std::lock_guard last(hub->mu);
  }
  EXPECT_DEATH(
      {
        std::lock_guard a(hub->mu);
        std::lock_guard b(hub->ownMu);
      },
      "taking ownMu \\(rank 2\\) while holding mu");
  EXPECT_DEATH(
      {
        std::lock_guard a(hub->ownMu);
        std::lock_guard b(hub->backupMu);
      },
      "taking backupMu .* while holding ownMu");
  EXPECT_DEATH(
      {
        std::lock_guard a(hub->sayMu);
        std::lock_guard b(hub->modesMu);
      },
      "taking modesMu .* while holding sayMu");
  EXPECT_DEATH(
      {
        std::lock_guard a(hub->mu);
        std::lock_guard b(hub->mu);
      },
      "lock re-entered: taking mu");
  EXPECT_DEATH(hub->update([&](app::Snapshot&) { (void)base::Exists(hub->Data); }),
               "Exists while holding mu");
}
#endif

TEST_F(HubTest, UpdatesAndSnapshotsFromManyThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> redraws{0};
  hub->Changed = [&] { redraws++; };
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; t++) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 500; i++) {
        hub->update([&](app::Snapshot& s) {
          s.Notice = std::to_string(t);
          s.Worlds.push_back({.Folder = std::to_string(i)});
          if (s.Worlds.size() > 20) s.Worlds.erase(s.Worlds.begin());
          s.Friends = std::vector<worldsync::Friend>(static_cast<size_t>(i % 5));
          s.PrepFraction = static_cast<float>(i) / 500;
        });
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      app::Snapshot s = hub->Snapshot();
      EXPECT_LE(s.Worlds.size(), 21u);
      EXPECT_LT(s.Friends.size(), 5u);
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(redraws.load(), 2000);
}

TEST_F(HubTest, WaitGame) {
  hub->WaitGame();  // none: returns at once
  EXPECT_FALSE(hub->GameOpen());
  ASSERT_TRUE(hub->Start().ok());
  Driver({{"launch", {{"hang", true}}}});
  pmc::Start start;
  start.Target = "fabric:26.2:0.17.2";
  start.GameDir = hub->GameDir;
  auto game = hub->pmc.Launch(start);
  {
    std::lock_guard lock(hub->mu);
    hub->game = game;
  }
  EXPECT_TRUE(hub->GameOpen());
  EXPECT_TRUE(hub->Busy());
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    hub->WaitGame();
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  game->Close();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(Secs, TenthsTruncated) {
  EXPECT_EQ(secs(1999ms), 1.9);
  EXPECT_EQ(secs(0ms), 0);
  EXPECT_EQ(secs(100ms), 0.1);
  EXPECT_EQ(secs(std::chrono::minutes(2)), 120);
}

TEST(WorldNames, TextRules) {
  EXPECT_EQ(NameRules("  My \t  World \n"), (std::pair<std::string, std::string>{"My World", ""}));
  EXPECT_EQ(NameRules(" \t ").second, "Type a name.");
  EXPECT_EQ(NameRules(std::string(40, 'x')).second, "");
  EXPECT_EQ(NameRules(std::string(41, 'x')).second, "Names can be 40 letters at most.");
  // Letters, not bytes.
  std::string accents;
  for (int i = 0; i < 40; i++) accents += "\xc3\xa9";
  EXPECT_EQ(NameRules(accents).second, "");
  NoWorldSide none;
  EXPECT_EQ(none.sharedPlan(base::Context::Background(), {}).Problem,
            "Shared worlds can't be played yet.");
  EXPECT_FALSE(none.storeSignIn(base::Context::Background(), "t").has_value());
  EXPECT_EQ(none.worldClient(), nullptr);
}

TEST(GoAnswerTest, GivenOnceOrWait) {
  GoAnswer go;
  base::Context ended = base::Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_EQ(go.get(ended), "wait");
  std::thread giver([&] {
    std::this_thread::sleep_for(20ms);
    go.give("server a.example");
    go.give("quit");  // too late: the first answer counts
  });
  EXPECT_EQ(go.get(base::Context::Background()), "server a.example");
  giver.join();
  EXPECT_EQ(go.get(base::Context::Background()), "server a.example");
}

TEST_F(HubTest, SettingsTheOtherPartsRead) {
  dir.Put("data/settings.json",
          R"({"worldServer": "https://store.example", "viaPrism": {"Kid": "u1", "Mum": ""}})");
  hub->loadSettings();
  EXPECT_TRUE(hub->viaPrism("Kid"));
  EXPECT_FALSE(hub->viaPrism("Mum"));
  EXPECT_FALSE(hub->viaPrism("Zed"));
  EXPECT_EQ(hub->worldServer(), "https://store.example");
}

TEST(EndpointsTest, DefaultsAndOverrides) {
  Endpoints e;
  EXPECT_EQ(e.Modrinth, "https://api.modrinth.com/v2");
  EXPECT_EQ(e.BuiltinServer, "play.dovrel.net");
  EXPECT_TRUE(e.UpdateHost.ends_with(".invalid"));
  EXPECT_EQ(e.SignInSetting(), e.UpdateHost + "/update/signin.json");
  Endpoints f =
      EndpointsFrom({{"modrinth", "http://127.0.0.1:9/v2"}, {"worldStore", 7}, {"x", "y"}});
  EXPECT_EQ(f.Modrinth, "http://127.0.0.1:9/v2");
  EXPECT_EQ(f.WorldStore, e.WorldStore);
  EXPECT_EQ(EndpointsFrom(ToJson(f)).Modrinth, f.Modrinth);
}

}  // namespace
}  // namespace app
