#include "agent/agent.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "agent/keeping.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

keeper::State World(std::string name, std::string path) {
  keeper::State s;
  s.World.Name = std::move(name);
  s.World.Path = std::move(path);
  s.World.Edition = "java";
  s.Copies = 1;
  return s;
}

// Cancels the context when the test ends early, so the agent's task ends.
struct CancelAtEnd {
  base::Context ctx;
  ~CancelAtEnd() { ctx.Cancel(); }
};

int Code(Outcome o) { return static_cast<int>(o); }
int Code(const Ended& e) { return Code(e.outcome); }

// Polls in real time for what another thread does.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(Line, FirstRuleThatApplies) {
  keeper::State island = World("Island", "/w/island");
  keeper::State cave = World("Cave", "/w/cave");
  keeper::State broken = World("Broken", "/w/broken");
  broken.Problem = keeper::kProblemAccess;
  keeper::State edu = World("Lesson", "/w/lesson");
  edu.World.Edition = "education";
  edu.Waiting = "game open";
  edu.Playing = true;
  edu.Copies = 0;
  keeper::State edu_copied = edu;
  edu_copied.Copies = 1;
  keeper::State fresh = World("New", "/w/new");
  fresh.Copies = 0;

  struct Case {
    const char* name;
    std::vector<keeper::State> worlds;
    std::string busy;
    std::string line;
    bool problem;
  } cases[] = {
      {.name = "problem before busy",
       .worlds = {island, broken},
       .busy = island.World.ID(),
       .line = std::string("Broken: ") + keeper::kProblemAccess,
       .problem = true},
      {.name = "busy",
       .worlds = {island, cave},
       .busy = cave.World.ID(),
       .line = "Backing up Cave\u2026",
       .problem = false},
      {.name = "busy id of no world",
       .worlds = {island},
       .busy = "0123456789abcdef01234567",
       .line = "Island is backed up",
       .problem = false},
      {.name = "waiting for its game, no copy",
       .worlds = {island, edu},
       .busy = "",
       .line = "Lesson gets backed up when Minecraft closes",
       .problem = false},
      {.name = "waiting with a copy falls through",
       .worlds = {island, edu_copied},
       .busy = "",
       .line = "All 2 worlds are backed up",
       .problem = false},
      {.name = "no worlds",
       .worlds = {},
       .busy = "",
       .line = "No Minecraft worlds on this computer yet",
       .problem = false},
      {.name = "one world",
       .worlds = {island},
       .busy = "",
       .line = "Island is backed up",
       .problem = false},
      {.name = "two worlds",
       .worlds = {island, cave},
       .busy = "",
       .line = "All 2 worlds are backed up",
       .problem = false},
      {.name = "one of them without a copy",
       .worlds = {island, fresh, cave},
       .busy = "",
       .line = "New isn't backed up yet",
       .problem = false},
      {.name = "the only one without a copy",
       .worlds = {fresh},
       .busy = "",
       .line = "New isn't backed up yet",
       .problem = false},
      {.name = "busy with the one without a copy",
       .worlds = {fresh},
       .busy = fresh.World.ID(),
       .line = "Backing up New\u2026",
       .problem = false},
  };
  for (const Case& c : cases) {
    auto [line, problem] = Line(c.worlds, c.busy);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

TEST(Status, WrittenCompactlyAndReadBack) {
  testkit::TempDir data;
  EXPECT_FALSE(ReadStatus(data.path()));  // no file

  keeper::State island = World("Island", "/w/island");
  island.Copies = 2;
  island.LastCopy = base::FromUnixMillis(1798279200123);
  Status status{base::FromUnixMillis(1798279260500), "", {island, World("Cave", "/w/cave")}};
  WriteStatus(data.path(), status);
  auto text = base::ReadFile(StatusFile(data.path()));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_TRUE(
      text->starts_with("{\"written\":\"" + keeper::TimeText(status.Written) + "\",\"worlds\":["))
      << *text;  // no "busy" while nothing is copied
  EXPECT_FALSE(base::Exists(StatusFile(data.path()) + ".tmp"));

  auto back = ReadStatus(data.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Written, status.Written);
  EXPECT_EQ(back->Busy, "");
  EXPECT_EQ(back->Worlds, status.Worlds);

  status.Busy = island.World.ID();
  WriteStatus(data.path(), status);
  EXPECT_EQ(ReadStatus(data.path())->Busy, island.World.ID());

  data.Put("copies/status.json", "{\"written\":");
  EXPECT_FALSE(ReadStatus(data.path()));
}

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Stands in for the keeper: its states are the test's, and the test pokes
// the change callback.
class FakeKeeper : public Keeping {
 public:
  explicit FakeKeeper(std::function<void()> changed) : changed(std::move(changed)) {}
  void Run(const base::Context& ctx) override {
    nice = ThreadNice();
    running = true;
    ctx.Wait();
    running = false;
  }
  std::vector<keeper::State> States() override {
    std::lock_guard lock(mu);
    ++state_calls;
    return states;
  }
  std::string Busy() override { return ""; }
  void Set(std::vector<keeper::State> s) {
    std::lock_guard lock(mu);
    states = std::move(s);
  }

  std::function<void()> changed;
  std::atomic<bool> running{false};
  std::atomic<int> nice{0};  // of the thread Run was called on
  std::atomic<int> state_calls{0};
  std::mutex mu;
  std::vector<keeper::State> states;
};

// The fake keeper made on the agent's thread, polled from the test's: an
// atomic pointer that reads like a plain one.
class KeeperPointer {
 public:
  KeeperPointer& operator=(FakeKeeper* k) {
    p_.store(k);
    return *this;
  }
  FakeKeeper* operator->() const { return p_.load(); }
  explicit operator bool() const { return p_.load() != nullptr; }

 private:
  std::atomic<FakeKeeper*> p_{nullptr};
};

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    cfg.Data = data.path();
    cfg.Places = finder::Places{"darwin", home.path(), "", "", {}};
    cfg.NoTray = true;
  }

  KeeperMaker Maker() {
    return [this](const Config&, base::Clock&, std::function<void()> changed) {
      auto k = std::make_unique<FakeKeeper>(std::move(changed));
      keeper = k.get();
      return k;
    };
  }

  testkit::TempDir data, home;
  Config cfg;
  KeeperPointer keeper;
};

