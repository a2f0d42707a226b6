#include "window_role.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "selfup/selfup.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "ui/look.h"
#include "version.h"

namespace skerrow {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Plays a fixed list of events, calling `before` with each one's index
// first; once they are used up the window is destroyed.
class ScriptedWindow : public window::Window {
 public:
  explicit ScriptedWindow(std::deque<window::Event> events) : events_(std::move(events)) {}
  void SetOptions(const window::Options& o) override { options = o; }
  window::Event Next() override {
    if (before) before(next_++);
    if (events_.empty()) return window::Event{};
    window::Event e = events_.front();
    events_.pop_front();
    return e;
  }
  void Draw(const gfx::OpList& ops, std::optional<base::Time> redraw) override {
    last_ops = ops.size();
    redraws.push_back(redraw);
  }
  std::shared_ptr<window::Door> door() override { return nullptr; }

  std::function<void(int)> before;
  window::Options options;
  size_t last_ops = 0;
  std::vector<std::optional<base::Time>> redraws;  // one per draw

 private:
  std::deque<window::Event> events_;
  int next_ = 0;
};

struct CountingBar : titlebar::Bar {
  int calls = 0;
  void veltrinBar(void*, double, double, double) override { ++calls; }
};

window::Event Config(bool focused) {
  window::Event e;
  e.kind = window::Event::Config;
  e.focused = focused;
  return e;
}

window::Event Frame(base::Time now = base::FromUnixMillis(1766743200000)) {
  window::Event e;
  e.kind = window::Event::Frame;
  e.width = 1120;
  e.height = 700;
  e.now = now;
  return e;
}

window::Event View(void* view) {
  window::Event e;
  e.kind = window::Event::View;
  e.view = view;
  return e;
}

// The hub as the shell makes it, not started: its snapshot is what the
// test puts there, and each Refresh is one change.
struct RunFixture {
  RunFixture() {
    hub.GameDir = dir.Join("game");
    hub.Changed = [this] { ++changes; };
  }

  testkit::TempDir dir;
  std::shared_ptr<base::Logger> log = *base::Logger::Open(dir.Join("launcher.log"), true);
  app::App hub;
  int changes = 0;
  CountingBar bar;
  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  std::atomic<bool> front{true};

