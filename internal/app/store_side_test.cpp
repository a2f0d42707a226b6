#include "app/store_side.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "app/app.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "testing/fake_reporter.h"
#include "testing/fake_store.h"
#include "testing/temp_dir.h"
#include "testing/within.h"

namespace app {
namespace {

using base::Json;
using namespace std::chrono_literals;

// A hub that is not started: its settings, folders and driver wrapper are
// set by hand, and the world store is a loopback fake whose key exchange
// follows a script.
class StoreSideTest : public ::testing::Test {
 protected:
  StoreSideTest() {
    EXPECT_TRUE(store.Start().ok());
    hub = std::make_unique<App>();
    hub->Data = dir.Join("data");
    hub->GameDir = dir.Join("game");
    EXPECT_TRUE(base::MakeDirs(hub->Data).ok());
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
    hub->Endpoints.WorldStore = store.url();
    side = std::make_shared<StoreSide>(*hub);
    hub->World = side;
  }

  void Account(const std::string& name, const std::string& token = "game-token") {
    {
      std::lock_guard lock(hub->mu);
      hub->set.Account = name;
    }
    dir.Put(
        "data/portablemc_msa.json",
        Json{{"accounts", Json::array({{{"username", name}, {"access_token", token}}})}}.dump());
  }
  // The key exchange answers from `answers` in place of the store's own
  // route; a 200 with a key once they are used up.
  void Script() {
    if (std::exchange(scripted, true)) return;
    store.Route(
        "POST", "/v1/signin/minecraft",
        [this](testkit::FakeStore::Call& c) {
          std::lock_guard lock(answers_mu);
          if (answers.empty()) return c.Reply(200, {{"key", "k-default"}, {"name", "Alex"}});
          auto [status, body] = answers.front();
          answers.pop_front();
          c.Reply(status, body);
        },
        false);
  }
  void Answer(int status, Json body) {
    Script();
    std::lock_guard lock(answers_mu);
    answers.push_back({status, std::move(body)});
  }
  int Refreshes() {
    std::string calls = base::ReadStateFile(dir.Join("data/minecraft/fakedriver-calls.jsonl"));
    int n = 0;
    for (size_t at = calls.find("\"refresh\""); at != std::string::npos;
         at = calls.find("\"refresh\"", at + 1))
      n++;
    return n;
  }
  bool Logged(const std::string& part) {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  Settings Set() {
    std::lock_guard lock(hub->mu);
    return hub->set;
  }

  testkit::TempDir dir;
  testkit::FakeStore store;
  bool scripted = false;
  std::mutex answers_mu;
  std::deque<std::pair<int, Json>> answers;
  std::shared_ptr<testkit::FakeReporter> reports = std::make_shared<testkit::FakeReporter>();
  std::mutex log_mu;
  std::vector<std::string> log;
  std::unique_ptr<App> hub;
  std::shared_ptr<StoreSide> side;
};

TEST_F(StoreSideTest, ClientTable) {
  struct Case {
    const char* name;
    std::string server;  // settings' worldServer
    std::string env_token, settings_token, key;
    const char* as;    // worldClientAs this account; null: worldClient
    std::string want;  // token; empty: no client
    std::string want_server = "";
  } cases[] = {
      {"env token wins over the key", "", "env", "set", "key", nullptr, "env"},
      {"the account's key", "", "", "set", "key", nullptr, "key"},
      {"the settings token", "", "", "set", "", nullptr, "set"},
      {"no token", "", "", "", "", nullptr, ""},
      {"as replaces the env token", "", "env", "", "key", "Alex", "key"},
      {"as without a key", "", "env", "", "", "Alex", ""},
      {"as for another account", "", "", "", "key", "Sam", ""},
      {"no trailing slash", "https://store.example", "", "", "key", nullptr, "key",
       "https://store.example"},
      {"one trailing slash", "https://store.example/", "", "", "key", nullptr, "key",
       "https://store.example"},
      {"three trailing slashes", "https://store.example///", "", "", "key", nullptr, "key",
       "https://store.example"},
      {"http to another host", "http://store.example", "", "", "key", nullptr, ""},
      {"http to this computer", "http://localhost:9/", "", "", "key", nullptr, "key",
       "http://localhost:9"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(hub->mu);
      hub->set.Account = "Alex";
      hub->set.WorldServer = c.server;
      hub->set.WorldToken = c.settings_token;
      hub->set.WorldKeys.clear();
      if (!c.key.empty()) hub->set.WorldKeys["Alex"] = c.key;
    }
    hub->Env = std::map<std::string, std::string>{};
    if (!c.env_token.empty()) (*hub->Env)["SKERROW_WORLDS_TOKEN"] = c.env_token;
    auto client = c.as ? side->worldClientAs(c.as) : side->worldClient();
    if (c.want.empty()) {
      EXPECT_EQ(client, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(client, nullptr) << c.name;
    EXPECT_EQ(client->Token, c.want) << c.name;
    EXPECT_EQ(client->Server, c.want_server.empty() ? store.url() : c.want_server) << c.name;
    EXPECT_EQ(client->PC, side->pcID()) << c.name;
    EXPECT_EQ(client->StateDir, dir.Join("data/worlds")) << c.name;
  }
}

TEST_F(StoreSideTest, RequestsGoToTheTrimmedAddress) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->set.WorldServer = store.url() + "///";
    hub->set.WorldKeys["Alex"] = "key";
  }
  Json answer;
  auto status =
      side->worldCall(base::Context::Background(), "GET", "/v1/folders", nullptr, &answer);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 200);
  ASSERT_EQ(store.Requests("GET", "/v1/folders").size(), 1u);
  EXPECT_EQ(store.Requests("GET", "/v1/folders")[0].Header("Authorization"), "Bearer key");
  EXPECT_TRUE(answer.contains("worlds"));

