#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "app/app.h"
#include "app/signin_fixture_test.h"

namespace app {
namespace {

using Account = testkit::FakePrism::Account;

base::Time In(base::Duration d) { return std::chrono::system_clock::now() + d; }

std::vector<std::string> Offered(const std::vector<prismAccount>& accounts) {
  std::vector<std::string> names;
  for (const prismAccount& a : accounts)
    if (a.usable(std::chrono::system_clock::now())) names.push_back(a.Name);
  return names;
}

class PrismTest : public SignInTest {
 protected:
  PrismTest() { side->storeKey = StoreKey{"store-key", "Alex"}; }
};

TEST_F(PrismTest, WhichAccountsAreOffered) {
  struct Case {
    const char* what;
    std::vector<Account> accounts;
    std::vector<std::string> offered;
  } cases[] = {
      {"MSA and Offline",
       {{.name = "Alex", .exp = In(10min)}, {.name = "Off", .type = "Offline", .exp = In(10min)}},
       {"Alex"}},
      {"no name", {{.name = "", .exp = In(10min)}}, {}},
      {"entitlement false or absent",
       {{.name = "No", .exp = In(10min), .canPlay = false},
        {.name = "Yes", .exp = In(10min), .canPlay = std::nullopt}},
       {"Yes"}},
      {"+10 and +4 minutes",
       {{.name = "Ten", .exp = In(10min)}, {.name = "Four", .exp = In(4min)}},
       {"Ten"}},
      {"no token", {{.name = "Empty", .token = "", .exp = In(10min)}}, {}},
      {"names differing in case, sorted without it",
       {{.name = "bob", .exp = In(1h)},
        {.name = "Amy", .exp = In(1h)},
        {.name = "Bob", .exp = In(1h)}},
       {"Amy", "bob", "Bob"}},
  };
  for (const Case& c : cases) {
    prism.SetAccounts(c.accounts);
    EXPECT_EQ(Offered(readPrismAccounts(prism.folder())), c.offered) << c.what;
  }
  for (std::string bad : {"", "[]", "{\"accounts\": 7}", "{\"accounts\": [1, \"x\"]}"}) {
    prism.SetAccountsText(bad);
    EXPECT_TRUE(readPrismAccounts(prism.folder()).empty()) << bad;
  }
  EXPECT_TRUE(readPrismAccounts(dir.Join("nowhere")).empty());
}

TEST_F(PrismTest, TokensByNameWithoutLetterCase) {
  prism.SetAccounts({{.name = "Alex", .uuid = "u-alex", .token = "t1", .exp = In(1h)},
                     {.name = "Late", .exp = In(2min)}});
  auto got = prismToken("aLEX");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Name, "Alex");
  EXPECT_EQ(got->UUID, "u-alex");
  EXPECT_EQ(got->token, "t1");
  EXPECT_FALSE(prismToken("Late").error().ok());
  EXPECT_TRUE(prismToken("Late").error().Is(ErrPrismRanOut));
  EXPECT_TRUE(prismToken("Nobody").error().Is(ErrPrismRanOut));
  prismRoots = [] { return std::vector<std::string>{}; };
  EXPECT_TRUE(prismToken("Alex").error().Is(ErrPrismRanOut));
}

TEST_F(PrismTest, OneUsableAccountSignsInWithoutAnOffer) {
  prism.SetAccounts(
      {{.name = "Alex", .uuid = "u-alex", .exp = In(10min)}, {.name = "Brief", .exp = In(4min)}});
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(side->WaitFor("refreshWorldList"));
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex"; }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Accounts, std::vector<std::string>{"Alex"});
  EXPECT_EQ(s.UUIDs.at("Alex"), "u-alex");
  EXPECT_TRUE(s.PrismNames.empty());
  EXPECT_EQ(s.Screen, ScreenWorlds);
  EXPECT_EQ(s.Code, "");
  EXPECT_TRUE(side->WaitFor("storeSignIn prism-game-token"));
  EXPECT_TRUE(side->WaitFor("tieToAccount store-key Alex"));
  EXPECT_TRUE(side->WaitFor("checkHosting"));
  EXPECT_EQ(DriverCalls("\"login\""), 0);
  base::Json settings = SettingsFile();
  EXPECT_EQ(settings["viaPrism"], base::Json({{"Alex", "u-alex"}}));
  EXPECT_EQ(settings["worldKeys"], base::Json({{"Alex", "store-key"}}));
  EXPECT_EQ(settings["account"], "Alex");
  auto e = reports->WaitFor("signin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields, base::Json({{"ok", true}, {"via", "prism"}}));
  EXPECT_TRUE(hub->viaPrism("Alex"));
  EXPECT_TRUE(Logged("signed in as Alex through Prism"));
  EXPECT_FALSE(Logged("prism-game-token"));  // a token is never logged
  EXPECT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Ready; }));

  // The next start lists it without the driver's accounts or Prism's file.
  hub.reset();
  IGNORE_ERROR(base::RemoveAll(prism.folder()));
  hub = std::make_unique<App>();
  OffTheNet(hub->Endpoints);
  hub->Data = dir.Join("data");
  hub->GameDir = dir.Join("game");
  hub->Log = base::Logger::Discard();
  hub->World = side;
  hub->DriverImage = FakeDriverBytes();
  hub->Endpoints.UpdateHost = maker.url();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex"; }));
  EXPECT_EQ(hub->Snapshot().Accounts, std::vector<std::string>{"Alex"});
  EXPECT_EQ(DriverCalls("\"login\""), 0);
}

