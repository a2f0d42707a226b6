#include "storage/sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/file.h"
#include "testing/fake_clock.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"

namespace storage {
namespace {

using base::Context;
using namespace std::chrono_literals;

// A fake clock that also counts the sender's sleeps between passes, so a
// test knows when a pass has ended. Timers of 30 s and 30 min are the join's
// and the saves' time-outs, and shorter ones belong to the store client.
class PassClock : public base::Clock {
 public:
  base::Time Now() override { return fake.Now(); }
  std::shared_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override {
    auto timer = fake.AfterFunc(d, std::move(fn));  // armed before the test hears of it
    if (d >= kFirstPassAfter && d != kJoinTimeout && d != kSaveTimeout) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      cv_.notify_all();
    }
    return timer;
  }
  // Waits (in real time) until the sender has gone to sleep n times.
  bool WaitForSleeps(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return sleeps_.size() >= n; });
  }
  base::Duration LastSleep() {
    std::lock_guard lock(mu_);
    return sleeps_.empty() ? base::Duration{} : sleeps_.back();
  }
  void Advance(base::Duration d) { fake.Advance(d); }

  testkit::FakeClock fake;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Duration> sleeps_;
};

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.Start().ok());
    Configure(sender);
    ASSERT_TRUE(base::MakeDirs(data.Join("copies")).ok());
  }
  void Configure(Sender& s) {
    s.Data = data.path();
    s.DefaultServer = store.url();
    s.Log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    });
    s.States = [this] {
      std::lock_guard lock(mu);
      state_calls++;
      return states;
    };
  }

  // A world folder on disk with a state whose newest copy is at `copied`.
  keeper::State World(const std::string& name, base::Time copied,
                      const std::string& edition = "java") {
    const std::string rel = "home/" + name;
    data.Put(rel + "/level.dat", "level of " + name);
    data.Put(rel + "/region/r.0.0.mca", std::string(5000, name[0]));
    keeper::State s;
    s.World = finder::World{data.Join(rel), name, edition, "Prism", ""};
    s.Copies = 2;
    s.LastCopy = copied;
    return s;
  }
  void SetStates(std::vector<keeper::State> list) {
    std::lock_guard lock(mu);
    states = std::move(list);
  }
  Conn Connected() const { return Conn{store.url(), "key", "Amy", 0}; }
  bool Stored(const keeper::State& s) { return store.GetFolder("own-" + s.World.ID()).has_value(); }
  size_t Commits(const keeper::State& s) {
    return store.Requests("POST", "/v1/folders/own-" + s.World.ID() + "/versions").size();
  }
  std::vector<std::string> Paths(const keeper::State& s) {
    std::vector<std::string> out;
    auto f = store.GetFolder("own-" + s.World.ID());
    if (!f || f->versions.empty()) return out;
    for (const auto& file : f->versions.back().manifest.value("files", base::Json::array())) {
      out.push_back(file.value("path", ""));
    }
    return out;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  int StateCalls() {
    std::lock_guard lock(mu);
    return state_calls;
  }
  std::map<std::string, int64_t> SentFile() {
    auto j = base::ParseJson(base::ReadStateFile(data.Join("copies/sent.json")));
    std::map<std::string, int64_t> out;
    if (j && j->is_object()) {
      for (const auto& [id, ms] : j->items()) out[id] = ms.get<int64_t>();
    }
    return out;
  }
  using SentMap = std::map<std::string, int64_t>;

  testkit::TempDir data;
  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
  Sender sender;
  const base::Time t0 = testkit::FakeClock::DefaultStart() - 1h;
  std::mutex mu;
  std::vector<keeper::State> states;
  std::vector<std::string> lines;
  int state_calls = 0;
};

