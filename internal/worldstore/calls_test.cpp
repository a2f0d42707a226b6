// The store's calls on the wire: method, path, query and exact body of each,
// how its answer is decoded, and which calls are retried.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "testing/fake_clock.h"
#include "testing/fake_store.h"
#include "worldstore/client.h"

namespace worldsync {
namespace {

using namespace std::chrono_literals;
using testkit::FakeStore;

std::string dump(const base::Json& j) { return base::DumpJson(j, base::JsonStyle::kCompact); }

// What a call gave back, as text: the decoded answer, "ok", or the error.
template <class T>
std::string shown(const base::Result<T>& r, const std::function<std::string(const T&)>& show) {
  return r ? show(*r) : "error: " + r.error().text();
}
std::string shown(const base::Error& err) { return !err.ok() ? "error: " + err.text() : "ok"; }

struct CallCase {
  const char* name;
  std::function<std::string(const Client&, const base::Context&)> call;
  std::string method, path;
  std::multimap<std::string, std::string> query;
  std::string body;    // exact; empty: none
  std::string answer;  // what the store answers
  std::string want;    // the call's result, shown
  bool retried;
};

const std::string kHost =
    R"({"world":"w1","person":"Ann","pc":"pc-9","address":"a.example:25565","since":1,"beatAt":2,"base":3,"expiresAt":4})";

std::vector<CallCase> callCases() {
  auto world = [](const WorldInfo& w) { return dump(ToJson(w)); };
  return {
      {.name = "World",
       .call =
           [=](const Client& c, const base::Context& ctx) {
             return shown<WorldInfo>(c.World(ctx, "w1"), world);
           },
       .method = "GET",
       .path = "/v1/folders/w1",
       .query = {},
       .body = "",
       .answer =
           R"({"id":"w1","name":"Isle","head":2,"createdBy":"Ann","createdAt":5,"shared":true,"pack":{"mods":[]},)"
           R"("versions":[{"version":2,"parent":1,"person":"Ann","kind":"play","state":"head","playSecs":60,)"
           R"("receivedAt":7,"files":3,"size":99,"added":1}],"extra":"ignored"})",
       .want =
           R"({"id":"w1","name":"Isle","head":2,"createdBy":"Ann","createdAt":5,"shared":true,"pack":{"mods":[]},)"
           R"("versions":[{"version":2,"parent":1,"person":"Ann","kind":"play","state":"head","playSecs":60,)"
           R"("receivedAt":7,"files":3,"size":99,"added":1}]})",
       .retried = false},
      {.name = "Worlds",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<WorldList>(c.Worlds(ctx), [](const WorldList& l) {
               return dump({{"worlds", ListToJson(l.Worlds)}, {"thrown", ListToJson(l.Thrown)}});
             });
           },
       .method = "GET",
       .path = "/v1/folders",
       .query = {},
       .body = "",
       .answer = R"({"worlds":[{"id":"a","backup":true}],"thrown":[{"id":"b","thrownAt":9}]})",
       .want =
           R"({"worlds":[{"id":"a","name":"","head":0,"createdBy":"","createdAt":0,"shared":false,"backup":true}],)"
           R"("thrown":[{"id":"b","name":"","head":0,"createdBy":"","createdAt":0,"shared":false,"thrownAt":9}]})",
       .retried = false},
      {.name = "WorldInvites",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<Invites>(c.WorldInvites(ctx, "w1"),
                                   [](const Invites& i) { return dump(ToJson(i)); });
           },
       .method = "GET",
       .path = "/v1/folders/w1/people",
       .query = {},
       .body = "",
       .answer = R"({"people":[7],"groups":[8],"out":[9]})",
       .want = R"({"people":[7],"groups":[8],"out":[9]})",
       .retried = false},
      {.name = "SetWorldInvites",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown(c.SetWorldInvites(ctx, "w1", Invites{{7}, {}, {9}}));
           },
       .method = "PUT",
       .path = "/v1/folders/w1/people",
       .query = {},
       .body = R"({"people":[7],"groups":[],"out":[9]})",
       .answer = "done\n",
       .want = "ok",
       .retried = false},
      {.name = "Copy",
       .call =
           [=](const Client& c, const base::Context& ctx) {
             return shown<WorldInfo>(c.Copy(ctx, "w1", 3, "w2", "Isle again", true), world);
           },
       .method = "POST",
       .path = "/v1/folders/w1/copy",
       .query = {},
       .body = R"({"id":"w2","name":"Isle again","version":3,"creative":true})",
       .answer =
           R"({"id":"w2","name":"Isle again","head":1,"parent":"w1","parentVersion":3,"creative":true})",
       .want =
           R"({"id":"w2","name":"Isle again","head":1,"createdBy":"","createdAt":0,"shared":false,"parent":"w1",)"
           R"("parentVersion":3,"creative":true})",
       .retried = true},
      {.name = "Throw away",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.Throw(ctx, "w1", true)); },
       .method = "POST",
       .path = "/v1/folders/w1/throw",
       .query = {},
       .body = "{}",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "Bring back",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.Throw(ctx, "w1", false)); },
       .method = "POST",
       .path = "/v1/folders/w1/bringback",
       .query = {},
       .body = "{}",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "RenameCopy",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown(c.RenameCopy(ctx, "w1", "New \"name\""));
           },
       .method = "PUT",
       .path = "/v1/folders/w1/name",
       .query = {},
       .body = R"({"name":"New \"name\""})",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "Claim granted",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<ClaimResult>(c.Claim(ctx, "w1"),
                                       [](const ClaimResult& r) { return dump(ToJson(r)); });
           },
       .method = "POST",
       .path = "/v1/folders/w1/host",
       .query = {},
       .body = R"({"pc":"pc-1"})",
       .answer = R"({"claimed":true,"claim":"c1","head":4})",
       .want = R"({"claimed":true,"claim":"c1","head":4})",
       .retried = true},
      {.name = "Claim held by another",
       .call =
           [](const Client& c, const base::Context& ctx) {
             Client nopc = c;
             nopc.PC.clear();
             return shown<ClaimResult>(nopc.Claim(ctx, "w1"),
                                       [](const ClaimResult& r) { return dump(ToJson(r)); });
           },
       .method = "POST",
       .path = "/v1/folders/w1/host",
       .query = {},
       .body = R"({"pc":""})",
       .answer = R"({"claimed":false,"head":4,"host":)" + kHost + "}",
       .want = R"({"claimed":false,"head":4,"host":)" + kHost + "}",
       .retried = true},
      {.name = "Beat",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<Host>(c.Beat(ctx, "w1", "c1"),
                                [](const Host& h) { return dump(ToJson(h)); });
           },
       .method = "POST",
       .path = "/v1/folders/w1/host/beat",
       .query = {},
       .body = R"({"claim":"c1"})",
       .answer = R"({"host":)" + kHost + "}",
       .want = kHost,
       .retried = false},
      {.name = "Beat with an address",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<Host>(c.Beat(ctx, "w1", "c1", "a.example:25565"),
                                [](const Host& h) { return dump(ToJson(h)); });
           },
       .method = "POST",
       .path = "/v1/folders/w1/host/beat",
       .query = {},
       .body = R"({"claim":"c1","address":"a.example:25565"})",
       .answer = "{}",
       .want = R"({"world":"","person":"","since":0,"beatAt":0,"base":0,"expiresAt":0})",
       .retried = false},
      {.name = "Release",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.Release(ctx, "w1", "c 1&2")); },
       .method = "DELETE",
       .path = "/v1/folders/w1/host",
       .query = {{"claim", "c 1&2"}},
       .body = "",
       .answer = "",
       .want = "ok",
       .retried = true},
      {.name = "Presence",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown(c.Presence(ctx, "playing", "Isle", "mc.example:25565"));
           },
       .method = "POST",
       .path = "/v1/presence",
       .query = {},
       .body = R"({"state":"playing","world":"Isle","server":"mc.example:25565"})",
       .answer = "not read",
       .want = "ok",
       .retried = false},
      {.name = "Near",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown(c.Near(ctx, "on Hypixel", {{"Bo", 12}, {"Cy", 3}}));
           },
       .method = "POST",
       .path = "/v1/near",
       .query = {},
       .body = R"({"where":"on Hypixel","secs":{"Bo":12,"Cy":3}})",
       .answer = "not read",
       .want = "ok",
       .retried = false},
      {.name = "Friends",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<Friends>(c.Friends(ctx),
                                   [](const Friends& f) { return dump(ToJson(f)); });
           },
       .method = "GET",
       .path = "/v1/friends",
       .query = {},
       .body = "",
       .answer =
           R"({"friends":[{"id":5,"name":"Bo","state":"playing","joinWorld":"w1"}],"asks":[{"id":6,"name":"Cy"}],)"
           R"("suggested":[{"id":7,"name":"Di","state":"","knows":["Bo"],"asked":true}]})",
       .want = R"({"friends":[{"id":5,"name":"Bo","state":"playing","joinWorld":"w1"}],)"
               R"("asks":[{"id":6,"name":"Cy","state":""}],)"
               R"("suggested":[{"id":7,"name":"Di","state":"","knows":["Bo"],"asked":true}]})",
       .retried = false},
      {.name = "AskFriend",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<FriendAsked>(c.AskFriend(ctx, "Steve"), [](const FriendAsked& a) {
               return dump({{"friend", ToJson(a.Friend)}, {"friends", a.Friends}});
             });
           },
       .method = "POST",
       .path = "/v1/friends",
       .query = {},
       .body = R"({"name":"Steve"})",
       .answer = R"({"friend":{"id":8,"name":"Steve","minecraft":"Steve"},"friends":true})",
       .want =
           R"({"friend":{"id":8,"name":"Steve","minecraft":"Steve","state":""},"friends":true})",
       .retried = false},
      {.name = "NameFriend",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.NameFriend(ctx, 8, "Uncle")); },
       .method = "PUT",
       .path = "/v1/friends/8/name",
       .query = {},
       .body = R"({"name":"Uncle"})",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "Unfriend",
       .call = [](const Client& c, const base::Context& ctx) { return shown(c.Unfriend(ctx, 8)); },
       .method = "DELETE",
       .path = "/v1/friends/8",
       .query = {},
       .body = "",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "AnswerAsk yes",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.AnswerAsk(ctx, 9, true)); },
       .method = "POST",
       .path = "/v1/friends/9/yes",
       .query = {},
       .body = "{}",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "AnswerAsk no",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.AnswerAsk(ctx, 9, false)); },
       .method = "POST",
       .path = "/v1/friends/9/no",
       .query = {},
       .body = "{}",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "Groups",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<std::vector<Group>>(
                 c.Groups(ctx), [](const std::vector<Group>& g) { return dump(ListToJson(g)); });
           },
       .method = "GET",
       .path = "/v1/groups",
       .query = {},
       .body = "",
       .answer = R"({"groups":[{"id":3,"name":"Family","people":[{"id":5,"name":"Bo"}],)"
                 R"("groups":[4],"all":[5],"plays":["w1"]},{"id":4,"name":"Kids"}]})",
       .want =
           R"([{"id":3,"name":"Family","people":[{"id":5,"name":"Bo"}],"groups":[4],"all":[5],)"
           R"("plays":["w1"]},{"id":4,"name":"Kids","people":[],"groups":[],"all":[],"plays":[]}])",
       .retried = false},
      {.name = "MakeGroup",
       .call =
           [](const Client& c, const base::Context& ctx) {
             return shown<int64_t>(c.MakeGroup(ctx, "Cousins"),
                                   [](const int64_t& id) { return std::to_string(id); });
           },
       .method = "POST",
       .path = "/v1/groups",
       .query = {},
       .body = R"({"name":"Cousins"})",
       .answer = R"({"id":9007199254740993})",
       .want = "9007199254740993",
       .retried = false},
      {.name = "RenameGroup",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.RenameGroup(ctx, 12, "Family")); },
       .method = "PUT",
       .path = "/v1/groups/12/name",
       .query = {},
       .body = R"({"name":"Family"})",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "DropGroup",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.DropGroup(ctx, 12)); },
       .method = "DELETE",
       .path = "/v1/groups/12",
       .query = {},
       .body = "",
       .answer = "",
       .want = "ok",
       .retried = false},
      {.name = "Move",
       .call = [](const Client& c,
                  const base::Context& ctx) { return shown(c.Move(ctx, 5, 0, 12)); },
       .method = "POST",
       .path = "/v1/groups/move",
       .query = {},
       .body = R"({"person":5,"group":0,"to":12})",
       .answer = "",
       .want = "ok",
       .retried = false},
  };
}

class CallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.Start().ok());
    client_.Server = store_.url() + "/";
    client_.Token = "tok";
    client_.PC = "pc-1";
  }

  FakeStore store_;
  Client client_;
};

TEST_F(CallsTest, EachCallOnTheWireAndItsAnswer) {
  for (const auto& c : callCases()) {
    store_.ClearRequests();
    std::string answer = c.answer;
    store_.Route(c.method, c.path, [answer](FakeStore::Call& call) {
      call.res.status = 200;
      call.res.set_content(answer, "application/json");
    });
    std::string got = c.call(client_, base::Context::Background());
    EXPECT_EQ(got, c.want) << c.name;
    auto reqs = store_.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.query, c.query) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.Header("Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok") << c.name;
    EXPECT_EQ(r.Header("X-Gravelin-Mods"), "1") << c.name;
  }
}

// Copy, Claim and Release run under the retry rule; the rest are tried once.
TEST_F(CallsTest, RetriedCallsTryAgainAfterA5xx) {
  for (const auto& c : callCases()) {
    store_.ClearRequests();
    store_.Route(c.method, c.path,
                 [](FakeStore::Call& call) { call.Reply(200, base::Json::object()); });
    store_.FailJson(c.method, c.path, 503, "busy", "Try later.");
    testkit::FakeClock clock;
    base::Context ctx = base::Context::Background().WithClock(clock);
    std::string got;
    base::Task task([&] { got = c.call(client_, ctx); });
    if (c.retried) {
      ASSERT_TRUE(clock.WaitForTimers(1)) << c.name;
      clock.Advance(500ms);
    }
    task.Join();
    EXPECT_EQ(store_.Requests().size(), c.retried ? 2u : 1u) << c.name;
    EXPECT_EQ(got.starts_with("error: server: 503 busy: Try later."), !c.retried)
        << c.name << ": " << got;
  }
}