TEST_F(AgentTest, SecondAgentAnswersAtOnce) {
  base::Context ctx = base::Context::Background().WithCancel();
  std::atomic<int> first{-1};
  base::Task run([&] { first = Code(runWith(ctx, cfg, Maker())); });
  CancelAtEnd guard{ctx};
  ASSERT_TRUE(Eventually([&] { return keeper && keeper->running; }));
  EXPECT_TRUE(Running(data.path()));

  EXPECT_EQ(agent::Run(base::Context::Background(), cfg).outcome, Outcome::kOtherAgent);
  EXPECT_FALSE(base::Exists(StatusFile(data.path())));

  ctx.Cancel();
  run.Join();
  EXPECT_EQ(first, Code(Outcome::kQuit));
  EXPECT_FALSE(Running(data.path()));  // the lock went with the agent
}

TEST_F(AgentTest, CopyingAndSendingGiveWayToTheGame) {
  base::Context ctx = base::Context::Background().WithCancel();
  std::atomic<int> sender_nice{0};
  cfg.Send = [&](const base::Context& c, const SenderFeed&) {
    sender_nice = ThreadNice();
    c.Wait();
  };
  const int mine = ThreadNice();
  base::Task run([&] { runWith(ctx, cfg, Maker()); });
  CancelAtEnd guard{ctx};
  ASSERT_TRUE(Eventually([&] { return keeper && keeper->running && sender_nice != 0; }));
  EXPECT_EQ(keeper->nice, 19);
  EXPECT_EQ(sender_nice, 19);
  EXPECT_EQ(ThreadNice(), mine);
  ctx.Cancel();
  run.Join();
}

TEST_F(AgentTest, AnUnusableDataDirectoryIsNoOtherAgent) {
  data.Put("plain", "a file where the data directory's parent should be");
  cfg.Data = data.Join("plain/data");
  Ended end = runWith(base::Context::Background(), cfg, Maker());
  EXPECT_EQ(end.outcome, Outcome::kFailed);
  EXPECT_FALSE(end.cause.ok());
  EXPECT_NE(end.cause.text().find("background.lock"), std::string::npos) << end.cause.text();
  EXPECT_FALSE(keeper);  // nothing was started
}

