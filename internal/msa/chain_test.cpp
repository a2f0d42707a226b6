#include <gmock/gmock.h>

#include "codec/base64.h"
#include "msa/fixture_test.h"

namespace msa {
namespace {

using ::testing::StartsWith;

Reply XstsDenied(const std::string& xerr) {
  return {401, R"({"Identity":"0","XErr":)" + xerr + R"(,"Message":"","Redirect":"https://x"})"};
}

TEST(ChainTest, Table) {
  std::string no_xuid = FakeIdentity::MakeJWT(testkit::FakeClock::DefaultStart() + 24h, "");
  std::string number_xuid = FakeIdentity::MakeJWT(base::Json{{"exp", 1}, {"xuid", 2535}});
  struct Case {
    const char* name;
    Step step;
    std::vector<Reply> replies;
    const base::Error* is;  // the fixed error, else null
    std::string text;       // the error's text (start); empty on success
    std::string uuid = kUUID, xuid = FakeIdentity::kXuid;
  } cases[] = {
      {"the default chain", Step::kUser, {}, nullptr, ""},
      {"no xui",
       Step::kUser,
       {FakeIdentity::Json({{"Token", "t"}, {"DisplayClaims", {{"xui", base::Json::array()}}}})},
       nullptr,
       "xbox: no user hash"},
      {"no display claims",
       Step::kUser,
       {FakeIdentity::Json({{"Token", "t"}})},
       nullptr,
       "xbox: no user hash"},
      {"Xbox fields in another letter case",
       Step::kUser,
       {FakeIdentity::Json({{"token", "t"}, {"displayClaims", {{"XUI", {{{"UHS", "h"}}}}}}})},
       nullptr,
       ""},
      {"Xbox user token refused", Step::kUser, {{400, ""}}, nullptr, "xbox: HTTP 400: "},
      {"XSTS: no Xbox profile",
       Step::kXsts,
       {XstsDenied("2148916233")},
       &ErrNoXboxProfile,
       "this account has no Xbox profile"},
      {"XSTS: child account",
       Step::kXsts,
       {XstsDenied("2148916238")},
       &ErrChildAccount,
       "a child account needs to be added to a family"},
      {"XSTS: both numbers",
       Step::kXsts,
       {{401, R"({"XErr":2148916238,"Other":2148916233})"}},
       &ErrNoXboxProfile,
       "this account has no Xbox profile"},
      {"XSTS: other 401",
       Step::kXsts,
       {XstsDenied("2148916227")},
       nullptr,
       "xsts: HTTP 401: {\"Identity\""},
      {"XSTS: a JSON error is no login error",
       Step::kXsts,
       {FakeIdentity::LiveError("invalid_client", "Not here.")},
       nullptr,
       R"(xsts: HTTP 400: {"error":"invalid_client","error_description":"Not here."})"},
      {"game token refused", Step::kGame, {{429, "slow"}}, nullptr, "minecraft: HTTP 429: slow"},
      {"profile 404",
       Step::kProfile,
       {{404, R"({"error":"NOT_FOUND"})"}},
       &ErrNotOwned,
       "this account doesn't own Minecraft"},
      {"profile 500", Step::kProfile, {{500, "down"}}, nullptr, "profile: HTTP 500: down"},
      {"36-character id kept",
       Step::kProfile,
       {FakeIdentity::Json({{"id", kUUID}, {"name", "Alex"}})},
       nullptr,
       ""},
      {"other id kept",
       Step::kProfile,
       {FakeIdentity::Json({{"id", "abc"}, {"name", "Alex"}})},
       nullptr,
       "",
       "abc"},
      {"no xuid",
       Step::kGame,
       {FakeIdentity::Json({{"access_token", no_xuid}})},
       nullptr,
       "",
       kUUID,
       ""},
      {"xuid not a text",
       Step::kGame,
       {FakeIdentity::Json({{"access_token", number_xuid}})},
       nullptr,
       "",
       kUUID,
       ""},
      {"a game token that is no JWT",
       Step::kGame,
       {FakeIdentity::Json({{"access_token", "opaque"}})},
       nullptr,
       "",
       kUUID,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.id.Queue(c.step, c.replies);
    auto got = minecraft(rig.ctx, rig.services, {"live-access", "live-refresh"}, kClient);
    if (c.text.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(got->app_id, kClient);
      EXPECT_EQ(got->refresh_token, "live-refresh");
      EXPECT_EQ(got->uuid, c.uuid);
      EXPECT_EQ(got->username, "Alex");
      EXPECT_EQ(got->xuid, c.xuid);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().text(), StartsWith(c.text));
    if (c.is) {
      EXPECT_TRUE(got.error().Is(*c.is));
    }
    if (!c.is && c.step != Step::kUser) {
      EXPECT_NE(got.error().As<httpError>(), nullptr);
    }
    EXPECT_EQ(got.error().As<liveError>(), nullptr);
  }
}

TEST(ChainTest, ClaimsOfTokens) {
  std::string payload = codec::Base64UrlEncode(R"({"exp":1767225600,"xuid":"x"})");
  EXPECT_EQ((*jwtClaims("h." + payload + ".s"))["exp"], 1767225600);
  EXPECT_EQ((*jwtClaims("h." + payload))["xuid"], "x");           // two parts are enough
  EXPECT_EQ((*jwtClaims("h." + payload + "==.s"))["xuid"], "x");  // padding dropped
  for (const std::string& bad :
       std::vector<std::string>{std::string("opaque"), std::string(""), "h.!!.s",
                                "h." + codec::Base64UrlEncode("[1]") + ".s",
                                "h." + codec::Base64UrlEncode("{not json") + ".s"}) {
    EXPECT_FALSE(jwtClaims(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace msa