TEST_F(CallsTest, RefusalsComeBackAfterOneTry) {
  struct Case {
    const char* name;
    std::function<base::Error(const Client&)> call;
    std::string method, path;
    int status;
    std::string code, message;
  } cases[] = {
      {.name = "claim with a stale key",
       .call = [](const Client& c) { return c.Claim(base::Context::Background(), "w1").error(); },
       .method = "POST",
       .path = "/v1/folders/w1/host",
       .status = 401,
       .code = "unauthorized",
       .message = ""},
      {.name = "claim refused",
       .call = [](const Client& c) { return c.Claim(base::Context::Background(), "w1").error(); },
       .method = "POST",
       .path = "/v1/folders/w1/host",
       .status = 403,
       .code = "not_invited",
       .message = "Ask Ann to let you play."},
      {.name = "throw while hosted",
       .call = [](const Client& c) { return c.Throw(base::Context::Background(), "w1", true); },
       .method = "POST",
       .path = "/v1/folders/w1/throw",
       .status = 409,
       .code = "hosted",
       .message = "Someone is playing."},
      {.name = "no such player",
       .call =
           [](const Client& c) {
             return c.AskFriend(base::Context::Background(), "Nobody").error();
           },
       .method = "POST",
       .path = "/v1/friends",
       .status = 404,
       .code = "no_such_player",
       .message = "Nobody plays as Nobody."},
  };
  for (const auto& c : cases) {
    store_.ClearRequests();
    store_.FailJson(c.method, c.path, c.status, c.code, c.message);
    base::Error err = c.call(client_);
    const HTTPError* e = err.As<HTTPError>();
    ASSERT_NE(e, nullptr) << c.name << ": " << err.text();
    EXPECT_EQ(e->Status, c.status) << c.name;
    EXPECT_EQ(e->Code, c.code) << c.name;
    EXPECT_EQ(e->Message, c.message) << c.name;
    EXPECT_EQ(store_.Requests().size(), 1u) << c.name;
  }
}

