#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/datafiles.h"
#include "msa/fixture_test.h"
#include "pmc/pmc.h"

namespace msa {
namespace {

using ::testing::HasSubstr;

entry Signed(const std::string& uuid, const std::string& name) {
  return {kClient, "refresh-" + name, "token-" + name, uuid, name, "x-" + name};
}

std::string Compact(const std::string& json) {
  return base::DumpJson(base::Json::parse(json), base::JsonStyle::kCompact);
}

TEST(AccountFileTest, BeforeAndAfterAStore) {
  const std::string alex =
      R"({"app_id":"9f8e7d6c5b4a3921","refresh_token":"refresh-Alex","access_token":"token-Alex","uuid":"u-1","username":"Alex","xuid":"x-Alex"})";
  struct Case {
    const char* name;
    std::string before;  // none: no file
    std::string after;
  } cases[] = {
      {"no file", "", R"({"accounts":[)" + alex + "]}"},
      {"white space only", " \n\t ", R"({"accounts":[)" + alex + "]}"},
      {"an empty list", R"({"accounts":[]})", R"({"accounts":[)" + alex + "]}"},
      {"no list", R"({"version":3})", R"({"version":3,"accounts":[)" + alex + "]}"},
      // The driver's own keys stay, of the file and of every entry, also of
      // the entry the new sign-in replaces; other entries keep their order.
      {"unknown keys kept",
       R"({"format":2,"accounts":[{"uuid":"u-2","username":"Sam","app_id":"d-1","cache":{"a":1}},)"
       R"({"uuid":"u-1","username":"Old","access_token":"old","driver_note":"n"},)"
       R"({"uuid":"u-3","username":"Kim"}],"tail":true})",
       R"({"format":2,"accounts":[)" + alex.substr(0, alex.size() - 1) +
           R"(,"driver_note":"n"},{"uuid":"u-2","username":"Sam","app_id":"d-1","cache":{"a":1}},)"
           R"({"uuid":"u-3","username":"Kim"}],"tail":true})"},
      {"one UUID twice",
       R"({"accounts":[{"uuid":"u-1","username":"A"},{"uuid":"u-2","username":"B"},{"uuid":"u-1","username":"C"}]})",
       R"({"accounts":[)" + alex + R"(,{"uuid":"u-2","username":"B"}]})"},
      // Keys match in any letter case; ours replace their other spellings.
      {"keys in another letter case",
       R"({"Accounts":[{"UUID":"u-1","UserName":"Old","Extra":1},{"UUID":"u-2"}]})",
       R"({"Accounts":[)" + alex.substr(0, alex.size() - 1) + R"(,"Extra":1},{"UUID":"u-2"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (!c.before.empty()) rig.PutFile(c.before);
    ASSERT_TRUE(store(rig.path, Signed("u-1", "Alex")).ok());
    EXPECT_EQ(rig.FileText(), c.after);
    EXPECT_EQ(rig.FileText(), Compact(c.after));
    struct stat st;
    ASSERT_EQ(stat(rig.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(AccountFileTest, AFileThatDoesNotDecodeIsLeftAsItIs) {
  for (std::string bad : {"{not json", "[1,2]", R"({"accounts":5})", R"({"accounts":[7]})",
                          R"({"accounts":[{"access_token":"secret-piece)"}) {
    SCOPED_TRACE(bad);
    Rig rig;
    rig.PutFile(bad);
    EXPECT_FALSE(store(rig.path, Signed("u-1", "Alex")).ok());
    base::Error err = Fresh(rig.ctx, rig.path, "Alex", rig.services);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(err.text().find("secret"), std::string::npos) << err.text();
    EXPECT_EQ(rig.FileText(), bad);
    EXPECT_TRUE(rig.id.Requests().empty());
  }
}

// Fresh with one saved sign-in of ours, "Alex", between two others.
class FreshTest : public ::testing::Test {
 protected:
  void Save(const std::string& token, const std::string& app_id = kClient) {
    base::Json alex = {{"app_id", app_id},      {"refresh_token", "old-refresh"},
                       {"access_token", token}, {"uuid", kUUID},
                       {"username", "Alex"},    {"xuid", "old"},
                       {"driver_key", "kept"}};
    base::Json file = {{"accounts",
                        {{{"username", "Sam"}, {"uuid", "u-2"}, {"app_id", "d-1"}},
                         alex,
                         {{"username", "Kim"}, {"uuid", "u-3"}, {"app_id", kClient}}}},
                       {"driver", 1}};
    rig.PutFile(base::DumpJson(file, base::JsonStyle::kCompact));
  }
  std::string Expiring(base::Duration in) {
    return FakeIdentity::MakeJWT(rig.clock.Now() + in, "old");
  }
  base::Json Alex() const { return base::Json::parse(rig.FileText())["accounts"][1]; }

  Rig rig;
};

TEST_F(FreshTest, Table) {
  const base::Json untouched = nullptr;
  struct Case {
    const char* name;
    std::string token;  // the saved game token; empty: one expiring in 1 h
    std::string app_id;
    std::string account;         // the name asked for
    std::vector<Reply> renew;    // answers of the renewal
    std::vector<Reply> profile;  // answers of the profile request
    const base::Error* is;       // null: no error
    size_t sent;                 // renewal requests
    std::string refresh;         // the refresh token afterwards; empty: file untouched
  };
  std::string in3h = Expiring(3h), in2h = Expiring(2h), in1h = Expiring(1h), past = Expiring(-1h);
  std::string no_exp = FakeIdentity::MakeJWT(base::Json{{"xuid", "x"}});
  std::string text_exp = FakeIdentity::MakeJWT(base::Json{{"exp", "4102444800"}});
  Case cases[] = {
      {"3 hours left", in3h, kClient, "Alex", {}, {}, nullptr, 0, ""},
      {"2 hours left", in2h, kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"1 hour left", in1h, kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"expired", past, kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"no exp", no_exp, kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"exp not a number", text_exp, kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"not a JWT", "opaque", kClient, "Alex", {}, {}, nullptr, 1, "live-refresh-renewed"},
      {"other letter case", in1h, kClient, "alex", {}, {}, nullptr, 0, ""},
      {"unknown name", in1h, kClient, "Nobody", {}, {}, nullptr, 0, ""},
      {"dashed app_id",
       in1h,
       "00000000-0000-0000-0000-00000000f00d",
       "Alex",
       {},
       {},
       nullptr,
       0,
       ""},
      {"empty app_id", in1h, "", "Alex", {}, {}, nullptr, 0, ""},
      {"no new refresh token",
       in1h,
       kClient,
       "Alex",
       {FakeIdentity::Json({{"access_token", "a"}})},
       {},
       nullptr,
       1,
       "old-refresh"},
      {"invalid_grant",
       in1h,
       kClient,
       "Alex",
       {FakeIdentity::LiveError("invalid_grant")},
       {},
       &ErrStale,
       1,
       ""},
      {"interaction_required",
       in1h,
       kClient,
       "Alex",
       {FakeIdentity::LiveError("interaction_required")},
       {},
       &ErrStale,
       1,
       ""},
      {"profile 404", in1h, kClient, "Alex", {}, {{404, ""}}, &ErrStale, 1, ""},
      {"refused client",
       in1h,
       kClient,
       "Alex",
       {FakeIdentity::LiveError("invalid_client")},
       {},
       &ErrRefused,
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.id.ClearRequests();
    Save(c.token, c.app_id);
    rig.id.Queue(Step::kRenew, c.renew);
    rig.id.Queue(Step::kProfile, c.profile);
    std::string before = rig.FileText();
    int64_t reads = file_reads;
    base::Error err = Fresh(rig.ctx, rig.path, c.account, rig.services);
    EXPECT_EQ(file_reads - reads, 1);
    EXPECT_EQ(rig.id.Requests(Step::kRenew).size(), c.sent);
    if (c.is) {
      EXPECT_TRUE(err.Is(*c.is)) << err.text();
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
    if (c.sent == 0) {
      EXPECT_EQ(rig.id.Requests().size(), 0u);
    }
    if (c.refresh.empty()) {
      EXPECT_EQ(rig.FileText(), before);
      continue;
    }
    auto renew = rig.id.Requests(Step::kRenew)[0];
    EXPECT_EQ(renew.Param("client_id"), c.app_id);
    EXPECT_EQ(renew.Param("grant_type"), "refresh_token");
    EXPECT_EQ(renew.Param("scope"), "service::user.auth.xboxlive.com::MBI_SSL");
    EXPECT_EQ(renew.Param("refresh_token"), "old-refresh");
    // Renewed in place; the other entries, the file's and the entry's own
    // other keys as they were.
    base::Json file = base::Json::parse(rig.FileText());
    base::Json before_file = base::Json::parse(before);
    EXPECT_EQ(file["accounts"][0], before_file["accounts"][0]);
    EXPECT_EQ(file["accounts"][2], before_file["accounts"][2]);
    EXPECT_EQ(file["driver"], 1);
    EXPECT_EQ(Alex()["refresh_token"], c.refresh);
    EXPECT_EQ(Alex()["access_token"],
              FakeIdentity::MakeJWT(testkit::FakeClock::DefaultStart() + 24h));
    EXPECT_EQ(Alex()["xuid"], FakeIdentity::kXuid);
    EXPECT_EQ(Alex()["driver_key"], "kept");
    EXPECT_EQ(Alex()["app_id"], c.app_id);
  }
}

TEST_F(FreshTest, OtherFailuresAreReturnedAsTheyAre) {
  Save(Expiring(1h));
  rig.id.Queue(Step::kRenew, {{500, "down"}});
  base::Error err = Fresh(rig.ctx, rig.path, "Alex", rig.services);
  EXPECT_EQ(err.text(), "HTTP 500: down");
  EXPECT_FALSE(err.Is(ErrStale));

  rig.id.Queue(Step::kXsts, {{503, "busy"}});
  err = Fresh(rig.ctx, rig.path, "Alex", rig.services);
  EXPECT_EQ(err.text(), "xsts: HTTP 503: busy");
}

// Fresh holds the package lock across its requests: a sign-in that ends
// meanwhile waits to store, and neither write loses the other's entry.
TEST_F(FreshTest, ASignInDuringARenewalWaitsAndBothSurvive) {
  Save(Expiring(1h));
  rig.id.Stall("POST", "/live/oauth20_token.srf");
  base::Error fresh_err;
  base::Task renewal([&] { fresh_err = Fresh(rig.ctx, rig.path, "Alex", rig.services); });
  ASSERT_TRUE(rig.id.WaitForRequests(1, "POST", "/live/oauth20_token.srf"));

  const std::string steve = "ffffffffeeeeddddccccbbbbbbbbbbbb";
  rig.id.Queue(Step::kProfile, {FakeIdentity::Json({{"id", steve}, {"name", "Steve"}})});
  auto login = Start(rig.ctx, rig.path, kClient, rig.services);
  ASSERT_TRUE(rig.clock.WaitForTimerAt(rig.clock.Now() + 5s));
  rig.clock.Advance(5s);
  ASSERT_TRUE(rig.id.WaitForRequests(1, "GET", "/mc/minecraft/profile"));
  std::this_thread::sleep_for(50ms);  // the sign-in reaches its store
  rig.id.ReleaseStalls();
  renewal.Join();
  EXPECT_TRUE(fresh_err.ok()) << fresh_err.text();
  auto ev = login->Events->Take(base::Context::Background().WithTimeout(10s));
  while (ev && std::holds_alternative<Code>(*ev))
    ev = login->Events->Take(base::Context::Background().WithTimeout(10s));
  ASSERT_TRUE(ev.has_value());
  ASSERT_TRUE(std::get<Result>(*ev).Err.ok()) << std::get<Result>(*ev).Err.text();

  base::Json file = base::Json::parse(rig.FileText());
  ASSERT_EQ(file["accounts"].size(), 4u);
  EXPECT_EQ(file["accounts"][0]["username"], "Steve");
  EXPECT_EQ(file["accounts"][2]["username"], "Alex");
  EXPECT_EQ(file["accounts"][2]["refresh_token"], "live-refresh-renewed");
}

// The game driver shares the file: it lists what this side stored, and this
// side keeps what the driver added.
TEST(SharedFileTest, TheDriverListsOurSignInAndKeepsItsOwn) {
  Rig rig;
  auto exe = pmc::Extract(rig.tmp.Join(base::datafiles::kBin));
  ASSERT_TRUE(exe.has_value()) << exe.error().text();
  pmc::PMC driver;
  driver.Exe = *exe;
  driver.MainDir = rig.tmp.Join(base::datafiles::kMinecraft);
  driver.Accounts = rig.path;
  ASSERT_TRUE(base::MakeDirs(driver.MainDir).ok());

  entry alex = Signed(kUUID, "Alex");
  alex.access_token = FakeIdentity::MakeJWT(rig.clock.Now() + 1h);
  ASSERT_TRUE(store(rig.path, alex).ok());
  auto listed = driver.ListAccounts(base::Context::Background());
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "Alex");
  EXPECT_EQ((*listed)[0].UUID, kUUID);
  EXPECT_EQ(driver.AccessToken("Alex"), alex.access_token);

  // A sign-in through the driver puts its entry, with a key of its own, first.
  auto login = driver.Login(base::Context::Background());
  auto done = login->Done.Take(base::Context::Background());
  ASSERT_TRUE(done && done->Err.ok()) << done->Err.text();
  ASSERT_THAT(rig.FileText(), HasSubstr("fake_driver_note"));

  ASSERT_TRUE(Fresh(rig.ctx, rig.path, "Alex", rig.services).ok());
  base::Json file = base::Json::parse(rig.FileText());
  ASSERT_EQ(file["accounts"].size(), 2u);
  EXPECT_EQ(file["accounts"][0]["username"], "FakePlayer");
  EXPECT_EQ(file["accounts"][0]["fake_driver_note"], "kept by the driver");
  EXPECT_EQ(file["accounts"][1]["refresh_token"], "live-refresh-renewed");
  listed = driver.ListAccounts(base::Context::Background());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace msa
