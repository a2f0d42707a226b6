// The fakestore program driven as the household test drives it: control
// lines written to its standard input, answers read line by line.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "proc/proc.h"
#include "testing/line_program.h"
#include "testing/temp_dir.h"
#include "web/http.h"

namespace testkit {
namespace {

using base::Json;
using namespace std::chrono_literals;

class FakestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Put("accounts.json", R"([{"token":"t-alice","name":"Alice","id":7},
                                 {"token":"t-bob","name":"Bob"}])");
    dir.Put("seed/castle-1/level.dat", "castle one");
    dir.Put("seed/castle-1/region/r.0.0.mca", "blocks");
    dir.Put("seed/castle-2/level.dat", "castle two");
    dir.Put("seed/castle-2/region/r.0.0.mca", "blocks");
    dir.Put("seed/castle-2/data/raids.dat", "raids");
    dir.Put("seed/island/level.dat", "island");
    dir.Put("seed/seed.json", R"({
      "worlds": [{"id": "own-castle", "name": "Castle", "owner": "alice",
                  "versions": ["castle-1", "castle-2"]}],
      "joins": [{"code": "HOME", "key": "k-home", "name": "Home",
                 "worlds": [{"id": "bk-island", "name": "Island", "versions": ["island"]}]}]})");
  }

  // Starts the program with its control lines written to its standard input.
  void Start(std::vector<std::string> args) {
    std::vector<std::string> argv = {FAKESTORE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    program.Start(argv);
    ASSERT_FALSE(HasFailure());
    url = program.Line();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << program.err();
  }

  Json Ask(const std::string& line) { return program.Ask(line); }

  struct Answer {
    int status = 0;
    Json body;
  };
  Answer Call(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = {}, const std::string& pc = {}) {
    web::Request req{method, url + path, {}, {}};
    if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
    if (!pc.empty()) req.headers.push_back({"X-Gravelin-Pc", pc});
    if (!body.empty()) req.body = web::Body::Bytes(body);
    auto resp = web::Client::Shared().Do(base::Context::Background().WithTimeout(10s), req);
    if (!resp) return {0, Json(resp.error().text())};
    auto text = (*resp)->ReadAll(1 << 20);
    auto j = text ? base::ParseJson(*text) : base::Result<Json>(base::Fail(text.error()));
    return {(*resp)->status(), j ? *j : Json(text.value_or(""))};
  }

  TempDir dir;
  std::string url;
  LineProgram program;
};

TEST_F(FakestoreTest, SeededWorldsAndControlLines) {
  Start({"--accounts", dir.Join("accounts.json"), "--seed", dir.Join("seed/seed.json"),
         "--port-file", dir.Join("port")});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ("http://127.0.0.1:" +
                std::string(base::TrimSpace(base::ReadFile(dir.Join("port")).value_or(""))),
            url);

  // The seeded world: two versions from the folders, the head the second.
  Json world = Ask("world own-castle");
  EXPECT_EQ(world["world"]["name"], "Castle");
  EXPECT_EQ(world["world"]["head"], 2);
  EXPECT_EQ(world["world"]["owner"], 7);
  ASSERT_EQ(world["versions"].size(), 2u);
  EXPECT_EQ(world["versions"][1]["files"], 3);
  EXPECT_TRUE(world["claim"].is_null());
  Answer head = Call("GET", "/v1/folders/own-castle/versions/head", "t-alice");
  ASSERT_EQ(head.status, 200) << head.body;
  const Json& files = head.body["manifest"]["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], "data/raids.dat");
  EXPECT_EQ(files[1]["path"], "level.dat");
  EXPECT_EQ(files[1]["sha256"], codec::Sha256Hex("castle two"));
  EXPECT_EQ(head.body["manifest"]["dirs"], (Json{"data", "region"}));
  EXPECT_EQ(Call("GET", "/v1/folders/own-castle", "t-bob").status, 404) << "Alice's alone";

  // The backup world belongs to the join code's key.
  Answer joined = Call("POST", "/v1/join", "", R"({"code":"HOME"})");
  EXPECT_EQ(joined.body["key"], "k-home");
  Answer listed = Call("GET", "/v1/folders", "k-home");
  ASSERT_EQ(listed.body["worlds"].size(), 1u) << listed.body;
  EXPECT_EQ(listed.body["worlds"][0]["id"], "bk-island");

  // Down and up again.
  EXPECT_EQ(Ask("down")["ok"], true);
  EXPECT_EQ(Call("GET", "/v1/folders", "t-alice").status, 503);
  EXPECT_EQ(Ask("up")["ok"], true);
  EXPECT_EQ(Call("GET", "/v1/folders", "t-alice", {}, "pc-a").status, 200);

  // Requests by method, path, token and computer.
  EXPECT_EQ(Ask("requests GET /v1/folders")["requests"].size(), 3u);
  EXPECT_EQ(Ask("requests GET /v1/folders t-alice")["requests"].size(), 2u);
  Json mine = Ask("requests GET /v1/fold.* - pc-a")["requests"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["token"], "t-alice");
  EXPECT_EQ(mine[0]["pc"], "pc-a");
  EXPECT_EQ(Ask("requests POST /v1/join")["requests"][0]["body"]["code"], "HOME");

  // The store's clock runs ahead: a claim made now is dated two hours on.
  EXPECT_EQ(Ask("clock +1h30m")["aheadMs"], 5'400'000);
  EXPECT_EQ(Ask("clock +30m")["aheadMs"], 7'200'000);
  const int64_t before = base::UnixMillis(base::RealClock().Now());
  ASSERT_EQ(Call("POST", "/v1/folders/own-castle/host", "t-alice", R"({"pc":"pc-a"})").status, 200);
  world = Ask("world own-castle");
  EXPECT_TRUE(world["claim"].is_string());
  EXPECT_GE(world["host"]["since"].get<int64_t>(), before + 7'200'000);
  EXPECT_LT(world["host"]["since"].get<int64_t>(), before + 7'260'000);

  // The next commit is lost: another computer's save took the head first.
  EXPECT_EQ(Ask("lost-next own-castle")["ok"], true);
  const std::string manifest = base::DumpJson(head.body["manifest"]);
  Answer lost = Call("POST", "/v1/folders/own-castle/versions?base=2", "t-alice", manifest);
  EXPECT_EQ(lost.body["state"], "lost") << lost.body;
  EXPECT_EQ(lost.body["head"], 3);
  Answer next = Call("POST", "/v1/folders/own-castle/versions?base=3", "t-alice",
                     R"({"files":[{"path":"level.dat","size":10,"sha256":")" +
                         codec::Sha256Hex("castle one") + R"(","mtime":1}]})");
  EXPECT_EQ(next.body["state"], "ok") << "once only: " << next.body;

  // Lines it cannot do.
  for (const char* bad : {"fly", "clock 5m", "clock +5x", "requests GET (", "world no-such",
                          "down now", "lost-next"}) {
    Json answer = Ask(bad);
    EXPECT_TRUE(answer["error"].is_string()) << bad << " -> " << answer;
  }

  // The end of the control lines leaves it serving; SIGTERM ends it.
  program.CloseInput();
  EXPECT_EQ(Call("GET", "/v1/folders", "t-bob").status, 200);
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_TRUE(program.WaitEnd());
  EXPECT_TRUE(program.exit().ok()) << program.exit().text() << program.err();
}