// No id can make a call name another path: World("..") is not GET /v1/.
TEST_F(CallsTest, CallsNamingAWorldCheckItsIDFirst) {
  const base::Context ctx = base::Context::Background();
  const std::function<base::Error(const Client&, const std::string&)> calls[] = {
      [&](const Client& c, const std::string& id) { return c.World(ctx, id).error(); },
      [&](const Client& c, const std::string& id) { return c.WorldInvites(ctx, id).error(); },
      [&](const Client& c, const std::string& id) { return c.SetWorldInvites(ctx, id, {}); },
      [&](const Client& c, const std::string& id) {
        return c.Copy(ctx, id, 1, "new", "New", false).error();
      },
      [&](const Client& c, const std::string& id) {
        return c.Copy(ctx, "w1", 1, id, "New", false).error();
      },
      [&](const Client& c, const std::string& id) { return c.Throw(ctx, id, true); },
      [&](const Client& c, const std::string& id) { return c.RenameCopy(ctx, id, "x"); },
      [&](const Client& c, const std::string& id) { return c.Claim(ctx, id).error(); },
      [&](const Client& c, const std::string& id) { return c.Beat(ctx, id, "claim").error(); },
      [&](const Client& c, const std::string& id) { return c.Release(ctx, id, "claim"); },
  };
  struct Case {
    std::string id, want;
  } cases[] = {
      {"", "world id must be 1-64 characters"},
      {std::string(65, 'a'), "world id must be 1-64 characters"},
      {"..", "world id may only hold letters, digits, - and _"},
      {"../friends", "world id may only hold letters, digits, - and _"},
      {"isle one", "world id may only hold letters, digits, - and _"},
  };
  for (size_t i = 0; i < std::size(calls); i++) {
    for (const auto& c : cases) {
      EXPECT_EQ(calls[i](client_, c.id).text(), c.want) << "call " << i << ": " << c.id;
    }
  }
  EXPECT_TRUE(store_.Requests().empty());
}

