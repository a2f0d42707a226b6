#include "window_role.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "base/file.h"
#include "testing/temp_dir.h"
#include "ui/look.h"

namespace skerrow {
namespace {

using testing::HasSubstr;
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

}  // namespace
}  // namespace skerrow
