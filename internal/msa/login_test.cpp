#include <gmock/gmock.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "msa/fixture_test.h"

namespace msa {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Reply Pending() { return FakeIdentity::LiveError("authorization_pending"); }

// What a sign-in delivered.
struct Ran {
  std::vector<Code> codes;
  std::optional<Result> result;
  base::Duration took{};
};

// Takes a sign-in's events until its result (10 s of real time at most).
void Collect(Login& login, Ran& ran) {
  auto real = base::Context::Background().WithTimeout(10s);
  while (auto ev = login.Events->Take(real)) {
    if (auto* code = std::get_if<Code>(&*ev)) {
      ran.codes.push_back(*code);
      continue;
    }
    ran.result = std::get<Result>(*ev);
    return;
  }
}

// Runs a sign-in, moving the clock through the waits between polls, which
// must be exactly these.
Ran SignIn(Rig& rig, const std::vector<base::Duration>& waits) {
  base::Time start = rig.clock.Now();
  auto login = Start(rig.ctx, rig.path, kClient, rig.services);
  for (base::Duration w : waits) {
    if (!rig.clock.WaitForTimerAt(rig.clock.Now() + w, 5s)) {
      ADD_FAILURE() << "no wait of " << std::chrono::duration<double>(w).count() << " s after "
                    << std::chrono::duration<double>(rig.clock.Now() - start).count() << " s";
      break;
    }
    rig.clock.Advance(w);
  }
  Ran ran;
  Collect(*login, ran);
  ran.took = rig.clock.Now() - start;
  return ran;
}

TEST(LoginTest, PollTable) {
  auto device = [](int interval, int expires) {
    return FakeIdentity::Json({{"user_code", "C0DE"},
                               {"device_code", "dev"},
                               {"interval", interval},
                               {"expires_in", expires}});
  };
  std::vector<Reply> eleven_pending(11, Pending());
  std::vector<base::Duration> twelve_waits(12, 5s);
  const std::string long_body(1000, 'x');
  struct Case {
    const char* name;
    std::optional<Reply> device;  // none: the default (interval 5, expires_in 900)
    std::vector<Reply> polls;     // then approval
    std::vector<base::Duration> waits;
    const base::Error* is;  // null: success or another error
    std::string text;       // the error's text (start), empty on success
    size_t polls_sent;
  } cases[] = {
      {"approved at once", {}, {}, {5s}, nullptr, "", 1},
      {"pending twice", {}, {Pending(), Pending()}, {5s, 5s, 5s}, nullptr, "", 3},
      {"slowed down twice",
       {},
       {FakeIdentity::LiveError("slow_down"), FakeIdentity::LiveError("slow_down")},
       {5s, 10s, 15s},
       nullptr,
       "",
       3},
      {"access denied",
       {},
       {FakeIdentity::LiveError("access_denied")},
       {5s},
       &ErrDeclined,
       "sign-in was declined",
       1},
      {"declined",
       {},
       {FakeIdentity::LiveError("authorization_declined")},
       {5s},
       &ErrDeclined,
       "sign-in was declined",
       1},
      {"expired",
       {},
       {FakeIdentity::LiveError("expired_token")},
       {5s},
       &ErrRanOut,
       "the code ran out",
       1},
      // A code valid for 10 s still gets 60 s; a poll due at the deadline is
      // not sent.
      {"expires_in 10", device(5, 10), eleven_pending, twelve_waits, &ErrRanOut, "the code ran out",
       11},
      {"interval 0", device(0, 900), {Pending()}, {1s, 1s}, nullptr, "", 2},
      {"interval past the deadline",
       device(600, 100),
       {},
       {100s},
       &ErrRanOut,
       "the code ran out",
       0},
      {"refused client while polling",
       {},
       {FakeIdentity::LiveError("invalid_client", "The client does not exist.")},
       {5s},
       &ErrRefused,
       "Microsoft refuses this sign-in's client ID: invalid_client: The client does not exist.",
       1},
      {"another login error",
       {},
       {FakeIdentity::LiveError("bad_verification_code", "Bad code.")},
       {5s},
       nullptr,
       "bad_verification_code: Bad code.",
       1},
      {"500 with a long body",
       {},
       {{500, long_body}},
       {5s},
       nullptr,
       "HTTP 500: " + long_body.substr(0, 300),
       1},
      {"a poll answer that does not decode", {}, {{200, "<html>"}}, {5s}, nullptr, "answer of ", 1},
      // The error quotes no piece of a token.
      {"a cut poll answer",
       {},
       {{200, R"({"access_token":"secret-piece)"}},
       {5s},
       nullptr,
       "answer of ",
       1},
      {"no user code",
       FakeIdentity::Json({{"device_code", "dev"}, {"interval", 5}}),
       {},
       {},
       &ErrRefused,
       "Microsoft refuses this sign-in's client ID: no code in the answer",
       0},
      {"refused client at the code",
       FakeIdentity::LiveError("unauthorized_client", "Nope."),
       {},
       {},
       &ErrRefused,
       "Microsoft refuses this sign-in's client ID: unauthorized_client: Nope.",
       0},
      {"a code answer over 1 MiB",
       Reply{200, std::string(kAnswerLimit + 1, ' ')},
       {},
       {},
       nullptr,
       "answer of ",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.device) rig.id.Queue(Step::kDeviceCode, {*c.device});
    rig.id.Queue(Step::kPoll, c.polls);
    Ran ran = SignIn(rig, c.waits);
    ASSERT_TRUE(ran.result.has_value());
    const Result& r = *ran.result;
    EXPECT_EQ(rig.id.Requests(Step::kPoll).size(), c.polls_sent);
    base::Duration total{};
    for (base::Duration w : c.waits) total += w;
    EXPECT_EQ(ran.took, total);
    if (c.text.empty()) {
      ASSERT_TRUE(r.Err.ok()) << r.Err.text();
      EXPECT_EQ(r.Account.Name, "Alex");
      EXPECT_EQ(r.Account.UUID, kUUID);
      EXPECT_THAT(rig.FileText(), HasSubstr(kUUID));
      continue;
    }
    ASSERT_FALSE(r.Err.ok());
    EXPECT_THAT(r.Err.text(), StartsWith(c.text));
    EXPECT_THAT(r.Err.text(), Not(HasSubstr("secret")));
    if (c.is) {
      EXPECT_TRUE(r.Err.Is(*c.is));
    }
    EXPECT_EQ(r.Account.Name, "");
    EXPECT_FALSE(base::Exists(rig.path));
    EXPECT_EQ(ran.codes.size(), c.polls_sent > 0 || !c.waits.empty() ? 1u : 0u);
  }
}

TEST(LoginTest, FailedAnswersCarryTheirPayloads) {
  Rig rig;
  rig.id.Queue(Step::kPoll, {{503, "busy"}});
  Ran ran = SignIn(rig, {5s});
  ASSERT_TRUE(ran.result.has_value());
  const httpError* http = ran.result->Err.As<httpError>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->Status, 503);
  EXPECT_EQ(http->Body, "busy");

  Rig refused;
  refused.id.Queue(Step::kDeviceCode, {FakeIdentity::LiveError("invalid_scope", "Bad scope.")});
  ran = SignIn(refused, {});
  const liveError* live = ran.result->Err.As<liveError>();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->Code, "invalid_scope");
  EXPECT_EQ(live->Desc, "Bad scope.");
}

