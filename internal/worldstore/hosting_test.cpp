#include "worldstore/hosting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_store.h"
#include "testing/log_capture.h"

namespace worldsync {
namespace {

using namespace std::chrono_literals;
using testkit::FakeStore;

const char* const kBeats = "/v1/folders/w1/host/beat";

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.Start().ok());
    client_.Server = store_.url();
    client_.Token = "tok";
    client_.Log = log_.logger();
    // Every beat succeeds unless a test scripts otherwise.
    store_.Route("POST", kBeats, [](FakeStore::Call& c) {
      c.Reply(200, {{"host", {{"world", "w1"}}}});
    });
  }

  std::shared_ptr<Keeper> start(std::function<void(const Host&)> lost = {}) {
    auto k = client_.KeepHosting(ctx_, "w1", "c1", std::move(lost));
    EXPECT_TRUE(clock_.WaitForTimers(1));  // the beat timer is armed
    return k;
  }
  std::vector<testkit::StoreRequest> beats() const { return store_.Requests("POST", kBeats); }
  bool waitBeats(size_t n) const { return store_.WaitForRequests(n, "POST", kBeats); }
  // Waits in real time until the task has ended on its own.
  static bool waitEnded(Keeper& k) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!k.Ended()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Waits in real time until the log holds n copies of line.
  bool waitLog(size_t n, const std::string& line) const {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (true) {
      std::string log = logText();
      size_t count = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        count++;
      if (count >= n) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string logText() const { return log_.text(); }

  FakeStore store_;
  testkit::LogCapture log_;
  Client client_;
  testkit::FakeClock clock_;
  base::Context ctx_ = base::Context::Background().WithClock(clock_);
};

TEST_F(HeartbeatTest, NoBeatBeforeFiveSeconds) {
  auto k = start();
  clock_.Advance(4999ms);
  k->Stop();
  EXPECT_TRUE(k->Ended());
  EXPECT_TRUE(beats().empty());
}

TEST_F(HeartbeatTest, BeatsEveryFiveSecondsWithTheClaim) {
  auto k = start();
  clock_.Advance(5s);
  ASSERT_TRUE(waitBeats(1));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(5s);
  ASSERT_TRUE(waitBeats(2));
  k->Stop();
  for (const auto& b : beats()) {
    EXPECT_EQ(b.body, R"({"claim":"c1"})");
    EXPECT_EQ(b.Header("Authorization"), "Bearer tok");
  }
  EXPECT_EQ(beats().size(), 2u);
}

TEST_F(HeartbeatTest, AnAddressBeatsAtOnceAndStays) {
  auto k = start();
  k->SetAddress("a.example:25565");
  ASSERT_TRUE(waitBeats(1));  // no time has passed
  EXPECT_EQ(beats()[0].body, R"({"claim":"c1","address":"a.example:25565"})");
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(5s);
  ASSERT_TRUE(waitBeats(2));
  EXPECT_EQ(beats()[1].body, R"({"claim":"c1","address":"a.example:25565"})");
  // A new address replaces it.
  k->SetAddress("b.example:1");
  ASSERT_TRUE(waitBeats(3));
  EXPECT_EQ(beats()[2].body, R"({"claim":"c1","address":"b.example:1"})");
  k->Stop();
}

TEST_F(HeartbeatTest, ConflictEndsTheTaskAndTellsWhoHosts) {
  struct Case {
    const char* name;
    std::string answer;
    Host want;
  } cases[] = {
      {"with the new host",
       R"({"error":"lost","host":{"world":"w1","person":"Bo","address":"b.example:1"}})",
       {"w1", "Bo", "", "b.example:1", 0, 0, 0, 0}},
      {"without a host", R"({"error":"gone"})", {"w1", "", "", "", 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    store_.ClearRequests();
    store_.FailNext("POST", kBeats, 409, c.answer);
    std::optional<Host> told;
    std::atomic<int> calls{0};
    auto k = start([&](const Host& h) {
      told = h;
      calls++;
    });
    clock_.Advance(5s);
    ASSERT_TRUE(waitEnded(*k)) << c.name;
    k->Stop();  // returns at once
    EXPECT_EQ(calls.load(), 1) << c.name;
    EXPECT_EQ(told, c.want) << c.name;
    // Nothing beats any more; handing over an address does not wait.
    k->SetAddress("c.example:1");
    clock_.Advance(10s);
    EXPECT_EQ(beats().size(), 1u) << c.name;
    k->Stop();
  }
  std::string log = logText();
  EXPECT_NE(log.find("WARN lost the world to another host world=w1 code=lost"), std::string::npos)
      << log;
  EXPECT_NE(log.find("WARN lost the world to another host world=w1 code=gone"), std::string::npos)
      << log;
}

// The lost callback runs on the heartbeat task; stopping the same keeper
// from there ends the task instead of waiting for itself.
TEST_F(HeartbeatTest, StopFromTheLostCallback) {
  store_.FailNext("POST", kBeats, 409, R"({"error":"lost"})");
  std::shared_ptr<Keeper> k;
  std::atomic<bool> returned{false};
  k = start([&](const Host&) {
    k->Stop();
    k->SetAddress("x");  // nor does this wait
    returned = true;
  });
  clock_.Advance(5s);
  ASSERT_TRUE(waitEnded(*k));
  k->Stop();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(k->Ended());
  k.reset();
}

TEST_F(HeartbeatTest, FailedBeatsAreLoggedAndTheBeatsGoOn) {
  const std::string failed = "WARN heartbeat failed; trying again world=w1 err=";
  store_.Stall("POST", kBeats);                  // the first beat hangs
  store_.FailNext("POST", kBeats, 500, "oops");  // the next one fails
  auto k = start();
  k->SetAddress("a.example:1");
  ASSERT_TRUE(waitBeats(1));
  // The hanging beat's own 5 s run out together with the next tick, which
  // beats again.
  ASSERT_TRUE(clock_.WaitForTimers(2));
  clock_.Advance(5s);
  ASSERT_TRUE(waitLog(2, failed)) << logText();
  clock_.Advance(5s);
  ASSERT_TRUE(waitBeats(3));
  k->Stop();
  store_.ReleaseStalls();
  for (const auto& b : beats()) EXPECT_EQ(b.body, R"({"claim":"c1","address":"a.example:1"})");
  std::string log = logText();
  EXPECT_NE(log.find(failed + "\"Post \\\"" + store_.url() +
                     "/v1/folders/w1/host/beat\\\": context deadline exceeded\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(failed + "\"server: 500 : oops\""), std::string::npos) << log;
}

TEST_F(HeartbeatTest, EndOfTheGivenContextEndsTheTask) {
  base::Context ctx = ctx_.WithCancel();
  auto k = client_.KeepHosting(ctx, "w1", "c1", {});
  ctx.Cancel();
  k->Stop();
  EXPECT_TRUE(k->Ended());
  k->SetAddress("a.example:1");
  EXPECT_TRUE(beats().empty());
}

}  // namespace
}  // namespace worldsync
