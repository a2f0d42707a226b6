#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "app/app.h"
#include "app/hub_fixture_test.h"
#include "testing/counting_hook.h"
#include "web/http.h"

namespace app {
namespace {

class StartTest : public HubTest {
 protected:
  std::string PortFile() { return dir.Join("data/running.port"); }
};

TEST_F(StartTest, RecordsItsPortAndForgetsItOnClose) {
  testkit::CountingHook raised, redraws;
  hub->Raise = raised.fn();
  hub->Changed = redraws.fn();
  ASSERT_TRUE(hub->Start().ok());
  auto text = base::ReadFile(PortFile());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::to_string(hub->inv->Port()));  // decimal, no line feed
  struct stat st;
  ASSERT_EQ(stat(PortFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_TRUE(AlreadyRunning(dir.Join("data")));
  EXPECT_TRUE(raised.WaitFor(1));
  EXPECT_GE(redraws.count(), 1);

  // The long tasks run, the lists are read and the worlds screen shows.
  for (const char* task : {"giveBackAll", "refreshBackups", "decorate", "watchBackups",
                           "watchHosting", "watchFriends", "dropThrown"}) {
    EXPECT_TRUE(side->WaitFor(task)) << task;
  }
  EXPECT_TRUE(Eventually([&] { return hub->Snapshot().Screen == ScreenWorlds; }));
  EXPECT_EQ(hub->Snapshot().LinkText, hub->Endpoints.DefaultLinkText);
  EXPECT_EQ(hub->Snapshot().Servers.at(0).Name, kBuiltinServerName);

  hub->Close();
  EXPECT_FALSE(base::Exists(PortFile()));
  EXPECT_FALSE(AlreadyRunning(dir.Join("data")));
  // Close asked the world side first, then every task ended.
  std::vector<std::string> calls = side->Calls();
  auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  EXPECT_LT(at("finishChanges"), at("sayOff"));
  std::atomic<bool> ran{false};
  hub->go([&](const base::Context&) { ran = true; });  // nothing starts once closed
  hub.reset();
  EXPECT_FALSE(ran.load());
}

TEST_F(StartTest, ARunningTaskIsJoinedByClose) {
  ASSERT_TRUE(hub->Start().ok());
  std::atomic<bool> ended{false};
  hub->go([&](const base::Context& ctx) {
    ctx.Wait();
    std::this_thread::sleep_for(50ms);
    ended = true;
  });
  hub->Close();
  EXPECT_TRUE(ended.load());
}

TEST_F(StartTest, AnUnopenableListenerLeavesNoPortFile) {
  hub->OpenListener = [](invite::Listener::InviteFn, invite::Listener::RaiseFn) {
    return base::Result<std::unique_ptr<invite::Listener>>(
        base::Fail(base::Error::New("no sockets today")));
  };
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_TRUE(Logged("invite listener: no sockets today"));
  EXPECT_FALSE(base::Exists(PortFile()));
  EXPECT_EQ(AskLeave(dir.Join("data")), 0);
  hub->Close();
}

TEST_F(StartTest, TheAgentsLeaveWaitsWhileBusy) {
  testkit::CountingHook left;
  hub->Leave = left.fn();
  ASSERT_TRUE(hub->Start().ok());
  hub->update([](app::Snapshot& s) { s.Starting = "Alpha"; });
  EXPECT_EQ(AskLeave(dir.Join("data")), 2);
  hub->update([](app::Snapshot& s) { s.Starting.clear(); });
  EXPECT_EQ(AskLeave(dir.Join("data")), 1);
  EXPECT_TRUE(left.WaitFor(1));
}

TEST_F(StartTest, AShellWithoutALeaveHookStays) {
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_EQ(AskLeave(dir.Join("data")), 2);
}

TEST_F(StartTest, TheListenersCallbacksReachTheHub) {
  ASSERT_TRUE(hub->Start().ok());
  auto get = [&](const std::string& path) {
    web::Request req{"GET", "http://127.0.0.1:" + std::to_string(hub->inv->Port()) + path, {}, {}};
    auto res = web::Client::Shared().Do(base::Context::Background().WithTimeout(5s), req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ((*res)->status(), 200) << path;
    (*res)->Close();
  };
  get("/battery?level=42&saving=1");
  get("/server?addr=a.example&name=Alpha");
  get("/invite?world=Our%20World");
  auto battery = reports->WaitFor("battery");
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->fields, base::Json({{"level", "42"}, {"saving", true}}));
  EXPECT_TRUE(side->WaitFor("onServer a.example Alpha"));
  EXPECT_TRUE(Eventually([&] { return Logged("invite pressed in \"Our World\""); }));
}

TEST_F(StartTest, CloseCancelsASignIn) {
  // With an account no sign-in of the hub's own replaces the one set here.
  dir.Put("data/portablemc_msa.json", R"({"accounts": [{"username": "Kid", "uuid": "u1"}]})");
  ASSERT_TRUE(hub->Start().ok());
  std::atomic<int> cancelled{0};
  {
    std::lock_guard lock(hub->mu);
    hub->loginCancel = [&] { cancelled++; };
  }
  hub->Close();
  EXPECT_EQ(cancelled.load(), 1);
  hub->Close();  // once only
  EXPECT_EQ(cancelled.load(), 1);
}

TEST_F(StartTest, FoldersAndTheDriverThatCannotBeMadeFailTheStart) {
  dir.Put("data", "a file");
  EXPECT_FALSE(hub->Start().ok());
  hub.reset();

  testkit::TempDir other;
  hub = std::make_unique<App>();
  OffTheNet(hub->Endpoints);
  hub->Data = other.Join("data");
  hub->GameDir = other.Join("game");
  hub->Log = base::Logger::Discard();
  hub->DriverImage = FakeDriverBytes();
  other.Put("data/bin", "a file where the driver's folder goes");
  EXPECT_FALSE(hub->Start().ok());
  hub.reset();
}

TEST_F(StartTest, DriverAccountsPrepareTheGame) {
  dir.Put(
      "data/portablemc_msa.json",
      R"({"accounts": [{"username": "Zed", "uuid": "u2"}, {"username": "Kid", "uuid": "u1"}]})");
  dir.Put("data/settings.json", R"({"account": "Zed"})");
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Ready; }));
  app::Snapshot s = hub->Snapshot();
  EXPECT_EQ(s.Accounts, (std::vector<std::string>{"Kid", "Zed"}));
  EXPECT_EQ(s.Current, "Zed");
  EXPECT_EQ(s.Screen, ScreenWorlds);
}

TEST(WindowPortTest, OnlyAPlainPositiveNumber) {
  testkit::TempDir data;
  EXPECT_EQ(WindowPort(data.path()), 0);  // no file
  struct Case {
    std::string text;
    int port;
  } cases[] = {{"4242", 4242}, {" 4242\n", 4242}, {"0", 0},
               {"-3", 0},      {"+80", 0},        {"abc", 0},
               {"12ab", 0},    {"", 0},           {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    data.Put("running.port", c.text);
    EXPECT_EQ(WindowPort(data.path()), c.port) << c.text;
    if (c.port == 0) {
      EXPECT_FALSE(AlreadyRunning(data.path())) << c.text;
      EXPECT_EQ(AskLeave(data.path()), 0) << c.text;
    }
  }
}

}  // namespace
}  // namespace app