  store.FailNext("GET", "/v1/folders", 401, R"({"error":"bad_key"})");
  answer = nullptr;
  status = side->worldCall(base::Context::Background(), "GET", "/v1/folders", nullptr, &answer);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 401);  // a status is never an error
  EXPECT_TRUE(answer.is_null());

  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  EXPECT_EQ(side->worldCall(base::Context::Background(), "GET", "/v1/folders", nullptr, nullptr)
                .error()
                .text(),
            "no key");
  EXPECT_EQ(side->worldKey(), (std::pair<std::string, std::string>{store.url() + "///", ""}));
}

TEST_F(StoreSideTest, SignInTable) {
  const Json again = {{"error", "minecraft_signin"}, {"message", "Sign in to Minecraft again."}};
  struct Case {
    const char* name;
    std::vector<std::pair<int, Json>> answers;
    std::string account = "Alex";
    std::string server;  // empty: the fake
    bool refresh_fails = false;
    std::string want;  // the error text; empty: success
    size_t exchanges = 0;
    int refreshes = 0;
    std::string key = "";    // kept in the settings
    std::string event = "";  // "ok", "failed" or none
  } cases[] = {
      {"200", {{200, {{"key", "k1"}, {"name", "Alex"}}}}, "Alex", "", false, "", 1, 0, "k1", "ok"},
      {"401 then 200",
       {{401, again}, {200, {{"key", "k2"}, {"name", "Alex"}}}},
       "Alex",
       "",
       false,
       "",
       2,
       1,
       "k2",
       "ok"},
      {"401 twice",
       {{401, again}, {401, again}},
       "Alex",
       "",
       false,
       "Sign in to Minecraft again.",
       2,
       1,
       "",
       "failed"},
      {"refresh failing",
       {{401, again}},
       "Alex",
       "",
       true,
       "Sign in to Minecraft again.",
       1,
       1,
       "",
       "failed"},
      {"500 without message",
       {{500, Json::object()}},
       "Alex",
       "",
       false,
       "Couldn't connect. Try again in a few minutes.",
       1,
       0,
       "",
       "failed"},
      {"200 without a key",
       {{200, {{"name", "Alex"}}}},
       "Alex",
       "",
       false,
       "Couldn't connect. Try again in a few minutes.",
       1,
       0,
       "",
       "failed"},
      {"down", {}, "Alex", "http://127.0.0.1:1", false, std::string(kNoConnection), 0, 0, "", ""},
      {"http to another host",
       {},
       "Alex",
       "http://store.example",
       false,
       std::string(kNoConnection),
       0,
       0,
       "",
       ""},
      {"no account", {}, "", "", false, "Sign in first.", 0, 0, "", ""},
  };
  Script();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.ClearRequests();
    answers.assign(c.answers.begin(), c.answers.end());
    IGNORE_ERROR(base::RemoveAll(dir.Join("data/minecraft/fakedriver-calls.jsonl")));
    dir.Replace("data/minecraft/fakedriver.json",
                c.refresh_fails ? R"({"refresh": {"exit": 1}})" : "{}");
    reports = std::make_shared<testkit::FakeReporter>();
    hub->Report = reports;
    Account(c.account);
    {
      std::lock_guard lock(hub->mu);
      hub->set.WorldKeys.clear();
      hub->set.WorldServer = c.server;
    }
    base::Error err = side->worldSignIn(base::Context::Background());
    EXPECT_EQ(err.ok() ? "" : err.text(), c.want);
    EXPECT_EQ(store.Requests("POST", "/v1/signin/minecraft").size(), c.exchanges);
    EXPECT_EQ(Refreshes(), c.refreshes);
    auto keys = Set().WorldKeys;
    EXPECT_EQ(keys.contains("Alex") ? keys["Alex"] : "", c.key);
    if (!c.key.empty()) {
      auto saved = base::ReadFile(dir.Join("data/settings.json"));
      ASSERT_TRUE(saved.has_value());
      EXPECT_NE(saved->find(c.key), std::string::npos);
    }
    auto events = reports->Named("world_signin");
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(base::GetBool(events[0].fields, "ok"), c.event == "ok");
    }
  }
  // The exchange carries the game's token, no store key.
  answers.clear();
  store.ClearRequests();
  Account("Alex", "tok-xyz");
  ASSERT_TRUE(side->worldSignIn(base::Context::Background()).ok());
  auto sent = store.Requests("POST", "/v1/signin/minecraft");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"accessToken", "tok-xyz"}}));
  EXPECT_EQ(sent[0].Header("Authorization"), "");
  EXPECT_TRUE(Logged("world sign-in: Alex has a key"));
}

