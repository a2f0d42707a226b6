// A hub with the fake Microsoft identity, the fake update service and an
// empty Prism Launcher folder, for the sign-in flows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/hub_fixture_test.h"
#include "app/signin.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/fake_identity.h"
#include "testing/fake_maker.h"
#include "testing/fake_prism.h"

namespace app {

// A made-up client id of the own flow.
inline constexpr const char* kTestClientID = "0123456789abcdef";

class SignInTest : public HubTest {
 protected:
  using Step = testkit::FakeIdentity::Step;

  SignInTest() {
    EXPECT_TRUE(identity.Start().ok());
    EXPECT_TRUE(maker.Start().ok());
    hub->Endpoints.MicrosoftLogin = identity.login();
    hub->Endpoints.XboxUserAuth = identity.user_auth();
    hub->Endpoints.XSTS = identity.xsts();
    hub->Endpoints.GameServices = identity.game();
    hub->Endpoints.UpdateHost = maker.url();
    hub->Endpoints.XboxSite = "https://www.xbox.example/";
    roots_ = prismRoots;
    prismRoots = [this] { return std::vector<std::string>{prism.folder()}; };
  }
  ~SignInTest() override {
    hub.reset();
    prismRoots = roots_;
  }

  // A device code the own flow polls for every second.
  static testkit::FakeIdentity::Reply QuickCode(const std::string& user = "FAKE1234") {
    return testkit::FakeIdentity::Json({{"user_code", user},
                                        {"device_code", "dev-" + user},
                                        {"verification_uri", "https://login.example/link"},
                                        {"interval", 0},
                                        {"expires_in", 900}});
  }

  // The driver's sign-ins show this code and then wait until killed.
  void DriverWaits(const std::string& code = "TYPED1",
                   const std::string& url = "https://www.typed.example/link/") {
    Driver({{"login", {{"lines", {"auth_device_code\t" + url + "\t" + code}}, {"hang", true}}}});
  }

  // The driver's runs so far with these arguments among theirs.
  int DriverCalls(const std::string& arg) {
    std::string text = base::ReadStateFile(dir.Join("data/minecraft/fakedriver-calls.jsonl"));
    int n = 0;
    size_t at = 0;
    while ((at = text.find(arg, at)) != std::string::npos) {
      n++;
      at += arg.size();
    }
    return n;
  }

  // Accounts in the driver's account file as the driver writes them.
  void DriverAccounts(const std::vector<std::pair<std::string, std::string>>& accounts) {
    base::Json list = base::Json::array();
    for (const auto& [name, uuid] : accounts) list.push_back({{"username", name}, {"uuid", uuid}});
    dir.Replace("data/portablemc_msa.json", base::DumpJson({{"accounts", list}}));
  }

  base::Json SettingsFile() {
    return base::ParseJson(base::ReadStateFile(dir.Join("data/settings.json")))
        .value_or(base::Json());
  }

  template <class F>
  bool SnapWhen(F cond) {
    return Eventually([&] { return cond(hub->Snapshot()); });
  }

  // The Prism folders of a real start.
  const std::function<std::vector<std::string>()>& roots() const { return roots_; }

  testkit::FakeIdentity identity;
  testkit::FakeMaker maker;
  testkit::FakePrism prism{dir.Join("prism")};

 private:
  std::function<std::vector<std::string>()> roots_;
};

}  // namespace app