  void Run(ScriptedWindow& w) { run(w, hub, *u, front, *log, bar); }
  std::string Log() { return base::ReadFile(dir.Join("launcher.log")).value_or(""); }
};

TEST(Run, SetsTheWindowOptionsAndLogsADestroyError) {
  RunFixture f;
  window::Event gone;
  gone.err = base::Error::New("the display went away");
  ScriptedWindow w({gone});
  f.Run(w);
  EXPECT_EQ(w.options.title, "Veltrin");
  EXPECT_EQ(w.options.minWidth, 800);
  EXPECT_EQ(w.options.minHeight, 500);
  EXPECT_EQ(w.options.width, 1120);
  EXPECT_EQ(w.options.height, 700);
  EXPECT_THAT(f.Log(), HasSubstr("window: the display went away\n"));
}

TEST(Run, FocusRefreshesWhileInFrontAndLogsOnlyChanges) {
  RunFixture f;
  ScriptedWindow w({Config(true), Config(true), Config(false), Config(true)});
  f.Run(w);
  EXPECT_EQ(f.changes, 3);  // every in-front event refreshes, also when nothing changed
  const std::string log = f.Log();
  EXPECT_THAT(log, HasSubstr("window in front: false\n"));
  EXPECT_THAT(log, HasSubstr("window in front: true\n"));
  EXPECT_EQ(log.find("window in front: true"), log.rfind("window in front: true"));
  EXPECT_TRUE(f.front.load());
  EXPECT_THAT(log, Not(HasSubstr("window: ")));  // a plain close is not an error
}

TEST(Run, EachFrameDrawsAFreshSnapshotAndTheBarIsTintedOnce) {
  RunFixture f;
  int native = 0;
  ScriptedWindow w({View(&native), Frame(), Frame()});
  // A start comes under way between the two frames.
  w.before = [&](int i) {
    if (i == 2) f.hub.update([](app::Snapshot& s) { s.Starting = "New world"; });
  };
  f.Run(w);
  ASSERT_EQ(w.redraws.size(), 2u);
  EXPECT_FALSE(w.redraws[0].has_value());
  EXPECT_TRUE(w.redraws[1].has_value());  // a start under way asks again in 500 ms
  EXPECT_GE(w.last_ops, 3u);              // the background, the canvas offset and its end
  EXPECT_EQ(f.bar.calls, 1);
}

TEST(Run, AViewlessFrameDoesNotTint) {
  RunFixture f;
  ScriptedWindow w({Frame(), View(nullptr), Frame()});
  f.Run(w);
  EXPECT_EQ(f.bar.calls, 0);
  EXPECT_EQ(w.redraws.size(), 2u);
}

TEST(PadOK, InFrontWithoutAGameOrAlwaysWithThePipe) {
  struct Case {
    bool front, game, piped, ok;
  };
  const Case cases[] = {
      {true, false, false, true},  {false, false, false, false}, {true, true, false, false},
      {false, true, false, false}, {false, false, true, true},   {true, false, true, true},
      {false, true, true, false},  {true, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(padOK(c.front, c.game, c.piped), c.ok)
        << "front " << c.front << " game " << c.game << " piped " << c.piped;
  }
}

std::vector<base::Json> PendingEvents(const std::string& data) {
  std::vector<base::Json> out;
  const std::string text = base::ReadFile(data + "/reports/pending.jsonl").value_or("");
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    out.push_back(base::Json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

TEST(StartReports, TheStartsEventsInOrderAndTheUpdatersCallbacks) {
  testkit::TempDir dir;
  const std::string data = dir.Join("data");
  testkit::ScopedEnv env;
  env.Set("SKERROW_REPORT_URL", "http://127.0.0.1:9/v1/events");
  env.Set("SteamAppId", "480");
  selfup::State rolled;
  rolled.RolledBack = "2026.12.1-3";
  ASSERT_TRUE(base::MakeDirs(data).ok());
  ASSERT_TRUE(selfup::WriteState(data, rolled).ok());
  std::shared_ptr<base::Logger> log = *base::Logger::Open(dir.Join("launcher.log"), true);
  selfup::Updater up{.Base = "http://127.0.0.1:9/update/",
                     .Version = kVersion,
                     .Data = data,
                     .HTTP = nullptr,
                     .Log = nullptr,
                     .Exe = "",
                     .OnSwap = nullptr,
                     .OnFail = nullptr};
  {
    base::TaskGroup tasks(base::Context::Background());
    std::shared_ptr<report::Reporter> r = startReports(data, log, up, tasks);
    EXPECT_EQ(r->URL, "http://127.0.0.1:9/v1/events");
    EXPECT_EQ(r->Key, std::string(kReportKey));
    ASSERT_TRUE(
        testkit::Within(std::chrono::seconds(10), [&] { return PendingEvents(data).size() == 2; }));
    up.OnSwap("2026.12.30-1");
    up.OnFail(base::Error::New(std::string(1500, 'e')));
  }
  const std::vector<base::Json> events = PendingEvents(data);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["kind"], "update_rolled_back");
  EXPECT_EQ(events[0]["from"], "2026.12.1-3");
  EXPECT_EQ(events[1]["kind"], "app_open");
  EXPECT_EQ(events[1]["steamDeck"], false);
  EXPECT_EQ(events[1]["fromSteam"], true);
  EXPECT_TRUE(events[1].contains("cpus"));
  EXPECT_EQ(events[1]["v"], kVersion);
  EXPECT_EQ(events[2]["kind"], "update_ready");
  EXPECT_EQ(events[2]["to"], "2026.12.30-1");
  EXPECT_EQ(events[3]["kind"], "update_failed");
  EXPECT_EQ(events[3]["error"], std::string(1000, 'e'));
  // Reported once: the next start has nothing to tell.
  EXPECT_EQ(selfup::ReadState(data).RolledBack, "");
  EXPECT_THAT(base::ReadFile(dir.Join("launcher.log")).value_or(""),
              HasSubstr("update: went back from 2026.12.1-3, which didn't start properly\n"));
}

TEST(OpenLog, MovedAsideAboveFourMebibytes) {
  testkit::ScopedEnv env;
  env.Set("SKERROW_DEBUG", nullptr);
  for (size_t size : {size_t{4} << 20, (size_t{4} << 20) + 1}) {
    SCOPED_TRACE(size);
    testkit::TempDir dir;
    dir.Put("launcher.log", std::string(size, 'o'));
    openLog(dir.path())->Printf("hello");
    const std::string log = base::ReadFile(dir.Join("launcher.log"), 8 << 20).value_or("");
    if (size > (4 << 20)) {
      EXPECT_EQ(base::ReadFile(dir.Join("launcher.log.old"), 8 << 20).value_or("").size(), size);
      EXPECT_THAT(
          log,
          MatchesRegex(
              R"(^[0-9]{4}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]{6} hello)"
              "\n$"));
    } else {
      EXPECT_FALSE(base::Exists(dir.Join("launcher.log.old")));
      EXPECT_EQ(log.size(), size + 33);  // appended: the time, microseconds, the line
    }
  }
}

TEST(OpenLog, StandardErrorWhenTheFileCannotBeOpenedAndWithDebug) {
  testkit::ScopedEnv env;
  testkit::TempDir dir;
  dir.Put("plain", "a file where the data directory should be");

  env.Set("SKERROW_DEBUG", nullptr);
  testing::internal::CaptureStderr();
  openLog(dir.Join("plain/data"))->Printf("to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  // Date and time without microseconds.
  EXPECT_THAT(
      err,
      MatchesRegex(R"(^[0-9]{4}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] to stderr)"
                   "\n$"));

  testing::internal::CaptureStderr();
  openLog(dir.Join("data"))->Printf("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  env.Set("SKERROW_DEBUG", "1");
  testing::internal::CaptureStderr();
  openLog(dir.Join("data"))->Printf("both");
  err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr(" both\n"));
  const std::string log = base::ReadFile(dir.Join("data/launcher.log")).value_or("");
  EXPECT_THAT(log, ContainsRegex(R"(\.[0-9]{6} quiet)"
                                 "\n"));
  EXPECT_THAT(log, ContainsRegex(R"(\.[0-9]{6} both)"
                                 "\n"));
}

}  // namespace
}  // namespace skerrow