TEST_F(StoreSideTest, SignInAgainstTheStoresOwnRoute) {
  store.AddAccount("store-key", "Alex");
  store.AddGameToken("game-token", "store-key");
  Account("Alex", "game-token");
  ASSERT_TRUE(side->worldSignIn(base::Context::Background()).ok());
  EXPECT_EQ(Set().WorldKeys["Alex"], "store-key");
  EXPECT_TRUE(Logged("world sign-in: Alex has a key"));

  // A token the store does not take: one renewal (which the store does not
  // take either), then the store's sentence.
  Account("Alex", "stale");
  EXPECT_EQ(side->worldSignIn(base::Context::Background()).text(), "Sign in to Minecraft again.");
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(store.Requests("POST", "/v1/signin/minecraft").size(), 3u);
  EXPECT_TRUE(Logged("world sign-in: renewed the Minecraft sign-in"));
  EXPECT_TRUE(Logged("world sign-in: 401 Unauthorized minecraft_signin"));
}

TEST_F(StoreSideTest, SignInThroughPrism) {
  Account("Kid");
  {
    std::lock_guard lock(hub->mu);
    hub->set.ViaPrism["Kid"] = "uuid-1";
  }
  // Without Prism's token nothing is sent.
  EXPECT_EQ(side->worldSignIn(base::Context::Background()).text(),
            "Couldn't sign you in. Open Prism and check you're signed in there, then try again.");
  EXPECT_TRUE(store.Requests("POST", "/v1/signin/minecraft").empty());

  side->PrismToken = [](const std::string& account) -> base::Result<std::string> {
    return "prism-" + account;
  };
  Answer(200, {{"key", "pk"}, {"name", "Kid"}});
  ASSERT_TRUE(side->worldSignIn(base::Context::Background()).ok());
  EXPECT_EQ(Set().WorldKeys["Kid"], "pk");
  EXPECT_EQ(Json::parse(store.Requests("POST", "/v1/signin/minecraft")[0].body)["accessToken"],
            "prism-Kid");
  EXPECT_TRUE(reports->Named("world_signin").empty());  // this path records nothing
  EXPECT_EQ(Refreshes(), 0);

  Answer(403, {{"error", "nope"}});
  EXPECT_EQ(side->worldSignIn(base::Context::Background()).text(), kNoConnection);
  EXPECT_TRUE(Logged("world sign-in through Prism: world store: 403 Forbidden nope"));
}

TEST_F(StoreSideTest, StoreSignIn) {
  Answer(200, {{"key", "k"}, {"name", "N"}});
  auto got = side->storeSignIn(base::Context::Background(), "t");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Key, "k");
  EXPECT_EQ(got->Name, "N");
  Answer(401, {{"error", "minecraft_signin"}});
  EXPECT_EQ(side->storeSignIn(base::Context::Background(), "t").error().text(),
            "world store: 401 Unauthorized minecraft_signin");
}