TEST_F(SenderTest, SendsOnlyIdleWorldsWithACopyNewerThanTheLastSent) {
  keeper::State free = World("Free", t0);
  keeper::State played = World("Played", t0);
  played.Playing = true;
  keeper::State waiting = World("Waiting", t0);
  waiting.Waiting = "game open";
  keeper::State none = World("None", t0);
  none.Copies = 0;
  SetStates({played, free, waiting, none});
  const Context ctx = Context::Background();

  sender.SendAll(ctx, Connected());
  EXPECT_TRUE(Stored(free));
  EXPECT_FALSE(Stored(played));
  EXPECT_FALSE(Stored(waiting));
  EXPECT_FALSE(Stored(none));
  auto f = store.GetFolder("own-" + free.World.ID());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->info.value("name", ""), "Free");
  auto paths = Paths(free);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "region/r.0.0.mca"),
            paths.end());  // the live folder
  auto commit = store.Requests("POST", "/v1/folders/own-.*/versions");
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].Header("Authorization"), "Bearer key");
  EXPECT_EQ(commit[0].Header("X-Gravelin-Pc"), "");  // no machine id
  EXPECT_TRUE(base::Exists(data.Join("copies/sent-state/own-" + free.World.ID() + ".state")));
  EXPECT_EQ(SentFile(), (SentMap{{free.World.ID(), base::UnixMillis(t0)}}));
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_TRUE(Lines()[0].starts_with("sent Free: version 1, ")) << Lines()[0];

  // The same copy again: nothing to send; a newer one goes.
  sender.SendAll(ctx, Connected());
  EXPECT_EQ(Commits(free), 1u);
  free.LastCopy += 1ms;
  SetStates({free});
  sender.SendAll(ctx, Connected());
  EXPECT_EQ(Commits(free), 2u);
  EXPECT_EQ(sender.Sent().at(free.World.ID()), base::UnixMillis(t0) + 1);
}

TEST_F(SenderTest, ALostCommitAnswerDoesNotFreezeTheHead) {
  keeper::State world = World("Free", t0);
  SetStates({world});
  const Context ctx = Context::Background();
  const std::string id = "own-" + world.World.ID();
  auto head = [&] {
    auto f = store.GetFolder(id);
    return f ? f->info.value("head", int64_t{0}) : 0;
  };

  // The store commits, but its answer never arrives: the retry of the same
  // commit lands on a base that is no longer the head.
  store.Cut("POST", "/v1/folders/" + id + "/versions");
  sender.SendAll(ctx, Connected());
  EXPECT_EQ(head(), 1);  // 1 committed, 2 lost, then the same files on the head: 1
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("WARN send Free: the store kept version 2 as lost")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("sent Free: version 1, ")) << lines[1];

  // The next change becomes the head at once.
  data.Put("home/Free/region/r.1.0.mca", "more");
  world.LastCopy += 1min;
  SetStates({world});
  sender.SendAll(ctx, Connected());
  EXPECT_EQ(head(), 3);
  auto paths = Paths(world);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "region/r.1.0.mca"), paths.end());
  auto commits = store.Requests("POST", "/v1/folders/" + id + "/versions");
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[2].Param("base"), "1");
  EXPECT_EQ(commits[3].Param("base"), "1");
}

TEST_F(SenderTest, ExtraFilesGoOnlyWithJavaWorlds) {
  data.Put("packs/pack.json", R"({"minecraft":"1.21.1"})");
  std::vector<std::string> asked;
  sender.Extra = [&](const Context&, const std::string& folder) {
    asked.push_back(folder);
    return std::map<std::string, std::string>{{"veltrin-pack.json", data.Join("packs/pack.json")}};
  };
  keeper::State java = World("Java", t0);
  keeper::State bedrock = World("Bedrock", t0, "bedrock");
  keeper::State education = World("Education", t0, "education");
  SetStates({java, bedrock, education});

  sender.SendAll(Context::Background(), Connected());
  EXPECT_EQ(asked, std::vector<std::string>{java.World.Path});
  auto has_pack = [&](const keeper::State& s) {
    auto p = Paths(s);
    return std::find(p.begin(), p.end(), "veltrin-pack.json") != p.end();
  };
  EXPECT_TRUE(has_pack(java));
  EXPECT_FALSE(has_pack(bedrock));
  EXPECT_FALSE(has_pack(education));
  EXPECT_TRUE(Stored(bedrock) && Stored(education));
}