TEST(LoginTest, RequestsCarryTheFieldsAndTheFileHoldsTheOutcome) {
  Rig rig;
  rig.id.Queue(Step::kDeviceCode, {FakeIdentity::Json({{"user_code", "AB CD+"},
                                                       {"device_code", "dev-7"},
                                                       {"interval", 5},
                                                       {"expires_in", 900}})});
  Ran ran = SignIn(rig, {5s});
  ASSERT_TRUE(ran.result.has_value());
  ASSERT_TRUE(ran.result->Err.ok()) << ran.result->Err.text();
  ASSERT_EQ(ran.codes.size(), 1u);
  EXPECT_EQ(ran.codes[0].User, "AB CD+");
  EXPECT_EQ(ran.codes[0].URL, rig.id.login() + "/oauth20_remoteconnect.srf?otc=AB+CD%2B");

  auto requests = rig.id.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) EXPECT_EQ(r.Header("Accept"), "application/json") << r.path;

  const auto& code = requests[0];
  EXPECT_EQ(code.path, "/live/oauth20_connect.srf");
  EXPECT_EQ(code.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(code.Param("client_id"), kClient);
  EXPECT_EQ(code.Param("scope"), "service::user.auth.xboxlive.com::MBI_SSL");
  EXPECT_EQ(code.Param("response_type"), "device_code");

  const auto& poll = requests[1];
  EXPECT_EQ(poll.path, "/live/oauth20_token.srf");
  EXPECT_EQ(poll.Param("client_id"), kClient);
  EXPECT_EQ(poll.Param("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(poll.Param("device_code"), "dev-7");

  const auto& user = requests[2];
  EXPECT_EQ(user.path, "/xbl/user/authenticate");
  EXPECT_EQ(user.Header("Content-Type"), "application/json");
  EXPECT_EQ(user.Json(), base::Json::parse(R"({"Properties": {"AuthMethod": "RPS",
      "SiteName": "user.auth.xboxlive.com", "RpsTicket": "t=live-access"},
      "RelyingParty": "http://auth.xboxlive.com", "TokenType": "JWT"})"));

  const auto& xsts = requests[3];
  EXPECT_EQ(xsts.path, "/xsts/xsts/authorize");
  EXPECT_EQ(xsts.Json(), base::Json::parse(R"({"Properties": {"SandboxId": "RETAIL",
      "UserTokens": ["xbox-user-token"]}, "RelyingParty": "rp://api.minecraftservices.com/",
      "TokenType": "JWT"})"));

  const auto& game = requests[4];
  EXPECT_EQ(game.path, "/mc/authentication/login_with_xbox");
  EXPECT_EQ(game.Json(),
            base::Json::parse(R"({"identityToken": "XBL3.0 x=fake-user-hash;xsts-token"})"));

  std::string token = FakeIdentity::MakeJWT(testkit::FakeClock::DefaultStart() + 24h);
  const auto& profile = requests[5];
  EXPECT_EQ(profile.method, "GET");
  EXPECT_EQ(profile.path, "/mc/minecraft/profile");
  EXPECT_EQ(profile.Header("Authorization"), "Bearer " + token);

  // Compact, the six keys in their order, readable by the owner only.
  EXPECT_EQ(rig.FileText(), R"({"accounts":[{"app_id":")" + std::string(kClient) +
                                R"(","refresh_token":"live-refresh","access_token":")" + token +
                                R"(","uuid":")" + kUUID +
                                R"(","username":"Alex","xuid":"2535400000000042"}]})");
  struct stat st;
  ASSERT_EQ(stat(rig.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoginTest, CancelBetweenPollsOrInARequestWritesNothing) {
  Rig rig;
  rig.PutFile(R"({"accounts":[]})");
  rig.id.Queue(Step::kPoll, {Pending()});
  auto login = Start(rig.ctx, rig.path, kClient, rig.services);
  ASSERT_TRUE(rig.clock.WaitForTimerAt(rig.clock.Now() + 5s));
  rig.clock.Advance(5s);
  ASSERT_TRUE(rig.clock.WaitForTimerAt(rig.clock.Now() + 5s));
  login->Cancel();
  Ran ran;
  Collect(*login, ran);
  ASSERT_TRUE(ran.result.has_value());
  EXPECT_TRUE(ran.result->Err.Is(base::ErrCanceled)) << ran.result->Err.text();
  EXPECT_EQ(ran.codes.size(), 1u);
  EXPECT_EQ(rig.FileText(), R"({"accounts":[]})");

  // The caller's context ending in the middle of a request.
  Rig held;
  held.id.Stall("GET", "/mc/minecraft/profile");
  base::Context caller = held.ctx.WithCancel();
  login = Start(caller, held.path, kClient, held.services);
  ASSERT_TRUE(held.clock.WaitForTimerAt(held.clock.Now() + 5s));
  held.clock.Advance(5s);
  ASSERT_TRUE(held.id.WaitForRequests(1, "GET", "/mc/minecraft/profile"));
  caller.Cancel();
  Ran stalled;
  Collect(*login, stalled);
  ASSERT_TRUE(stalled.result.has_value());
  EXPECT_TRUE(stalled.result->Err.Is(base::ErrCanceled)) << stalled.result->Err.text();
  EXPECT_FALSE(base::Exists(held.path));
}

TEST(LoginTest, NoClientIdFailsAtOnceAsRefused) {
  Rig rig;
  auto login = Start(rig.ctx, rig.path, "", rig.services);
  Ran ran;
  Collect(*login, ran);
  ASSERT_TRUE(ran.result.has_value());
  EXPECT_TRUE(ran.result->Err.Is(ErrRefused));
  EXPECT_TRUE(rig.id.Requests().empty());
}

TEST(LoginTest, EachRequestHasThirtySeconds) {
  Rig rig;
  rig.id.Stall("POST", "/live/oauth20_connect.srf");
  auto login = Start(rig.ctx, rig.path, kClient, rig.services);
  ASSERT_TRUE(rig.clock.WaitForTimerAt(rig.clock.Now() + 30s));
  rig.clock.Advance(30s);
  Ran ran;
  Collect(*login, ran);
  ASSERT_TRUE(ran.result.has_value());
  EXPECT_TRUE(ran.result->Err.Is(base::ErrDeadlineExceeded)) << ran.result->Err.text();
  rig.id.ReleaseStalls();
}

TEST(EventsTest, FirstInFirstOutAndTakeEndsWithTheContext) {
  Events events;
  events.Put(Code{"A", "u"});
  events.Put(Result{{"Alex", kUUID}, {}});
  EXPECT_EQ(std::get<Code>(*events.TryTake()).User, "A");
  EXPECT_EQ(std::get<Result>(*events.TryTake()).Account.Name, "Alex");
  EXPECT_FALSE(events.TryTake().has_value());

  base::Context ctx = base::Context::Background().WithCancel();
  base::Task waiter([&] { EXPECT_FALSE(events.Take(ctx).has_value()); });
  std::this_thread::sleep_for(20ms);
  ctx.Cancel();
}

}  // namespace
}  // namespace msa