TEST_F(StoreSideTest, MachineID) {
  const std::string path = dir.Join("data/pc-id");
  const std::string id = "0123456789abcdef01234567";
  struct Case {
    const char* name;
    std::string file;  // "-": none
    bool kept;
  } cases[] = {
      {"line feed", id + "\n", true},
      {"spaces around", "  " + id + " \n", true},
      {"carriage return", id + "\r\n", true},
      {"missing", "-", false},
      {"empty", "", false},
      {"23 digits", id.substr(1), false},
      {"upper case", "0123456789ABCDEF01234567", false},
      {"a CR inside", id.substr(0, 12) + "\r" + id.substr(12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IGNORE_ERROR(base::RemoveAll(path));
    if (c.file != "-") dir.Put("data/pc-id", c.file);
    StoreSide fresh(*hub);
    const std::string got = fresh.pcID();
    EXPECT_EQ(got.size(), 24u);
    EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
    if (c.kept) {
      EXPECT_EQ(got, id);
    } else {
      EXPECT_NE(got, id);
      EXPECT_EQ(base::ReadFile(path).value(), got);  // no line feed
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_EQ(fresh.pcID(), got);
  }

  // An unwritable id (a file in the data folder's place) is still one id.
  auto blocked = std::make_unique<App>();
  blocked->Data = dir.Join("not-a-folder");
  dir.Put("not-a-folder", "x");
  StoreSide nowhere(*blocked);
  const std::string first = nowhere.pcID();
  EXPECT_EQ(first.size(), 24u);
  EXPECT_EQ(nowhere.pcID(), first);

  // Eight first calls at once make one id.
  IGNORE_ERROR(base::RemoveAll(path));
  StoreSide racing(*hub);
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) threads.emplace_back([&, i] { got[i] = racing.pcID(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(base::ReadFile(path).value(), got[0]);
}

TEST_F(StoreSideTest, OwnWorldsRoundTrip) {
  dir.Put("data/own-worlds.json", R"({
    "WORLDS": {"a": {"ID": "own-1", "Account": "Alex", "Saved": 5,
                     "CopyOf": {"world": "w0", "version": 3}, "copyName": "Base", "copiedAt": 9},
               "b": {"id": "w2", "account": "", "saved": 1, "from": "Sam"}},
    "restoring": {}, "unknown": 1})");
  OwnWorlds got = side->loadOwnWorlds();
  ASSERT_EQ(got.Worlds.size(), 2u);
  EXPECT_EQ(got.Worlds["a"].ID, "own-1");
  EXPECT_EQ(got.Worlds["a"].Saved, 5);
  ASSERT_TRUE(got.Worlds["a"].CopyOf.has_value());
  EXPECT_EQ(got.Worlds["a"].CopyOf->Version, 3);
  EXPECT_EQ(got.Worlds["b"].From, "Sam");
  EXPECT_FALSE(got.Thrown.has_value());

  side->changeOwnWorlds([](OwnWorlds& w) { w.Worlds["c"] = {.ID = "w3", .Account = "Alex"}; });
  Json written = Json::parse(base::ReadFile(dir.Join("data/own-worlds.json")).value());
  EXPECT_FALSE(written.contains("thrown"));
  EXPECT_FALSE(written.contains("restoring"));
  EXPECT_FALSE(written.contains("restored"));
  EXPECT_EQ(written["worlds"]["c"], (Json{{"id", "w3"}, {"account", "Alex"}, {"saved", 0}}));
  EXPECT_EQ(written["worlds"]["a"]["copyOf"], (Json{{"world", "w0"}, {"version", 3}}));
  EXPECT_FALSE(base::Exists(dir.Join("data/own-worlds.json.bad")));

  side->changeOwnWorlds([](OwnWorlds& w) {
    w.Restored["Alex"] = true;
    w.Thrown.emplace();
    (*w.Thrown)["w9"] = ThrownWorld{{.ID = "w9", .Account = "Alex"}, "old", 77};
  });
  OwnWorlds back = side->loadOwnWorlds();
  ASSERT_TRUE(back.Thrown.has_value());
  EXPECT_EQ((*back.Thrown)["w9"].Folder, "old");
  EXPECT_EQ((*back.Thrown)["w9"].At, 77);
  EXPECT_TRUE(back.Restored["Alex"]);
  EXPECT_EQ(back.Worlds.size(), 3u);

  // A record that does not read whole is kept aside before a change writes.
  for (const char* bad :
       {R"({"worlds": {"a": {"id": "own-1")", "[1]", R"({"worlds": {"a": {"id": 5}}})"}) {
    SCOPED_TRACE(bad);
    IGNORE_ERROR(base::RemoveAll(dir.Join("data/own-worlds.json.bad")));
    dir.Put("data/own-worlds.json", bad);
    side->changeOwnWorlds([](OwnWorlds& w) { w.Worlds["n"] = {.ID = "w1"}; });
    EXPECT_EQ(base::ReadFile(dir.Join("data/own-worlds.json.bad")).value(), bad);
    EXPECT_EQ(side->loadOwnWorlds().Worlds.size(), 1u);
  }
  EXPECT_TRUE(Logged("own worlds: kept the unreadable own-worlds.json as own-worlds.json.bad"));
}

worldsync::WorldInfo Info(std::string id, std::string name, bool shared, bool mine,
                          int64_t head = 1) {
  worldsync::WorldInfo w;
  w.ID = std::move(id);
  w.Name = std::move(name);
  w.Shared = shared;
  w.Mine = mine;
  w.Head = head;
  w.CreatedBy = "Owner";
  return w;
}

World Row(std::string folder, std::string name) {
  World w;
  w.Folder = std::move(folder);
  w.Name = std::move(name);
  w.LastPlayed = base::Time(std::chrono::milliseconds(1000));
  return w;
}

TEST_F(StoreSideTest, DecorateTable) {
  auto copy = [] {
    worldsync::WorldInfo w = Info("cp", "Copy name", false, true);
    w.Parent = "w1";
    w.ParentName = "Base";
    w.PlayedAt = 5000;
    return w;
  };
  struct Case {
    const char* name;
    std::string own;  // own-worlds.json
    std::vector<World> rows;
    std::optional<std::vector<worldsync::WorldInfo>> store;
    bool heard = false;
    std::vector<Hosting> others = {};
    std::string main_id = "";
    std::string borrowed = "";      // borrowed.json
    std::vector<std::string> want;  // "folder|id|name|mine|shared|owner|host"
  } cases[] = {
      {"no entry: mine, kept",
       "",
       {Row("a", "A")},
       std::nullopt,
       false,
       {},
       "",
       "",
       {"a||A|1|0||"}},
      {"entry of another account, no store list",
       R"({"worlds": {"a": {"id": "w1", "account": "Sam"}}})",
       {Row("a", "A")},
       std::nullopt,
       false,
       {},
       "",
       "",
       {"a|w1|A|0|0||"}},
      {"the account without regard to case",
       R"({"worlds": {"a": {"id": "w1", "account": "ALEX"}}})",
       {Row("a", "A")},
       std::nullopt,
       false,
       {},
       "",
       "",
       {"a|w1|A|1|0||"}},
      {"the store says it is shared and someone else's",
       R"({"worlds": {"a": {"id": "w1", "account": "Alex"}}})",
       {Row("a", "A")},
       std::vector{Info("w1", "Store name", true, false)},
       true,
       {},
       "",
       "",
       {"a|w1|A|0|1|Owner|"}},
      {"a copy takes the store's name and later play",
       R"({"worlds": {"a": {"id": "cp", "account": "Alex"}}})",
       {Row("a", "A")},
       std::vector{copy()},
       true,
       {},
       "",
       "",
       {"a|cp|Copy name|1|0||"}},
      {"someone else's world gone from a fetched list",
       R"({"worlds": {"a": {"id": "w1", "from": "Sam"}}})",
       {Row("a", "A")},
       std::vector<worldsync::WorldInfo>{},
       true,
       {},
       "",
       "",
       {}},
      {"... still shown while only the cache is known",
       R"({"worlds": {"a": {"id": "w1", "from": "Sam"}}})",
       {Row("a", "A")},
       std::vector<worldsync::WorldInfo>{},
       false,
       {},
       "",
       "",
       {"a|w1|A|0|0|Sam|"}},
      {"someone else's copy unknown to the store",
       R"({"worlds": {"a": {"id": "w1", "account": "Sam", "copyOf": {"world": "w0"}}}})",
       {Row("a", "A")},
       std::vector<worldsync::WorldInfo>{},
       false,
       {},
       "",
       "",
       {}},
      {"a shared store world without a folder, and the same with one",
       R"({"worlds": {"a": {"id": "w1", "account": "Alex"}}})",
       {Row("a", "A")},
       std::vector{Info("w1", "One", true, true), Info("w2", "Two", true, false)},
       true,
       {},
       "",
       "",
       {"a|w1|A|1|1||", "|w2|Two|0|1|Owner|"}},
      {"store-only rows that cannot be played here",
       "",
       {},
       std::vector{Info("w1", "Empty", true, true, 0), Info("w2", "Private", false, false),
                   [] {
                     auto w = Info("w3", "Backup", false, true);
                     w.Backup = true;
                     return w;
                   }(),
                   Info("main1", "Main", true, true), Info("w4", "Mine", false, true)},
       true,
       {},
       "main1",
       "",
       {"|w4|Mine|1|0||"}},
      {"hosted worlds first; a host without an address marks nothing",
       R"({"worlds": {"a": {"id": "w1"}, "b": {"id": "w2"}}})",
       {Row("a", "A"), Row("b", "B"), Row("c", "C")},
       std::vector{Info("w1", "One", true, true), Info("w2", "Two", true, true)},
       true,
       {{.Person = "Sam", .World = "w2", .Address = "x.example"},
        {.Person = "Kim", .World = "w1", .Address = ""}},
       "",
       "",
       {"b|w2|B|1|1||Sam", "a|w1|A|1|1||", "c||C|1|0||"}},
      {"a borrowed world away from home has a place here",
       R"({"worlds": {"lent": {"id": "w1"}}})",
       {},
       std::vector{Info("w1", "One", true, true)},
       true,
       {},
       "",
       R"({"lent": "HOME"})",
       {}},
  };
  dir.Put("game/saves/lent/level.dat", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.own.empty())
      IGNORE_ERROR(base::RemoveAll(dir.Join("data/own-worlds.json")));
    else
      dir.Put("data/own-worlds.json", c.own);
    std::string borrowed = c.borrowed;
    if (auto at = borrowed.find("HOME"); at != std::string::npos)
      borrowed.replace(at, 4, dir.Join("home-of-lent"));
    dir.Put("data/borrowed.json", borrowed.empty() ? "{}" : borrowed);
    {
      std::lock_guard lock(hub->mu);
      hub->set.Account = "Alex";
      hub->storeWorlds = c.store.value_or(std::vector<worldsync::WorldInfo>{});
      if (!c.store) hub->storeWorlds.reset();
      hub->storeHeard = c.heard;
      hub->snap.Others = c.others;
      hub->set.Main.reset();
      if (!c.main_id.empty()) {
        MainWorld m;
        m.Name = "M";
        m.ID = c.main_id;
        hub->set.Main = m;
      }
    }
    std::vector<std::string> got;
    for (const World& w : side->decorate(c.rows)) {
      got.push_back(w.Folder + "|" + w.ID + "|" + w.Name + "|" + (w.Mine ? "1" : "0") + "|" +
                    (w.Shared ? "1" : "0") + "|" + w.Owner + "|" + w.Host);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(StoreSideTest, DecorateFillsRecordsAndTimes) {
  dir.Put("data/own-worlds.json",
          R"({"worlds": {"a": {"id": "cp", "account": "Alex", "copiedAt": 42,
              "copyOf": {"world": "w0", "version": 7, "at": 40, "creative": true},
              "copyName": "Base"}}})");
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->storeWorlds = std::vector<worldsync::WorldInfo>{};
  }
  auto rows = side->decorate({Row("a", "A")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Info.ID, "cp");
  EXPECT_EQ(rows[0].Info.Parent, "w0");
  EXPECT_EQ(rows[0].Info.ParentName, "Base");
  EXPECT_EQ(rows[0].Info.ParentVersion, 7);
  EXPECT_EQ(rows[0].Info.ParentAt, 40);
  EXPECT_EQ(rows[0].Info.CreatedAt, 42);
  EXPECT_TRUE(rows[0].Info.Creative);
  EXPECT_TRUE(rows[0].Info.Mine);

  // Later play on the store moves LastPlayed; earlier play does not.
  auto played = Info("cp", "x", false, true);
  played.PlayedAt = 9000;
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds = std::vector{played};
  }
  EXPECT_EQ(side->decorate({Row("a", "A")})[0].LastPlayed,
            base::Time(std::chrono::milliseconds(9000)));
  played.PlayedAt = 10;
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds = std::vector{played};
  }
  EXPECT_EQ(side->decorate({Row("a", "A")})[0].LastPlayed,
            base::Time(std::chrono::milliseconds(1000)));
}

TEST_F(StoreSideTest, RefreshWorldListKeepsCachesAndPublishes) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex/Two";
    hub->set.WorldKeys["Alex/Two"] = "key";
    hub->localWorlds = {};
  }
  store.AddWorld({{"id", "w1"}, {"name", "One"}, {"head", 2}, {"shared", true}});
  store.AddWorld({{"id", "bad id"}, {"name", "Bad"}, {"head", 2}, {"shared", true}});
  side->refreshWorldList(base::Context::Background());
  {
    std::lock_guard lock(hub->mu);
    ASSERT_TRUE(hub->storeWorlds.has_value());
    ASSERT_EQ(hub->storeWorlds->size(), 1u);  // the bad id was dropped
    EXPECT_EQ((*hub->storeWorlds)[0].ID, "w1");
    EXPECT_TRUE(hub->storeHeard);
    ASSERT_EQ(hub->snap.Worlds.size(), 1u);
    EXPECT_EQ(hub->snap.Worlds[0].ID, "w1");
  }
  EXPECT_TRUE(Logged("passed over \"bad id\""));
  const std::string cache = side->storeWorldsFile("Alex/Two");
  EXPECT_EQ(cache, dir.Join("data/store-worlds/Alex-Two.json"));
  struct stat st;
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // After a switch the cache stands in until the store answers; a bad id
  // in it is dropped too.
  Json cached = Json::parse(base::ReadFile(cache).value());
  cached.push_back({{"id", "../x"}, {"name", "Evil"}, {"head", 1}, {"mine", true}});
  dir.Put("data/store-worlds/Alex-Two.json", cached.dump());
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds.reset();
    hub->storeHeard = false;
  }
  auto known = side->knownStoreWorlds();
  ASSERT_TRUE(known.has_value());
  ASSERT_EQ(known->size(), 1u);
  EXPECT_EQ((*known)[0].Name, "One");

  // A failed fetch changes nothing.
  store.FailNext("GET", "/v1/folders", 500);
  side->refreshWorldList(base::Context::Background());
  EXPECT_TRUE(Logged("worlds on storage:"));
  std::lock_guard lock(hub->mu);
  EXPECT_FALSE(hub->storeHeard);
}