TEST_F(SenderTest, SomeFailuresOnTheSecondWorldEndThePass) {
  struct Case {
    const char* name;
    std::function<void(testkit::FakeStore&, const std::string& path)> fail;
    bool third_sent;
  };
  const Case cases[] = {
      {"a key no longer valid",
       [](testkit::FakeStore& s, const std::string& p) {
         s.FailJson("POST", p, 401, "unauthorized", "Sign in again.");
       },
       false},
      {"files away", [](testkit::FakeStore& s, const std::string& p) { s.FilesAway("POST", p, 2); },
       false},
      {"another refusal",
       [](testkit::FakeStore& s, const std::string& p) { s.FailJson("POST", p, 403, "full"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir home;
    sender.Data = home.path();
    keeper::State first = World(std::string("A") + c.name, t0);
    keeper::State second = World(std::string("B") + c.name, t0);
    keeper::State third = World(std::string("C") + c.name, t0);
    SetStates({first, second, third});
    c.fail(store, "/v1/folders/own-" + second.World.ID() + "/missing");
    {
      std::lock_guard lock(mu);
      lines.clear();
    }

    sender.SendAll(Context::Background(), Connected());
    EXPECT_TRUE(Stored(first));
    EXPECT_FALSE(Stored(second));
    EXPECT_EQ(Stored(third), c.third_sent);
    auto logged = Lines();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_TRUE(logged[1].starts_with("send B" + std::string(c.name) + ": ")) << logged[1];

    // The next pass sends what was left.
    sender.SendAll(Context::Background(), Connected());
    EXPECT_TRUE(Stored(second));
    EXPECT_TRUE(Stored(third));
    EXPECT_EQ(Commits(first), 1u);
  }
}

TEST_F(SenderTest, APassDuringAPassReturnsAtOnce) {
  keeper::State free = World("Free", t0);
  SetStates({free});
  sender.States = [&] {
    state_calls++;
    sender.SendAll(Context::Background(), Connected());  // busy: returns at once
    return states;
  };
  sender.SendAll(Context::Background(), Connected());
  EXPECT_EQ(state_calls, 1);
  EXPECT_EQ(Commits(free), 1u);

  // Busy is cleared when the pass ends.
  free.LastCopy += 1ms;
  SetStates({free});
  sender.States = [&] {
    state_calls++;
    return states;
  };
  sender.SendAll(Context::Background(), Connected());
  EXPECT_EQ(state_calls, 2);
  EXPECT_EQ(Commits(free), 2u);
}

class RunTest : public SenderTest {
 protected:
  void Start(Sender* s = nullptr) {
    if (!s) s = &sender;
    task = base::Task([this, s] { s->Run(ctx); });
  }
  void TearDown() override {
    ctx.Cancel();
    task.Join();
  }
  size_t Joins() { return store.Requests("POST", "/v1/join").size(); }
  Conn StoredConn() {
    auto j = base::ParseJson(base::ReadStateFile(data.Join("storage.json")));
    return j ? ConnFromJson(*j) : Conn{};
  }
  int64_t NowMs() { return base::UnixMillis(clock.Now()); }

  PassClock clock;
  Context ctx = Context::Background().WithClock(clock).WithCancel();
  base::Task task;
};

TEST_F(RunTest, FirstPassAfterTwentySecondsThenEveryTenMinutes) {
  ASSERT_TRUE(Save(data.path(), Connected()).ok());
  keeper::State same = World("Same", t0);
  keeper::State newer = World("Newer", t0);
  SetStates({same, newer});
  data.Put("copies/sent.json",
           base::DumpJson(base::Json{{same.World.ID(), base::UnixMillis(t0)},
                                     {newer.World.ID(), base::UnixMillis(t0) - 1}},
                          base::JsonStyle::kCompact));
  Start();
  ASSERT_TRUE(clock.WaitForSleeps(1));
  clock.Advance(19s);
  EXPECT_EQ(StateCalls(), 0);
  EXPECT_TRUE(store.Requests().empty());
  clock.Advance(1s);
  ASSERT_TRUE(clock.WaitForSleeps(2));
  EXPECT_EQ(StateCalls(), 1);
  EXPECT_FALSE(Stored(same));
  EXPECT_TRUE(Stored(newer));
  EXPECT_EQ(SentFile(), (SentMap{{same.World.ID(), base::UnixMillis(t0)},
                                 {newer.World.ID(), base::UnixMillis(t0)}}));
  EXPECT_EQ(clock.LastSleep(), 10min - 20s);  // the ticks count from the start

  clock.Advance(10min - 20s);
  ASSERT_TRUE(clock.WaitForSleeps(3));
  EXPECT_EQ(StateCalls(), 2);
  EXPECT_EQ(Commits(newer), 1u);
}

TEST_F(RunTest, APassLongerThanThePeriodIsFollowedAtOnce) {
  ASSERT_TRUE(Save(data.path(), Connected()).ok());
  sender.States = [this] {
    if (state_calls++ == 0) clock.Advance(25min);  // a pass that takes 25 minutes
    return std::vector<keeper::State>{};
  };
  Start();
  ASSERT_TRUE(clock.WaitForSleeps(1));
  clock.Advance(20s);
  ASSERT_TRUE(clock.WaitForSleeps(2));
  EXPECT_EQ(state_calls, 2);  // the missed ticks gave one more pass, at once
  EXPECT_EQ(clock.LastSleep(), 30min - (20s + 25min));
}

TEST_F(RunTest, NeverInvitedTriesForThreeDaysThenOncePerStart) {
  Start();
  ASSERT_TRUE(clock.WaitForSleeps(1));
  clock.Advance(20s);
  ASSERT_TRUE(clock.WaitForSleeps(2));
  EXPECT_EQ(Joins(), 1u);
  EXPECT_EQ(store.Requests("POST", "/v1/join")[0].body, "{}");
  EXPECT_EQ(StoredConn(), (Conn{"", "", "", NowMs()}));  // the window starts
  EXPECT_TRUE(Lines().empty());                          // no invite is not logged
  EXPECT_EQ(StateCalls(), 0);

  struct Step {
    int64_t since_before_window_end;  // Since = now - window - this; -1: leave it
    size_t joins;
  };
  const Step steps[] = {
      {-1, 2},  // well inside the window
      {0, 3},   // exactly three days: still inside
      {1, 4},   // past it: the one try of this start
      {1, 4},   // and no more
  };
  size_t sleeps = 2;
  for (const Step& s : steps) {
    if (s.since_before_window_end >= 0) {
      const int64_t next_pass = base::UnixMillis(clock.Now() + clock.LastSleep());
      ASSERT_TRUE(
          Save(data.path(), Conn{"", "", "", next_pass - kJoinWindowMs - s.since_before_window_end})
              .ok());
    }
    clock.Advance(clock.LastSleep());
    ASSERT_TRUE(clock.WaitForSleeps(++sleeps));
    EXPECT_EQ(Joins(), s.joins);
  }
  store.AddJoinCode("", "key-9", "Bo");
  clock.Advance(clock.LastSleep());
  ASSERT_TRUE(clock.WaitForSleeps(++sleeps));
  EXPECT_EQ(Joins(), 4u);
  ctx.Cancel();
  task.Join();

  // The next start tries once, is let in and sends at once.
  keeper::State world = World("Island", t0);
  SetStates({world});
  Sender again;
  Configure(again);
  ctx = Context::Background().WithClock(clock).WithCancel();
  Start(&again);
  ASSERT_TRUE(clock.WaitForSleeps(++sleeps));
  clock.Advance(20s);
  ASSERT_TRUE(clock.WaitForSleeps(++sleeps));
  EXPECT_EQ(Joins(), 5u);
  EXPECT_EQ(StoredConn(), (Conn{store.url(), "key-9", "Bo", 0}));
  auto logged = Lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "joined by invite as Bo");
  EXPECT_TRUE(Stored(world));
  EXPECT_EQ(store.Requests("POST", "/v1/folders/own-.*/versions").at(0).Header("Authorization"),
            "Bearer key-9");
}

TEST_F(RunTest, AJoinFailureIsLogged) {
  store.FailJson("POST", "/v1/join", 400, "bad_request", "No.");
  Start();
  ASSERT_TRUE(clock.WaitForSleeps(1));
  clock.Advance(20s);
  ASSERT_TRUE(clock.WaitForSleeps(2));
  EXPECT_EQ(Lines(),
            std::vector<std::string>{
                "join: join: 400 Bad Request: {\"error\":\"bad_request\",\"message\":\"No.\"}"});
}

}  // namespace
}  // namespace storage