TEST_F(AgentTest, BurstOfChangesGivesOneWriteAfterTheWait) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  base::Task run([&] { runWith(ctx, cfg, Maker()); });
  CancelAtEnd guard{ctx};
  ASSERT_TRUE(clock.WaitForTimers(1));  // the writer waits for a change
  ASSERT_TRUE(Eventually([&] { return keeper && keeper->running; }));

  keeper->Set({World("Island", "/w/island")});
  for (int i = 0; i < 5; ++i) keeper->changed();
  ASSERT_TRUE(Eventually([&] { return ReadStatus(data.path()).has_value(); }));
  EXPECT_EQ(keeper->state_calls, 1);
  auto written = ReadStatus(data.path());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->Written, clock.Now());
  ASSERT_EQ(written->Worlds.size(), 1u);

  // Changes during the 500 ms pause wait for its end, and give one write.
  ASSERT_TRUE(clock.WaitForTimers(1));
  keeper->Set({World("Island", "/w/island"), World("Cave", "/w/cave")});
  for (int i = 0; i < 5; ++i) keeper->changed();
  clock.Advance(499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(keeper->state_calls, 1);
  clock.Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return ReadStatus(data.path())->Worlds.size() == 2; }));
  EXPECT_EQ(keeper->state_calls, 2);

  // No change: no write, however long.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(10s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(keeper->state_calls, 2);

  ctx.Cancel();
  run.Join();
}

TEST_F(AgentTest, ChangedProgramFileGivesTheRestartOutcome) {
  data.Put("skerrow", "build one");
  cfg.Exe = data.Join("skerrow");
  ASSERT_TRUE(base::SetMtime(cfg.Exe, 1798279200000).ok());
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  std::atomic<int> outcome{-1};
  base::Task run([&] { outcome = Code(agent::Run(ctx, cfg)); });
  CancelAtEnd guard{ctx};
  // The keeper between passes, the status writer and the program watcher.
  ASSERT_TRUE(clock.WaitForTimers(3));

  // A new build of another size, given the same time.
  data.Put("skerrow", "build two, longer");
  ASSERT_TRUE(base::SetMtime(cfg.Exe, 1798279200000).ok());
  clock.Advance(9min);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(outcome, -1);
  for (int i = 0; i < 200 && outcome == -1; ++i) {
    clock.Advance(1min);
    std::this_thread::sleep_for(5ms);
  }
  run.Join();
  EXPECT_EQ(outcome, Code(Outcome::kNewProgram));
  EXPECT_FALSE(Running(data.path()));
}

TEST_F(AgentTest, UnchangedOrMissingProgramFileKeepsRunning) {
  cfg.Exe = data.Join("not-there");
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  std::atomic<int> outcome{-1};
  base::Task run([&] { outcome = Code(runWith(ctx, cfg, Maker())); });
  CancelAtEnd guard{ctx};
  ASSERT_TRUE(clock.WaitForTimers(2));
  data.Put("not-there", "now it is");  // a first look that failed never counts
  clock.Advance(30min);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(outcome, -1);
  ctx.Cancel();
  run.Join();
  EXPECT_EQ(outcome, Code(Outcome::kQuit));
}

// A menu bar on which the user picks "Quit Veltrin" as soon as it shows.
class QuittingMenuBar : public tray::Backend {
 public:
  void Run(std::function<void()> ready, std::function<void()> exit) override {
    ready();
    std::function<void()> quit;
    {
      std::lock_guard lock(mu_);
      quit = clicks_["Quit Veltrin"];
    }
    quit();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_; });
    lock.unlock();
    exit();
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  void Accessory() override {}
  void SetTemplateIcon(const std::string&) override {}
  void SetTooltip(const std::string&) override {}
  Entry AddEntry(const std::string& title, std::function<void()> clicked) override {
    std::lock_guard lock(mu_);
    clicks_[title] = std::move(clicked);
    titles_.push_back(title);
    return static_cast<Entry>(titles_.size() - 1);
  }
  void Disable(Entry) override {}
  void SetTitle(Entry e, const std::string& title) override {
    std::lock_guard lock(mu_);
    titles_[e] = title;
  }
  void AddSeparator() override {}

  std::string status() {
    std::lock_guard lock(mu_);
    return titles_.empty() ? "" : titles_[0];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::map<std::string, std::function<void()>> clicks_;
  std::vector<std::string> titles_;
};

TEST_F(AgentTest, QuitFromTheMenuBarEndsEveryTask) {
  QuittingMenuBar bar;
  cfg.NoTray = false;
  cfg.Tray = &bar;
  std::atomic<bool> sender_ran{false}, sender_ended{false};
  cfg.Send = [&](const base::Context& ctx, const SenderFeed& feed) {
    sender_ran = feed.States().empty();
    ctx.Wait();
    sender_ended = true;
  };
  EXPECT_EQ(runWith(base::Context::Background(), cfg, Maker()).outcome, Outcome::kQuit);
  EXPECT_TRUE(sender_ran);
  EXPECT_TRUE(sender_ended);
  EXPECT_EQ(bar.status(), "No Minecraft worlds on this computer yet");
  EXPECT_FALSE(Running(data.path()));
}

}  // namespace
}  // namespace agent