// A key of the wrong type is a decoding failure: asked again where the call
// retries, returned at once where it does not.
TEST_F(CallsTest, AnswersOfTheWrongTypeAreDecodingFailures) {
  store_.Route("POST", "/v1/folders/w1/host", [](FakeStore::Call& call) {
    call.Reply(200, {{"claimed", "yes"}});
  });
  store_.Route("GET", "/v1/folders/w1", [](FakeStore::Call& call) {
    call.Reply(200, {{"head", "two"}});
  });
  testkit::FakeClock clock;
  const base::Context ctx = base::Context::Background().WithClock(clock);
  base::Result<ClaimResult> claim = ClaimResult{};
  base::Task task([&] { claim = client_.Claim(ctx, "w1"); });
  for (int wait = 0; wait < 5; wait++) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(std::chrono::seconds(8));
  }
  task.Join();
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text().find("\"claimed\" has the wrong type"), std::string::npos)
      << claim.error().text();
  EXPECT_EQ(store_.Requests("POST", "/v1/folders/w1/host").size(), 6u);

  EXPECT_FALSE(client_.World(ctx, "w1").has_value());
  EXPECT_EQ(store_.Requests("GET", "/v1/folders/w1").size(), 1u);
}

// The group list of the fake store's route, and lists that aren't lists.
TEST_F(CallsTest, GroupsListsTheAccountsGroups) {
  const base::Context ctx = base::Context::Background();
  auto none = client_.Groups(ctx);
  ASSERT_TRUE(none.has_value()) << none.error().text();
  EXPECT_TRUE(none->empty());
  auto id = client_.MakeGroup(ctx, "Family");
  ASSERT_TRUE(id.has_value());
  auto got = client_.Groups(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ID, *id);
  EXPECT_EQ((*got)[0].Name, "Family");

  store_.Route("GET", "/v1/groups", [](FakeStore::Call& call) {
    call.Reply(200, {{"groups", "Family"}});
  });
  EXPECT_FALSE(client_.Groups(ctx).has_value());
  store_.Route("GET", "/v1/groups", [](FakeStore::Call& call) {
    call.Reply(200, {{"groups", {{{"id", "three"}}}}});
  });
  EXPECT_FALSE(client_.Groups(ctx).has_value());
}