TEST_F(PrismTest, SeveralAreOfferedAndOneIsChosen) {
  prism.SetAccounts({{.name = "zoe", .exp = In(1h)}, {.name = "Alex", .exp = In(1h)}});
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.PrismNames.empty(); }));
  EXPECT_EQ(hub->Snapshot().PrismNames.get(), (std::vector<std::string>{"Alex", "zoe"}));
  EXPECT_EQ(DriverCalls("\"login\""), 0);
  hub->UsePrism("Alex");
  EXPECT_TRUE(hub->Snapshot().PrismNames.empty());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex"; }));
}

TEST_F(PrismTest, AFailedExchangeFallsBackToTheNormalSignIn) {
  prism.SetAccounts({{.name = "zoe", .exp = In(1h)}, {.name = "Alex", .exp = In(1h)}});
  side->storeKey = base::Fail(base::Error::New("world store: 403 Forbidden no"));
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.PrismNames.empty(); }));
  hub->UsePrism("zoe");
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  EXPECT_TRUE(hub->Snapshot().PrismNames.empty());
  EXPECT_TRUE(Logged("Prism sign-in for zoe: world store: 403 Forbidden no"));
  EXPECT_TRUE(SettingsFile().is_null() || !SettingsFile().contains("viaPrism"));
}

TEST_F(PrismTest, DecliningTheOfferStartsTheNormalSignIn) {
  prism.SetAccounts({{.name = "zoe", .exp = In(1h)}, {.name = "Alex", .exp = In(1h)}});
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.PrismNames.empty(); }));
  hub->NotPrism();
  EXPECT_TRUE(hub->Snapshot().PrismNames.empty());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
}

TEST_F(PrismTest, ChoosingAnAccountEndsTheCodeShown) {
  prism.SetAccounts({{.name = "zoe", .exp = In(1h)}, {.name = "Alex", .exp = In(1h)}});
  DriverWaits();
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return !s.PrismNames.empty(); }));
  hub->NotPrism();
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Code == "TYPED1"; }));
  hub->UsePrism("Alex");
  ASSERT_TRUE(SnapWhen([](const app::Snapshot& s) { return s.Current == "Alex"; }));
  EXPECT_EQ(hub->Snapshot().Code, "");
  {
    std::lock_guard lock(hub->mu);
    EXPECT_EQ(hub->login, nullptr);
  }
  std::this_thread::sleep_for(300ms);  // the driver's run ends quietly
  EXPECT_EQ(reports->Named("signin").size(), 1u);
  EXPECT_EQ(hub->Snapshot().SignInProblem, "");
}

TEST_F(PrismTest, AccountsWithAKeyAreListed) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.ViaPrism = {{"Alex", "u1"}, {"NoKey", "u2"}};
    hub->set.WorldKeys = {{"Alex", "k"}, {"NoKey", ""}};
  }
  std::vector<pmc::Account> got = hub->prismAccounts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "Alex");
  EXPECT_EQ(got[0].UUID, "u1");
}

TEST_F(PrismTest, FoldersAndTheLog) {
  // The default folders: macOS's under the home folder, then the XDG data
  // folder and the Flatpak's.
  prismRoots = roots();
  const char* had_home = std::getenv("HOME");
  std::string old_home = had_home ? had_home : "";
  std::string home = dir.Join("home");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  std::vector<std::string> want = {home + "/Library/Application Support/PrismLauncher"};
#ifndef __APPLE__
  want.push_back(home + "/.local/share/PrismLauncher");
  want.push_back(home + "/.var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher");
#endif
  EXPECT_EQ(prismRoots(), want);
#ifndef __APPLE__
  setenv("XDG_DATA_HOME", dir.Join("xdg").c_str(), 1);
  EXPECT_EQ(prismRoots().at(1), dir.Join("xdg") + "/PrismLauncher");
  unsetenv("XDG_DATA_HOME");
#endif
  setenv("HOME", old_home.c_str(), 1);

  testkit::FakePrism empty(dir.Join("empty"));
  prismRoots = [&] { return std::vector<std::string>{empty.folder(), prism.folder()}; };
  EXPECT_EQ(prismRoot(), "");
  EXPECT_EQ(prismLogFile(), "");
  prism.SetAccounts({});
  EXPECT_EQ(prismRoot(), prism.folder());
  EXPECT_EQ(prismLogFile(), "");
  std::string direct = prism.Log("old", false);
  EXPECT_EQ(prismLogFile(), direct);
  std::string in_logs = prism.Log("new");
  EXPECT_EQ(prismLogFile(), in_logs);
}

}  // namespace
}  // namespace app
