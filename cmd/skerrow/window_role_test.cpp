#include "window_role.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "base/file.h"
#include "shell.h"
#include "testing/temp_dir.h"
#include "ui/look.h"

namespace skerrow {
namespace {

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// Plays a fixed list of events; once they are used up the window is
// destroyed.
class ScriptedWindow : public window::Window {
 public:
  explicit ScriptedWindow(std::deque<window::Event> events) : events_(std::move(events)) {}
  void SetOptions(const window::Options& o) override { options = o; }
  window::Event Next() override {
    if (events_.empty()) return window::Event{};
    window::Event e = events_.front();
    events_.pop_front();
    return e;
  }
  void Draw(const gfx::OpList& ops, std::optional<base::Time> redraw) override {
    ++draws;
    last_ops = ops.size();
    last_redraw = redraw;
  }
  std::shared_ptr<window::Door> door() override { return nullptr; }

  window::Options options;
  int draws = 0;
  size_t last_ops = 0;
  std::optional<base::Time> last_redraw;

 private:
  std::deque<window::Event> events_;
};

class CountingHub : public Hub {
 public:
  base::Error Start() override { return {}; }
  void Close() override {}
  void WaitGame() override {}
  bool GameOpen() override { return false; }
  app::Snapshot Snapshot() override {
    ++snapshots;
    return snap;
  }
  void Refresh() override { ++refreshes; }
  app::Snapshot snap;
  int snapshots = 0, refreshes = 0;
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

struct RunFixture {
  testkit::TempDir dir;
  std::shared_ptr<base::Logger> log = *base::Logger::Open(dir.Join("launcher.log"), true);
  CountingHub hub;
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
  EXPECT_EQ(f.hub.refreshes, 3);  // every in-front event, also when nothing changed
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
  f.hub.snap.Starting = "New world";
  ScriptedWindow w({View(&native), Frame(), Frame()});
  f.Run(w);
  EXPECT_EQ(f.hub.snapshots, 2);
  EXPECT_EQ(w.draws, 2);
  EXPECT_GE(w.last_ops, 3u);               // the background, the canvas offset and its end
  ASSERT_TRUE(w.last_redraw.has_value());  // a start under way asks again in 500 ms
  EXPECT_EQ(f.bar.calls, 1);
}

TEST(Run, AViewlessFrameDoesNotTint) {
  RunFixture f;
  ScriptedWindow w({Frame(), View(nullptr), Frame()});
  f.Run(w);
  EXPECT_EQ(f.bar.calls, 0);
  EXPECT_EQ(w.draws, 2);
}

TEST(PlainHub, ListensAndForgetsItsPortOnClose) {
  testkit::TempDir dir;
  std::atomic<int> raised{0}, left{0};
  PlainHub hub(dir.Join("data"), dir.Join("game"), base::Logger::Discard(),
               Hooks{nullptr, [&] { ++raised; }, [&] { ++left; }});
  ASSERT_TRUE(hub.Start().ok());
  EXPECT_TRUE(base::ReadFile(dir.Join("data/running.port")).has_value());
  EXPECT_TRUE(AlreadyRunning(dir.Join("data")));
  // The listener raises on a task of its own, after it answered.
  for (int i = 0; i < 200 && raised.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(raised.load(), 1);
  EXPECT_EQ(AskLeave(dir.Join("data")), LeaveAnswer::kLeaves);
  EXPECT_EQ(left.load(), 1);
  hub.Close();
  EXPECT_FALSE(base::ReadFile(dir.Join("data/running.port")).has_value());
  EXPECT_FALSE(AlreadyRunning(dir.Join("data")));
}

}  // namespace
}  // namespace skerrow