// The fake store's own hosting and friends routes, driven by the client:
// what later tests build on.
TEST_F(CallsTest, HostingAndFriendsAgainstTheFakeStore) {
  testkit::FakeClock clock;
  store_.SetClock(clock);
  base::Context ctx = base::Context::Background().WithClock(clock);
  const int64_t ann = store_.AddAccount("tok", "Ann");
  store_.AddAccount("tok-bo", "Bo");
  store_.AddWorld({{"id", "w1"}, {"name", "Isle"}, {"shared", true}}, ann);
  Client bo = client_;
  bo.Token = "tok-bo";
  bo.PC = "pc-2";
  ASSERT_TRUE(
      client_.SetWorldInvites(ctx, "w1", Invites{{store_.AddAccount("tok-cy", "Cy")}, {}, {}})
          .ok());

  auto mine = client_.Claim(ctx, "w1");
  ASSERT_TRUE(mine) << mine.error().text();
  EXPECT_TRUE(mine->Claimed);
  ASSERT_FALSE(mine->Claim.empty());
  auto host = client_.Beat(ctx, "w1", mine->Claim, "a.example:1");
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_EQ(host->Address, "a.example:1");
  EXPECT_EQ(host->PC, "pc-1");

  // Bo is no friend and not invited: the world is not there for him.
  auto other = bo.Claim(ctx, "w1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().As<HTTPError>()->Status, 404);

  // A lapsed claim is lost on the next beat; the release of a lost claim is refused.
  clock.Advance(std::chrono::milliseconds(FakeStore::kClaimLifeMs + 1));
  auto late = client_.Beat(ctx, "w1", mine->Claim);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().As<HTTPError>()->Status, 409);
  auto again = client_.Claim(ctx, "w1");
  ASSERT_TRUE(again && again->Claimed);
  EXPECT_TRUE(client_.Release(ctx, "w1", again->Claim).ok());
  EXPECT_TRUE(store_.GetFolder("w1")->claim.empty());

  // Friends: an ask waits for the yes, which makes both friends.
  auto asked = client_.AskFriend(ctx, "bo");
  ASSERT_TRUE(asked) << asked.error().text();
  EXPECT_FALSE(asked->Friends);
  EXPECT_EQ(asked->Friend.Name, "Bo");
  auto bos = bo.Friends(ctx);
  ASSERT_TRUE(bos && bos->Asks.size() == 1u);
  EXPECT_EQ(bos->Asks[0].Name, "Ann");
  ASSERT_TRUE(bo.AnswerAsk(ctx, bos->Asks[0].ID, true).ok());
  ASSERT_TRUE(client_.NameFriend(ctx, asked->Friend.ID, "Cousin Bo").ok());
  auto anns = client_.Friends(ctx);
  ASSERT_TRUE(anns && anns->Friends.size() == 1u);
  EXPECT_EQ(anns->Friends[0].Name, "Cousin Bo");
  EXPECT_EQ(anns->Friends[0].Minecraft, "Bo");

  // Groups: made, moved into, renamed and dropped.
  auto family = client_.MakeGroup(ctx, "Family");
  ASSERT_TRUE(family) << family.error().text();
  ASSERT_TRUE(client_.Move(ctx, asked->Friend.ID, 0, *family).ok());
  ASSERT_TRUE(client_.RenameGroup(ctx, *family, "Kin").ok());
  auto g = store_.With([&](FakeStore::State& s) { return s.groups.at(*family); });
  EXPECT_EQ(g.name, "Kin");
  EXPECT_EQ(g.people, std::vector<int64_t>{asked->Friend.ID});
  ASSERT_TRUE(client_.DropGroup(ctx, *family).ok());
  EXPECT_EQ(client_.DropGroup(ctx, *family).As<HTTPError>()->Status, 404);
}

}  // namespace
}  // namespace worldsync
