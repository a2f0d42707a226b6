#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/app.h"
#include "app/signin_fixture_test.h"
#include "msa/msa.h"

namespace app {
namespace {

using testkit::FakeIdentity;

class AccountsTest : public SignInTest {
 protected:
  void OwnFlow() { hub->Endpoints.ClientID = kTestClientID; }
  bool Running() {
    std::lock_guard lock(hub->mu);
    return hub->login != nullptr;
  }
};

TEST_F(AccountsTest, OwnFlowShowsItsCodeThenSignsIn) {
  OwnFlow();
  identity.Queue(Step::kDeviceCode, {QuickCode()});
  identity.Queue(Step::kPoll, {FakeIdentity::LiveError("authorization_pending")});
  ASSERT_TRUE(hub->Start().ok());

  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.Code.empty(); }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Screen, ScreenWorlds);
  EXPECT_EQ(s.Code, "FAKE1234");
  EXPECT_NE(s.CodeURL.find("otc=FAKE1234"), std::string::npos) << s.CodeURL;
  EXPECT_EQ(s.LinkText, hub->Endpoints.DefaultLinkText);
  EXPECT_EQ(identity.Requests(Step::kDeviceCode).at(0).Param("client_id"), kTestClientID);

  // Approved: saved in the account file, listed by the driver, prepared.
  ASSERT_TRUE(side->WaitFor("worldSignIn"));
  s = hub->Snapshot();
  EXPECT_EQ(s.Accounts, std::vector<std::string>{FakeIdentity::kProfileName});
  EXPECT_EQ(s.Current, FakeIdentity::kProfileName);
  EXPECT_EQ(s.Code, "");
  EXPECT_EQ(s.Screen, ScreenWorlds);
  EXPECT_EQ(s.UUIDs.at(FakeIdentity::kProfileName), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  EXPECT_EQ(SettingsFile()["account"], FakeIdentity::kProfileName);
  EXPECT_EQ(DriverCalls("\"list\""), 1);  // none at start: no account file yet
  EXPECT_EQ(DriverCalls("\"login\""), 0);
  auto signin = reports->WaitFor("signin");
  ASSERT_TRUE(signin);
  EXPECT_EQ(signin->fields["ok"], true);
  EXPECT_TRUE(signin->fields.contains("secs"));
  EXPECT_EQ(reports->Account(), FakeIdentity::kProfileName);
  EXPECT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Ready; }));
  EXPECT_FALSE(Running());
}

TEST_F(AccountsTest, ACodeThatRunsOutIsReplacedWithoutAProblem) {
  OwnFlow();
  identity.Queue(Step::kDeviceCode, {QuickCode("FIRST"), QuickCode("SECOND")});
  identity.Queue(Step::kPoll, {FakeIdentity::LiveError("expired_token"),
                               FakeIdentity::LiveError("authorization_pending"),
                               FakeIdentity::LiveError("authorization_pending")});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "SECOND"; }));
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
  auto failed = reports->WaitFor("signin");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->fields["ok"], false);
  EXPECT_EQ(failed->fields["error"], msa::ErrRanOut.text());
  EXPECT_TRUE(failed->fields.contains("secs"));
  EXPECT_GE(reports->SoonCount(), 1);
  ASSERT_TRUE(side->WaitFor("worldSignIn"));
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
}

TEST_F(AccountsTest, ADeclinedSignInShowsItsTextAndRetryStartsAnother) {
  OwnFlow();
  identity.Queue(Step::kDeviceCode, {QuickCode(), QuickCode("AGAIN")});
  identity.Queue(Step::kPoll, {FakeIdentity::LiveError("access_denied"),
                               FakeIdentity::LiveError("authorization_pending"),
                               FakeIdentity::LiveError("authorization_pending")});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.SignInProblem.empty(); }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.SignInProblem, "Sign-in was cancelled. Try again.");
  EXPECT_EQ(s.Code, "");
  EXPECT_FALSE(Running());
  EXPECT_TRUE(Logged("sign-in: sign-in was declined"));

  hub->RetrySignIn();
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "AGAIN"; }));
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
  hub->RetrySignIn();  // a run is in progress: nothing
  ASSERT_TRUE(side->WaitFor("worldSignIn"));
  EXPECT_EQ(identity.Requests(Step::kDeviceCode).size(), 2u);
}

