#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "app/signin_fixture_test.h"
#include "msa/msa.h"
#include "pmc/pmc.h"

namespace app {
namespace {

class SignInSettingTest : public SignInTest {
 protected:
  SignInSettingTest() {
    hub->Endpoints.ClientID = kTestClientID;
    EXPECT_TRUE(base::MakeDirs(hub->Data).ok());  // as Start makes it
  }
  std::string State() { return base::ReadStateFile(dir.Join("data/signin.json")); }
};

TEST_F(SignInSettingTest, StoredFileAndFetchedAnswer) {
  struct Case {
    const char* what;
    std::string stored;  // signin.json before; empty: none
    int status;          // the service's answer
    std::string body;
    bool own;
    std::string id;
    std::string after;  // signin.json after; empty: as before
  } cases[] = {
      {"nothing anywhere", "", 500, "", true, kTestClientID, ""},
      {"not found", "", 404, "", true, kTestClientID, R"({"setting":{"method":""}})"},
      {"typed", "", 200, R"({"method":"typed"})", false, "", R"({"setting":{"method":"typed"}})"},
      {"typed with an id", "", 200, R"({"METHOD":"typed","clientid":"ab-12"})", false, "ab-12",
       R"({"setting":{"method":"typed","clientId":"ab-12"}})"},
      {"refused id fetched again", R"({"setting":{"method":""},"rejected":"aa11"})", 200,
       R"({"method":"","clientId":"aa11"})", false, "",
       R"({"setting":{"method":"","clientId":"aa11"},"rejected":"aa11"})"},
      {"another id after a refusal", R"({"setting":{"method":""},"rejected":"aa11"})", 200,
       R"({"clientId":"bb22"})", true, "bb22",
       R"({"setting":{"method":"","clientId":"bb22"},"rejected":"aa11"})"},
      {"a refused default stays refused",
       R"({"setting":{"method":"x"},"rejected":"0123456789abcdef"})", 404, "", false, "",
       R"({"setting":{"method":""},"rejected":"0123456789abcdef"})"},
      {"an option-like id", "", 200, R"({"method":"typed","clientId":"--exec=x"})", false, "",
       R"({"setting":{"method":"typed"}})"},
      {"garbage keeps the stored", R"({"setting":{"method":"typed"}})", 200, "<html>", false, "",
       ""},
      {"an unreadable file is empty", "{not json", 500, "", true, kTestClientID, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IGNORE_ERROR(base::RemoveAll(dir.Join("data/signin.json")));
    if (!c.stored.empty()) dir.Put("data/signin.json", c.stored);
    if (c.status == 200) {
      maker.SetSignIn(c.body);
    } else {
      maker.ClearSignIn();
      if (c.status != 404) maker.FailNext("GET", testkit::FakeMaker::kSignInPath, c.status);
    }
    hub->readSignInSetting(base::Context::Background());
    EXPECT_EQ(hub->signInWay(), (SignInWay{c.own, c.id}));
    EXPECT_EQ(State(), c.after.empty() ? c.stored : c.after);
  }
  EXPECT_TRUE(Logged("sign-in setting: client id \"--exec=x\" is not one"));
  EXPECT_TRUE(Logged("sign-in setting: {Method:typed ClientID:}"));
}

TEST_F(SignInSettingTest, NoOwnIdMeansTheDriversOwn) {
  hub->Endpoints.ClientID = "";
  EXPECT_EQ(hub->signInWay(), (SignInWay{false, ""}));
  dir.Put("data/signin.json", R"({"setting":{"method":"","clientId":"cc33"}})");
  EXPECT_EQ(hub->signInWay(), (SignInWay{true, "cc33"}));
  // A file changed by hand never hands the driver an option.
  dir.Put("data/signin.json", R"({"setting":{"method":"typed","clientId":"-x"}})");
  EXPECT_EQ(hub->signInWay(), (SignInWay{false, ""}));
}

TEST_F(SignInSettingTest, ASlowServiceIsGivenUpAfterFourSeconds) {
  dir.Put("data/signin.json", R"({"setting":{"method":"typed"}})");
  maker.SetSignIn(R"({"method":""})");
  maker.Stall("GET", testkit::FakeMaker::kSignInPath);
  auto began = std::chrono::steady_clock::now();
  hub->readSignInSetting(base::Context::Background());
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(State(), R"({"setting":{"method":"typed"}})");
  maker.ReleaseStalls();
}

TEST_F(SignInSettingTest, ARefusalIsRememberedAndReported) {
  dir.Put("data/signin.json", R"({"setting":{"method":"","clientId":"dd44"}})");
  hub->clientRejected("dd44", base::Wrap(msa::ErrRefused, std::string(3000, 'x')));
  EXPECT_EQ(State(), R"({"setting":{"method":"","clientId":"dd44"},"rejected":"dd44"})");
  EXPECT_EQ(hub->signInWay(), (SignInWay{false, ""}));
  auto e = reports->WaitFor("signin_fallback");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields["client"], "dd44");
  EXPECT_EQ(e->fields["error"].get<std::string>().size(), 2000u);
  EXPECT_EQ(reports->SoonCount(), 1);
}

TEST(PmcSignInErrTest, DriverFailuresBecomeTheFixedErrors) {
  auto driver_err = [](std::vector<std::string> lines) {
    pmc::Error d{.Lines = lines, .Msg = "m", .Err = base::Error::New("exit status 1")};
    return base::Error::WithPayload(d, "portablemc: m (exit status 1)");
  };
  EXPECT_TRUE(pmcSignInErr({}).ok());

  base::Error timed = driver_err({"error_auth_timed_out"});
  base::Error got = pmcSignInErr(timed);
  EXPECT_TRUE(got.Is(msa::ErrRanOut));
  EXPECT_NE(got.As<pmc::Error>(), nullptr);  // the driver's failure is still there
  EXPECT_EQ(got.text(), msa::ErrRanOut.text() + "\n" + timed.text());

  EXPECT_TRUE(pmcSignInErr(driver_err({"log x", "error_auth_declined y"})).Is(msa::ErrDeclined));
  EXPECT_TRUE(pmcSignInErr(base::Error::New("error_auth_does_not_own_game")).Is(msa::ErrNotOwned));
  base::Error other = driver_err({"error_download nope"});
  got = pmcSignInErr(other);
  EXPECT_TRUE(got.Is(other));
  EXPECT_EQ(got.text(), other.text());
  EXPECT_FALSE(got.Is(msa::ErrRanOut));
}

TEST(LinkTextTest, Addresses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://www.x/y/", "x/y"},
      {"https://", ""},
      {"www.", ""},
      {"http://a.example", "a.example"},
      {"www.a/", "a"},
      {"/", ""},
      {"", ""},
      {"https://x", "x"},
      {"http://", ""},
      {"www", "www"},
  };
  for (const Case& c : cases) EXPECT_EQ(linkText(c.in), c.out) << c.in;
}

TEST(SafeClientIDTest, HexDigitsAndDashes) {
  EXPECT_TRUE(safeClientID("0123456789abcdefABCDEF"));
  EXPECT_TRUE(safeClientID("00000000-0000-0000-0000-00000000f00d"));
  EXPECT_TRUE(safeClientID(std::string(64, 'a')));
  EXPECT_FALSE(safeClientID(std::string(65, 'a')));
  EXPECT_FALSE(safeClientID(""));
  EXPECT_FALSE(safeClientID("abc def"));
  EXPECT_FALSE(safeClientID("g"));
}

}  // namespace
}  // namespace app