TEST_F(StoreSideTest, AnAnswerForTheFormerAccountIsDropped) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->set.WorldKeys["Alex"] = "key";
  }
  store.AddWorld({{"id", "w1"}, {"name", "Old"}, {"head", 2}, {"shared", true}});
  store.Stall("GET", "/v1/folders");
  std::thread refresh([&] { side->refreshWorldList(base::Context::Background()); });
  ASSERT_TRUE(store.WaitForRequests(1, "GET", "/v1/folders"));
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Sam";  // as SwitchAccount does
    hub->storeWorlds.reset();
    hub->storeHeard = false;
  }
  store.ReleaseStalls();
  refresh.join();
  {
    std::lock_guard lock(hub->mu);
    EXPECT_FALSE(hub->storeWorlds.has_value());
    EXPECT_FALSE(hub->storeHeard);
    EXPECT_TRUE(hub->snap.Worlds.empty());
  }
  EXPECT_FALSE(base::Exists(side->storeWorldsFile("Alex")));
  EXPECT_FALSE(base::Exists(side->storeWorldsFile("Sam")));
}

// Two refreshes overlap (the store loop's and the change queue's): the one
// begun first and answered last must not put its older list back.
TEST_F(StoreSideTest, AnOlderListAnsweredLaterIsDropped) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->set.WorldKeys["Alex"] = "key";
  }
  const Json one = {{"id", "w1"}, {"name", "One"}, {"head", 2}, {"shared", true}};
  const Json two = {{"id", "w2"}, {"name", "Two"}, {"head", 1}, {"shared", true}};
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> calls = 0;
  // The first ask is answered as the store stood then, once let go.
  store.Route(
      "GET", "/v1/folders",
      [&](testkit::FakeStore::Call& c) {
        if (calls++ == 0) {
          answered.wait();
          return c.Reply(200, {{"worlds", {one}}, {"thrown", Json::array()}});
        }
        c.Reply(200, {{"worlds", {one, two}}, {"thrown", Json::array()}});
      },
      true, testkit::FakeStore::Access::kOwn);
  std::thread older([&] { side->refreshWorldList(base::Context::Background()); });
  ASSERT_TRUE(testkit::Within(testkit::Slow(5s), [&] { return calls == 1; }));
  side->refreshWorldList(base::Context::Background());
  answer.set_value();
  older.join();
  {
    std::lock_guard lock(hub->mu);
    ASSERT_TRUE(hub->storeWorlds.has_value());
    EXPECT_EQ(hub->storeWorlds->size(), 2u);
    EXPECT_EQ(hub->snap.Worlds.size(), 2u);
  }
  auto cached = base::ParseJson(base::ReadStateFile(side->storeWorldsFile("Alex")));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u);
}

