// The saved sign-in's renewal before a launch, and one whole run of the real
// hub: sign-in, preparation, a new world played and the agent's leave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/signin_fixture_test.h"
#include "base/datafiles.h"
#include "msa/msa.h"
#include "ourmod/fabricjar.h"
#include "pack/pack.h"
#include "testing/counting_hook.h"
#include "testing/fake_java.h"

namespace app {
namespace {

using testkit::FakeIdentity;

constexpr const char* kAlexUUID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

class RenewTest : public SignInTest {
 protected:
  RenewTest() {
    hub->Endpoints.ClientID = kTestClientID;
    dir.Put("data/settings.json", R"({"account": "Alex"})");
  }
  // Alex's saved sign-in of the own flow, its game token running out in `left`.
  // Replaced whole: a started hub's driver may be reading it.
  void Saved(base::Duration left) {
    base::Json alex = {{"app_id", kTestClientID},     {"refresh_token", "old-refresh"},
                       {"access_token", Token(left)}, {"uuid", kAlexUUID},
                       {"username", "Alex"},          {"xuid", FakeIdentity::kXuid}};
    dir.Replace("data/portablemc_msa.json", base::DumpJson({{"accounts", {alex}}}));
  }
  static std::string Token(base::Duration left) {
    return FakeIdentity::MakeJWT(base::RealClock().Now() + left);
  }
  std::string SavedToken() {
    auto file = base::ParseJson(base::ReadStateFile(dir.Join("data/portablemc_msa.json")));
    if (!file) return "";
    return base::GetString((*file)["accounts"][0], "access_token");
  }
};

// The renewals after which the launch goes on.
TEST_F(RenewTest, TheLaunchGoesOn) {
  struct Case {
    const char* name;
    base::Duration left;
    std::vector<FakeIdentity::Reply> renew;
    size_t sent;
    bool renewed;     // the saved token changed
    const char* log;  // a line logged, or null
  } cases[] = {
      {"3 hours left", 3h, {}, 0, false, nullptr},
      {"1 hour left", 1h, {}, 1, true, nullptr},
      {"the service fails", 1h, {{500, "down"}}, 1, false, "renewing sign-in for Alex: "},
  };
  Saved(3h);
  ASSERT_TRUE(hub->Start().ok());
  // The start's account check has listed Alex.
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex"; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Saved(c.left);
    const std::string before = SavedToken();
    const size_t sent_before = identity.Requests(Step::kRenew).size();
    identity.Queue(Step::kRenew, c.renew);
    EXPECT_TRUE(hub->renewSignIn(base::Context::Background(), "Alex"));
    EXPECT_EQ(identity.Requests(Step::kRenew).size() - sent_before, c.sent);
    EXPECT_EQ(SavedToken() != before, c.renewed);
    if (c.log) {
      EXPECT_TRUE(Logged(c.log));
    }
    EXPECT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.Again; }));
  }
  EXPECT_EQ(base::ReadStateFile(dir.Join("data/signin.json")).find("rejected"), std::string::npos);
  EXPECT_TRUE(reports->Named("signin_fallback").empty());
  EXPECT_EQ(identity.Requests(Step::kDeviceCode).size(), 0u);
}

TEST_F(RenewTest, ARefusedClientIsRememberedAndTypedCodesSignInAgain) {
  Saved(1h);
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  identity.Queue(Step::kRenew, {FakeIdentity::LiveError("invalid_client", "no such app")});
  EXPECT_FALSE(hub->renewSignIn(base::Context::Background(), "Alex"));
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  EXPECT_TRUE(hub->Snapshot().Again);
  auto state = base::ParseJson(base::ReadStateFile(dir.Join("data/signin.json")));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["rejected"], kTestClientID);
  auto fallback = reports->WaitFor("signin_fallback");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->fields["client"], kTestClientID);
  EXPECT_TRUE(Logged("sign-in for Alex: "));
  EXPECT_EQ(identity.Requests(Step::kDeviceCode).size(), 0u);
}

TEST_F(RenewTest, AStaleSignInEndsTheLaunchAndSignsInAnew) {
  Saved(1h);
  identity.Queue(Step::kRenew, {FakeIdentity::LiveError("invalid_grant")});
  identity.Queue(Step::kDeviceCode, {QuickCode("AGAIN")});
  identity.Queue(Step::kPoll, std::vector<FakeIdentity::Reply>(
                                  50, FakeIdentity::LiveError("authorization_pending")));
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Ready; }));
  hub->Play({});
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "AGAIN"; }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_TRUE(s.Again);
  EXPECT_EQ(s.Starting, "");
  EXPECT_EQ(s.Screen, ScreenWorlds);  // one account
  EXPECT_TRUE(Logged("sign-in for Alex: "));
  EXPECT_TRUE(reports->Named("game_start").empty());
  EXPECT_FALSE(hub->GameOpen());
  // Stale is not refused.
  EXPECT_EQ(base::ReadStateFile(dir.Join("data/signin.json")).find("rejected"), std::string::npos);
  // The launch ends: the new sign-in runs in a task of its own.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(hub->mu);
    return !hub->launching;
  }));
}