TEST_F(AccountsTest, ARefusedClientFallsBackToTypedCodes) {
  OwnFlow();
  identity.Queue(Step::kDeviceCode, {FakeIdentity::LiveError("invalid_client", "no such app")});
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());

  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.LinkText, "typed.example/link");
  EXPECT_EQ(s.CodeURL, "https://www.typed.example/link/");
  EXPECT_EQ(s.SignInProblem, "");
  // The driver signs in with its own id.
  EXPECT_EQ(DriverCalls("--msa-azure-app-id"), 0);
  auto fallback = reports->WaitFor("signin_fallback");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->fields["client"], kTestClientID);
  EXPECT_NE(fallback->fields["error"].get<std::string>().find("invalid_client"), std::string::npos);
  auto state = base::ParseJson(base::ReadStateFile(dir.Join("data/signin.json")));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["rejected"], kTestClientID);
  EXPECT_EQ(hub->signInWay(), (SignInWay{false, ""}));
  EXPECT_TRUE(Logged("Microsoft refused client 0123456789abcdef, switching to typed codes"));
}

// The driver's sign-in failures, as the player sees them.
TEST_F(AccountsTest, DriverFailuresAndTheirTexts) {
  struct Case {
    const char* what;
    base::Json script;
    std::string problem;
  } cases[] = {
      {"declined",
       {{"lines", {"auth_device_code\thttps://x.example/\tC1", "error_auth_declined"}},
        {"exit", 1}},
       "Sign-in was cancelled. Try again."},
      {"not owned",
       {{"lines", {"error_auth_does_not_own_game\tAlex"}}, {"exit", 1}},
       "That Microsoft account doesn't have Minecraft. Sign in with the one you play Minecraft "
       "with."},
      {"no account",
       {{"exit", 0}},
       "Couldn't reach Microsoft. Check the internet, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir run;
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = run.Join("data");
    hub->GameDir = run.Join("game");
    hub->Log = base::Logger::Discard();
    hub->World = side;
    hub->DriverImage = FakeDriverBytes();
    hub->Endpoints.UpdateHost = maker.url();
    run.Put("data/minecraft/fakedriver.json", base::DumpJson({{"login", c.script}}));
    ASSERT_TRUE(hub->Start().ok());
    ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.SignInProblem.empty(); }));
    EXPECT_EQ(hub->Snapshot().SignInProblem, c.problem);
    EXPECT_EQ(hub->Snapshot().Code, "");
    hub.reset();
  }
}

TEST_F(AccountsTest, ATimedOutDriverCodeIsReplaced) {
  Driver({{"login",
           {{"lines", {"auth_device_code\thttps://x.example/\tOLD", "error_auth_timed_out"}},
            {"exit", 1}}}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(Eventually([&] { return DriverCalls("\"login\"") >= 2; }));
  DriverWaits("NEW");
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "NEW"; }));
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
}

TEST_F(AccountsTest, AddAnAccountThenAnother) {
  DriverAccounts({{"Zed", "u-zed"}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Zed"; }));

  // Added and given up: back to the worlds with the account as it was.
  DriverWaits();
  hub->AddAccount();
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  EXPECT_TRUE(hub->Snapshot().Adding);
  EXPECT_EQ(hub->Snapshot().Screen, ScreenSignIn);
  hub->CancelAddAccount();
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Screen, ScreenWorlds);
  EXPECT_FALSE(s.Adding);
  EXPECT_EQ(s.Code, "");
  EXPECT_EQ(s.SignInProblem, "");
  EXPECT_EQ(s.Current, "Zed");
  EXPECT_FALSE(Running());
  std::this_thread::sleep_for(300ms);  // the cancelled run ends quietly
  EXPECT_TRUE(reports->Named("signin").empty());
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");

  // Added: every account of the driver, sorted, the new one current.
  Driver({{"account", {{"name", "Amy"}, {"uuid", "6f0d3a1e-8c2b-4f4e-9a7d-2b5c1e0f9a32"}}}});
  hub->AddAccount();
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Amy"; }));
  s = hub->Snapshot();
  EXPECT_EQ(s.Accounts, (std::vector<std::string>{"Amy", "Zed"}));
  EXPECT_FALSE(s.Adding);
  EXPECT_EQ(s.Screen, ScreenWorlds);
  EXPECT_EQ(s.UUIDs.at("Zed"), "u-zed");
  EXPECT_EQ(SettingsFile()["account"], "Amy");
}

TEST_F(AccountsTest, ACurrentAccountNotListedGivesWayWithoutASave) {
  DriverAccounts({{"Zed", "u2"}, {"Kid", "u1"}});
  dir.Put("data/settings.json", R"({"account": "Gone"})");
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.Accounts.empty(); }));
  EXPECT_EQ(hub->Snapshot().Current, "Kid");
  EXPECT_EQ(SettingsFile()["account"], "Gone");
  EXPECT_EQ(reports->Account(), "Kid");
}