TEST_F(StoreSideTest, ClientForSignsInWhenThereIsNoKey) {
  Account("Alex");
  Answer(200, {{"key", "fresh"}, {"name", "Alex"}});
  auto [client, problem] = side->worldClientFor(base::Context::Background());
  ASSERT_NE(client, nullptr) << problem;
  EXPECT_EQ(client->Token, "fresh");
  // With a key no exchange is made.
  auto again = side->worldClientFor(base::Context::Background());
  EXPECT_EQ(again.first->Token, "fresh");
  EXPECT_EQ(store.Requests("POST", "/v1/signin/minecraft").size(), 1u);

  Answer(403, {{"error", "banned"}, {"message", "This account can't share worlds."}});
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  auto refused = side->worldClientFor(base::Context::Background());
  EXPECT_EQ(refused.first, nullptr);
  EXPECT_EQ(refused.second, "This account can't share worlds.");
}

// Refreshes, rebuilt rows and snapshot copies at once (for the race
// detector).
TEST_F(StoreSideTest, ListRefreshesRunTogether) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.Account = "Alex";
    hub->set.WorldKeys["Alex"] = "key";
    hub->localWorlds = {Row("a", "A")};
  }
  dir.Put("data/own-worlds.json", R"({"worlds": {"a": {"id": "w1"}}})");
  for (int i = 0; i < 20; i++)
    store.AddWorld({{"id", "w" + std::to_string(i)}, {"name", "W"}, {"head", 1}, {"shared", true}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        side->refreshWorldList(base::Context::Background());
        side->redecorate();
        (void)hub->Snapshot();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hub->Snapshot().Worlds.size(), 20u);  // w1 once, with its folder
}

