#include "update_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "shell.h"
#include "testing/fake_clock.h"
#include "testing/fake_updates.h"
#include "testing/temp_dir.h"

namespace skerrow {
namespace {

using namespace std::chrono_literals;

constexpr char kA[] = "2026.12.17-118";
constexpr char kB[] = "2026.12.18-1";

class FakeHost : public UpdateHost {
 public:
  int Screen() override { return screen; }
  bool Busy() override {
    busy_asks++;
    return busy_asks <= busy_for;
  }
  void Close() override { closed = true; }
  bool AgentRunning() override { return agent; }
  void Exit(int status) override { exited = status; }

  std::atomic<int> screen = 0;
  std::atomic<int> busy_for = 0, busy_asks = 0;
  std::atomic<bool> agent = false, closed = false;
  std::atomic<int> exited = -1;
};

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(updates.Start().ok());
    log_path = dir.Join("launcher.log");
    up.Base = updates.base();
    up.Version = kA;
    up.Data = dir.path();
    up.Log = base::Logger::Open(log_path, true).value();
    // A program file that cannot be run counts as holding the waiting build.
    up.Exe = dir.Join("bin/skerrow");
  }
  void Trial(const std::string& trying) {
    ASSERT_TRUE(selfup::WriteState(dir.path(), selfup::State{.Trying = trying,
                                                             .Previous = "2026.1.1-1",
                                                             .Attempts = 1,
                                                             .Bad = {},
                                                             .RolledBack = ""})
                    .ok());
  }
  std::string Log() { return base::ReadStateFile(log_path); }
  // Moves the clock on one step at a time, each once the keeper waits.
  void Step(base::Duration d, int times = 1) {
    for (int i = 0; i < times; i++) {
      ASSERT_TRUE(clock.WaitForTimers(1));
      clock.Advance(d);
    }
  }
  void Start(const std::string& program = "") {
    keeper = base::Task([this, program] { keepUpToDate(ctx, up, host, program); });
  }
  void TearDown() override {
    ctx.Cancel();
    keeper.Join();
  }

  testkit::TempDir dir;
  testkit::FakeUpdates updates;
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  selfup::Updater up;
  FakeHost host;
  std::string log_path;
  base::Task keeper;
};