// The real hub on loopback from its start to the agent's leave.
class JourneyTest : public SignInTest {};

TEST_F(JourneyTest, SignInPrepareCreateAWorldPlayAndLeave) {
  // 1. Start.
  hub->Endpoints.ClientID = kTestClientID;
  identity.SetProfile(FakeIdentity::kProfileId, "Steve");
  identity.Queue(Step::kDeviceCode, {QuickCode()});
  identity.Queue(Step::kPoll, {FakeIdentity::LiveError("authorization_pending"),
                               FakeIdentity::LiveError("authorization_pending")});
  ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
  Driver({{"java", dir.Join("jdk/bin/java")}});
  // The title and the world stage lines, then 11 s of play.
  dir.Put("game/fakegame.json", base::DumpJson({{"lines",
                                                 {"Loading Minecraft 26.2 with Fabric",
                                                  "Steve[local:E:1] logged in with entity id 1"}},
                                                {"playMs", 11000}}));
  side->name = {"Castle", ""};
  testkit::CountingHook raised, left;
  hub->Raise = raised.fn();
  hub->Leave = left.fn();
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_TRUE(base::Exists(dir.Join("data/running.port")));
  EXPECT_TRUE(AlreadyRunning(dir.Join("data")));
  EXPECT_TRUE(raised.WaitFor(1));

  // 2. No accounts: the own flow's code, pending twice, then approved.
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "FAKE1234"; }));
  ASSERT_TRUE(side->WaitFor("worldSignIn"));
  EXPECT_EQ(identity.Requests(Step::kPoll).size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(dir.Join("data/portablemc_msa.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto accounts = base::ParseJson(base::ReadStateFile(dir.Join("data/portablemc_msa.json")));
  ASSERT_TRUE(accounts);
  EXPECT_EQ((*accounts)["accounts"].size(), 1u);
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Accounts, std::vector<std::string>{"Steve"});
  EXPECT_EQ(s.Screen, ScreenWorlds);

  // 3. Prepared: the pack's mods with the companion mod, the records.
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Ready; }));
  EXPECT_EQ(
      base::ReadFile(dir.Join("data/pack/mods/" + std::string(pack::kOurModFile))).value_or(""),
      ourmod::FabricJar());
  for (const char* f : {"data/pack/state.json", "data/java.txt", "data/game-app"})
    EXPECT_TRUE(base::Exists(dir.Join(f))) << f;
  auto install = reports->WaitFor("install");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->fields["ok"], true);

  // 4. A new world, played for 11 s; the agent waits while it runs.
  hub->StartNewWorld("Castle", "creative", "", false);
  EXPECT_EQ(hub->Snapshot().Starting, "Castle");
  ASSERT_TRUE(reports->WaitFor("game_start"));
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Playing == "Castle"; }));
  EXPECT_EQ(AskLeave(dir.Join("data")), 2);
  auto ready = reports->WaitFor("game_ready");
  ASSERT_TRUE(ready);
  auto end = reports->WaitFor("game_end", 1, 30s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->fields["what"], "new_world");
  EXPECT_EQ(end->fields["ok"], true) << end->fields.dump();
  EXPECT_EQ(reports->Named("game_start").at(0).fields["what"], "new_world");
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) {
    return s.Starting.empty() && s.Playing.empty() && s.Loading == 0;
  }));
  EXPECT_TRUE(base::Exists(dir.Join("data/" + std::string(base::datafiles::kOpenSecs))));
  EXPECT_TRUE(SnapWhen([](const app::Snapshot& s) {
    for (const World& w : s.Worlds)
      if (w.Name == "Castle") return true;
    return false;
  }));
  EXPECT_EQ(hub->modeOf("Castle"), "creative");

  // The driver started the bundle's java with the player and the new world.
  std::string calls = base::ReadStateFile(dir.Join("data/minecraft/fakedriver-calls.jsonl"));
  for (const char* part : {"\"-u\",\"Steve\"", "-Ddovrel.newworld.name=Castle",
                           "-Ddovrel.newworld.mode=creative", "fabric:26.2:"})
    EXPECT_NE(calls.find(part), std::string::npos) << part;

  // 5. Once the game is gone the agent may leave; Close forgets the port.
  EXPECT_EQ(AskLeave(dir.Join("data")), 1);
  EXPECT_TRUE(left.WaitFor(1));
  hub->Close();
  EXPECT_FALSE(base::Exists(dir.Join("data/running.port")));
}

}  // namespace
}  // namespace app