TEST_F(StoreSideTest, Borrowed) {
  EXPECT_TRUE(side->loadBorrowed().empty());
  dir.Put("data/borrowed.json", "not json");
  EXPECT_TRUE(side->loadBorrowed().empty());
  {
    std::lock_guard lock(hub->ownMu);
    ASSERT_TRUE(side->saveBorrowed({{"w", "/home/w"}}).ok());
  }
  EXPECT_EQ(side->loadBorrowed(), (std::map<std::string, std::string>{{"w", "/home/w"}}));
  EXPECT_EQ(base::ReadFile(dir.Join("data/borrowed.json")).value(), "{\n  \"w\": \"/home/w\"\n}\n");

  EXPECT_FALSE(side->isOut("w", dir.Join("home")));
  dir.Put("game/saves/w/level.dat", "x");
  EXPECT_TRUE(side->isOut("w", dir.Join("home")));
  dir.Put("home/level.dat", "x");
  EXPECT_FALSE(side->isOut("w", dir.Join("home")));
}

TEST(SafeFolder, Table) {
  const std::string long_name = std::string(199, 'a') + "é";  // 201 bytes
  struct Case {
    std::string in, want;
  } cases[] = {
      {"My World", "My World"},
      {"a/b\\c:d", "a-b-c-d"},
      {"*w?o\"r<l>d|", "world"},
      {"  spaced  ", "spaced"},
      {"dots...", "dots"},
      {"..", "World"},
      {".hidden", "hidden"},
      {". x", "x"},
      {"", "World"},
      {"***", "World"},
      {"tab\there\nnew", "tab-here-new"},
      {std::string("nul") + '\0' + "x", "nul-x"},
      {long_name, std::string(199, 'a')},
      {std::string(300, 'b'), std::string(200, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFolder(c.in), c.want) << c.in;
}

BackupWorld Named(std::string id, std::string name) {
  BackupWorld w;
  w.ID = std::move(id);
  w.Name = std::move(name);
  return w;
}

TEST_F(StoreSideTest, WorldNameTable) {
  {
    std::lock_guard lock(hub->mu);
    hub->snap.Backups = std::vector<BackupWorld>{Named("r1", "Castle"), Named("r2", "Farm")};
  }
  struct Case {
    std::string name, skip;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {"  New   world ", "", {"New world", ""}},
      {" ", "", {"", "Type a name."}},
      {std::string(41, 'x'), "", {std::string(41, 'x'), "Names can be 40 letters at most."}},
      {"ééééééééééééééééééééééééééééééééééééééé",
       "",
       {"ééééééééééééééééééééééééééééééééééééééé", ""}},
      {"castle", "", {"castle", "You already have a world called Castle."}},
      {"castle", "r1", {"castle", ""}},
      {"FARM", "r1", {"FARM", "You already have a world called Farm."}},
  };
  for (const Case& c : cases) EXPECT_EQ(side->worldName(c.name, c.skip), c.want) << c.name;
}

}  // namespace
}  // namespace app