TEST_F(KeeperTest, ConfirmsFifteenSecondsAfterTheWorldsShow) {
  Trial(kA);
  host.agent = true;  // no checks
  Start();
  Step(1s, 3);
  ASSERT_TRUE(clock.WaitForTimers(1));  // the screen was looked at
  host.screen = 2;
  Step(1s);  // the screen is seen
  Step(14s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(selfup::ReadState(dir.path()).Trying, kA);
  Step(1s);
  for (int i = 0; i < 1000 && !selfup::ReadState(dir.path()).Trying.empty(); i++)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(selfup::ReadState(dir.path()).Trying, "");
}

TEST_F(KeeperTest, ConfirmsAfterTenMinutesWithoutTheScreen) {
  Trial(kA);
  host.agent = true;
  Start();
  Step(1s, 601);
  Step(14s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(selfup::ReadState(dir.path()).Trying, kA);
  Step(1s);
  for (int i = 0; i < 1000 && !selfup::ReadState(dir.path()).Trying.empty(); i++)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(selfup::ReadState(dir.path()).Trying, "");
}

TEST_F(KeeperTest, ChecksEveryTenMinutesUnlessAnAgentRuns) {
  updates.SetRecordStatus(500);
  std::vector<std::string> failures;
  std::mutex mu;
  up.OnFail = [&](const base::Error& err) {
    std::lock_guard lock(mu);
    failures.push_back(err.text());
  };
  ASSERT_TRUE(base::MakeDirs(dir.Join("bin")).ok());
  host.screen = 1;
  Start();
  Step(15s);
  auto hits = [&] { return updates.Hits(updates.record_path()); };
  auto failed = [&] {
    std::lock_guard lock(mu);
    return failures.size();
  };
  for (int i = 0; i < 2000 && failed() < 1; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(hits(), 1);
  Step(10min);
  for (int i = 0; i < 2000 && failed() < 2; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(hits(), 2);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("500 Internal Server Error"), std::string::npos);
  }
  EXPECT_NE(Log().find("update: " + updates.base()), std::string::npos);

  // With an agent running this process only looks at what is in place.
  host.agent = true;
  Step(10min, 3);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hits(), 2);
}

TEST_F(KeeperTest, AnUpdateServerOverPlainHttpElsewhereIsRefusedAndReported) {
  // The fake's own port, by a name other than 127.0.0.1.
  std::string address = updates.base();
  address.replace(address.find("127.0.0.1"), 9, "localhost");
  up.Base = address;
  std::mutex mu;
  std::vector<std::string> failures;
  up.OnFail = [&](const base::Error& err) {
    std::lock_guard lock(mu);
    failures.push_back(err.text());
  };
  ASSERT_TRUE(base::MakeDirs(dir.Join("bin")).ok());
  host.screen = 2;
  Start();
  Step(15s);
  auto failed = [&] {
    std::lock_guard lock(mu);
    return failures.size();
  };
  for (int i = 0; i < 2000 && failed() < 1; i++) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(failed(), 1u);
  EXPECT_NE(failures[0].find("is neither https nor 127.0.0.1"), std::string::npos) << failures[0];
  EXPECT_NE(Log().find("update: update base "), std::string::npos);
  EXPECT_EQ(updates.Hits(updates.record_path()), 0);  // nothing fetched
}

TEST_F(KeeperTest, SwitchesOverOnceNothingIsGoingOn) {
  Trial(kB);  // B waits on disk for the next start
  host.agent = true;
  host.busy_for = 2;
  host.screen = 2;
  Start(dir.Join("no-such-program"));
  Step(15s);
  Step(15s, 2);  // busy twice: 15 s each, no new look
  for (int i = 0; i < 2000 && host.exited == -1; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host.busy_asks, 3);
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(host.exited, 0);
  std::string log = Log();
  EXPECT_NE(log.find(std::string("update: switching to ") + kB), std::string::npos) << log;
  EXPECT_NE(log.find("update: couldn't switch over; closing"), std::string::npos) << log;
  EXPECT_LT(log.find("switching"), log.find("couldn't"));
}

TEST_F(KeeperTest, WithoutAProgramPathItNeverSwitches) {
  Trial(kB);
  host.agent = true;
  host.screen = 2;
  Start("");
  Step(15s);
  Step(15s, 4);
  EXPECT_FALSE(host.closed);
  EXPECT_EQ(host.exited, -1);
}

TEST(AgentUpdates, ChecksTwoMinutesInThenEveryTen) {
  testkit::TempDir dir;
  testkit::FakeUpdates updates;
  ASSERT_TRUE(updates.Start().ok());
  updates.SetRecordStatus(503);
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  selfup::Updater up{.Base = updates.base(),
                     .Version = kA,
                     .Data = dir.path(),
                     .HTTP = nullptr,
                     .Log = base::Logger::Open(dir.Join("background.log"), false).value(),
                     .Exe = dir.Join("skerrow"),
                     .OnSwap = nullptr,
                     .OnFail = nullptr};
  base::Task loop([&] { agentUpdates(ctx, up); });
  auto hits = [&] { return updates.Hits(updates.record_path()); };
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(119s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hits(), 0);
  clock.Advance(1s);
  for (int i = 0; i < 2000 && hits() < 1; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(hits(), 1);
  for (int i = 0; i < 2000 && base::ReadStateFile(dir.Join("background.log")).empty(); i++)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(600s);
  for (int i = 0; i < 2000 && hits() < 2; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(hits(), 2);
  EXPECT_NE(base::ReadStateFile(dir.Join("background.log")).find("update: "), std::string::npos);
  ctx.Cancel();
  loop.Join();
}

TEST(UpdateAddresses, EnvironmentBeforeTheBuiltIn) {
  ::unsetenv("SKERROW_UPDATE_BASE");
  ::unsetenv("SKERROW_REPORT_URL");
  EXPECT_TRUE(updateBase().ends_with(".invalid/update/")) << updateBase();
  EXPECT_TRUE(reportURL().ends_with(".invalid/v1/events")) << reportURL();
  ::setenv("SKERROW_UPDATE_BASE", "http://127.0.0.1:9/update/", 1);
  ::setenv("SKERROW_REPORT_URL", "http://127.0.0.1:9/v1/events", 1);
  EXPECT_EQ(updateBase(), "http://127.0.0.1:9/update/");
  EXPECT_EQ(reportURL(), "http://127.0.0.1:9/v1/events");
  ::unsetenv("SKERROW_UPDATE_BASE");
  ::unsetenv("SKERROW_REPORT_URL");
}

}  // namespace
}  // namespace skerrow