TEST_F(AccountsTest, SignInAgain) {
  for (int accounts : {1, 2}) {
    SCOPED_TRACE(accounts);
    DriverWaits();
    if (accounts == 1) {
      DriverAccounts({{"Zed", "u2"}});
    } else {
      DriverAccounts({{"Zed", "u2"}, {"Kid", "u1"}});
    }
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = dir.Join("data");
    hub->GameDir = dir.Join("game");
    hub->Log = base::Logger::Discard();
    hub->World = side;
    hub->DriverImage = FakeDriverBytes();
    hub->Endpoints.UpdateHost = maker.url();
    ASSERT_TRUE(hub->Start().ok());
    ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.Current.empty(); }));
    hub->update([](app::Snapshot& s) { s.Starting = "World"; });
    hub->signInAgain();
    app::Snapshot s = hub->Snapshot();
    EXPECT_TRUE(s.Again);
    EXPECT_EQ(s.Starting, "");
    EXPECT_EQ(s.Screen, accounts > 1 ? ScreenSignIn : ScreenWorlds);
    {
      std::lock_guard lock(hub->mu);
      EXPECT_EQ(hub->set.Account, "");
    }
    ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
    hub.reset();
  }
}

TEST_F(AccountsTest, SwitchAccountSignsInToTheStoreOnlyWithoutAKey) {
  DriverAccounts({{"Zed", "u2"}, {"Kid", "u1"}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Kid"; }));
  hub->update([](app::Snapshot& s) { s.Friends = std::vector<worldsync::Friend>(2); });

  side->client = std::make_shared<worldsync::Client>();  // a key is known
  {
    std::lock_guard lock(hub->mu);
    hub->storeWorlds.emplace(1);
    hub->thrown.resize(1);
    hub->storeHeard = true;
  }
  hub->SwitchAccount("Zed");
  {
    std::lock_guard lock(hub->mu);
    EXPECT_FALSE(hub->storeWorlds);
    EXPECT_TRUE(hub->thrown.empty());
    EXPECT_FALSE(hub->storeHeard);
  }
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Current, "Zed");
  EXPECT_TRUE(s.Friends.empty());
  EXPECT_EQ(SettingsFile()["account"], "Zed");
  EXPECT_EQ(reports->Account(), "Zed");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(side->Count("worldSignIn"), 0);

  side->client = nullptr;
  hub->SwitchAccount("Kid");
  EXPECT_TRUE(side->WaitFor("worldSignIn"));
  EXPECT_EQ(SettingsFile()["account"], "Kid");
}

TEST_F(AccountsTest, CloseEndsARunningSignInQuietly) {
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  auto began = std::chrono::steady_clock::now();
  hub->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(reports->Named("signin").empty());
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
}

TEST(SignInProblemTest, TheFirstMatchWins) {
  struct Case {
    base::Error err;
    std::string text;
  } cases[] = {
      {base::Wrap(msa::ErrDeclined, "poll"), "Sign-in was cancelled. Try again."},
      {base::Error::Join(msa::ErrNotOwned, msa::ErrDeclined), "Sign-in was cancelled. Try again."},
      {msa::ErrNotOwned,
       "That Microsoft account doesn't have Minecraft. Sign in with the one you play Minecraft "
       "with."},
      {msa::ErrNoXboxProfile,
       "That Microsoft account needs an Xbox profile first. Make one at xbox.example, then try "
       "again."},
      {msa::ErrChildAccount,
       "A grown-up needs to add this account to their Microsoft family first, then try again."},
      {base::Error::New("dns"), "Couldn't reach Microsoft. Check the internet, then try again."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(signInProblem(c.err, "https://www.xbox.example/create"), c.text) << c.err.text();
}

}  // namespace
}  // namespace app