TEST_F(FakestoreTest, SeededPeopleAndGroups) {
  dir.Put("people.json", R"({
      "worlds": [{"id": "own-castle", "name": "Castle", "owner": "Alice",
                  "versions": ["seed/castle-1"], "people": ["Bob"]}],
      "friends": [["Alice", "Bob"]],
      "asks": [["Carol", "Alice"]],
      "groups": [{"owner": "Alice", "name": "Family", "people": ["Bob"]},
                 {"owner": "alice", "name": "Everyone", "people": ["Carol"], "groups": ["Family"]}],
      "presence": [{"name": "Bob", "state": "playing", "world": "own-castle"}]})");
  dir.Put("three.json", R"([{"token":"t-alice","name":"Alice","id":7},
                           {"token":"t-bob","name":"Bob","id":8},
                           {"token":"t-carol","name":"Carol","id":9}])");
  Start({"--accounts", dir.Join("three.json"), "--seed", dir.Join("people.json")});
  ASSERT_FALSE(HasFailure());

  Answer friends = Call("GET", "/v1/friends", "t-alice");
  ASSERT_EQ(friends.status, 200);
  ASSERT_EQ(friends.body["friends"].size(), 1u) << friends.body;
  EXPECT_EQ(friends.body["friends"][0]["name"], "Bob");
  EXPECT_EQ(friends.body["friends"][0]["state"], "playing");
  EXPECT_EQ(friends.body["friends"][0]["world"], "own-castle");
  ASSERT_EQ(friends.body["asks"].size(), 1u);
  EXPECT_EQ(friends.body["asks"][0]["name"], "Carol");

  Answer groups = Call("GET", "/v1/groups", "t-alice");
  ASSERT_EQ(groups.body["groups"].size(), 2u) << groups.body;
  const Json& family = groups.body["groups"][0];
  const Json& everyone = groups.body["groups"][1];
  EXPECT_EQ(family["name"], "Family");
  EXPECT_EQ(family["people"][0]["id"], 8);
  EXPECT_EQ(everyone["groups"], Json::array({family["id"]}));
  EXPECT_EQ(everyone["all"].size(), 2u) << everyone;
  EXPECT_EQ(Call("GET", "/v1/groups", "t-bob").body["groups"].size(), 0u);

  // Bob is invited to Alice's world; Carol is not.
  EXPECT_EQ(Call("GET", "/v1/folders/own-castle", "t-bob").status, 200);
  EXPECT_EQ(Call("GET", "/v1/folders/own-castle", "t-carol").status, 404);
}

TEST_F(FakestoreTest, ABadSeedEndsTheStart) {
  struct Case {
    std::string seed, error;
  } cases[] = {
      {"[]", "not a JSON object"},
      {R"({"worlds":[{"id":"w","versions":["nowhere"]}]})", "nowhere: no level.dat"},
      {R"({"worlds":[{"id":"w","owner":"Zed"}]})", "no account is named Zed"},
      {R"({"joins":[{"code":"X"}]})", "lacks \"code\" or \"key\""},
      {R"({"friends":[["Zed","Tester"]]})", "no account is named Zed"},
      {R"({"friends":[["Tester"]]})", "each is a pair of names"},
      {R"({"groups":[{"name":"G","groups":["H"]}]})", "G: no group \"H\""},
      {R"({"presence":{}})", "\"presence\" is not a list"},
  };
  for (const Case& c : cases) {
    dir.Put("bad.json", c.seed);
    auto out = proc::Run(base::Context::Background().WithTimeout(20s),
                         {FAKESTORE_PROGRAM, "--seed", dir.Join("bad.json")});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->exit_code, 1) << c.seed;
    EXPECT_NE(out->err.find(c.error), std::string::npos) << c.seed << ": " << out->err;
  }
  auto usage =
      proc::Run(base::Context::Background().WithTimeout(20s), {FAKESTORE_PROGRAM, "--seed"});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
}

}  // namespace
}  // namespace testkit
