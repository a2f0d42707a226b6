// A whole screen driven by keyboard, pointer and a real controller pipe:
// thirty buttons in a scroll area, both fields and a main button.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pad/pad.h"
#include "testing/temp_dir.h"
#include "testing/ui_harness.h"

namespace pad {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void TestScreen(testkit::UiHarness& h) {
  ui::UI& u = h.ui();
  h.snap.Screen = app::ScreenConnect;
  u.screens[app::ScreenConnect] = [&h, &u](const ui::d& dc) {
    u.field(dc, "name", "Address", "", 100, 60, 480);
    u.field(dc, "addr", "Key", "", 700, 60, 480);
    ui::scroller& sc = u.scroll("backups");
    sc.view = dc.rect(100, 200, 500, 400);
    u.scrollArea(dc, sc, [&] {
      for (int i = 0; i < 30; ++i) {
        const std::string id = "row" + std::to_string(i);
        u.button(
            dc, id, "World " + std::to_string(i), false, [&h, id] { h.actions().OpenWorld(id); },
            "backups", 110, 200 + i * 64 - sc.off, 480, 56, 16, i * 64);
      }
      sc.max = 30 * 64 - 400;
    });
    u.main = "add";
    u.button(
        dc, "add", "Connect", true,
        [&h, &u] { h.actions().Connect(u.nameEd.Text(), u.addrEd.Text()); }, "", 700, 700, 300, 56,
        18, 0);
  };
  h.frame();
}

TEST(Screen, KeyboardPointerAndPipe) {
  auto h = testkit::UiHarness::New();
  TestScreen(*h);
  ui::UI& u = h->ui();
  ASSERT_EQ(u.focus, "name");
  h->type("home.example:25565");

  h->key(gfx::Key::Tab);
  EXPECT_EQ(u.focus, "addr");
  EXPECT_TRUE(u.addrEd.focused());
  h->type("key123");
  h->ctrl('a');
  h->ctrl('x');
  EXPECT_EQ(u.addrEd.Text(), "");
  EXPECT_EQ(h->clipboard().text, "key123");
  h->ctrl('v');
  EXPECT_EQ(u.addrEd.Text(), "key123");

  // Down into the list and on into rows scrolled out of view.
  h->key(gfx::Key::Tab, gfx::ModShift);
  EXPECT_EQ(u.focus, "name");
  for (int i = 0; i < 9; ++i) h->key(gfx::Key::Down);
  EXPECT_EQ(u.focus, "row8");
  EXPECT_FALSE(u.nameEd.focused());
  const float off = h->scroller("backups").off;
  EXPECT_FLOAT_EQ(off, 8 * 64 + 56 + 8 - 400);
  ui::target row8 = *std::find_if(u.targets.begin(), u.targets.end(),
                                  [](const ui::target& t) { return t.id == "row8"; });
  EXPECT_FALSE(row8.hidden);

  h->wheel(300, 400, 120);
  EXPECT_FLOAT_EQ(h->scroller("backups").off, off + 120);

  // Return in the first field moves to the second; there it presses "add".
  h->key(gfx::Key::Up);
  for (int i = 0; i < 10 && u.focus != "name"; ++i) h->key(gfx::Key::Up);
  ASSERT_EQ(u.focus, "name");
  h->key(gfx::Key::Return);
  EXPECT_EQ(u.focus, "addr");
  h->key(gfx::Key::Return);
  EXPECT_THAT(h->actions().Take(), ElementsAre("Connect home.example:25565 key123"));

  // A click on a row leaves the focus there, not shown; then the pipe.
  ASSERT_TRUE(h->click("row3"));
  EXPECT_THAT(h->actions().Take(), ElementsAre("OpenWorld row3"));
  h->clock().Advance(1s);

  testkit::TempDir dir;
  const std::string path = dir.Join("pad");
  std::atomic<int> wakes{0};
  auto reader = Script(base::Context::Background(), path, h->queue(), [&] { ++wakes; });
  ASSERT_TRUE(reader.has_value() && *reader);
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(fd, 0);
  const std::string words = "start\ndown\na\n";
  ASSERT_EQ(::write(fd, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  ::close(fd);
  for (int i = 0; i < 500 && wakes.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(wakes.load(), 3);
  h->frame();
  EXPECT_TRUE(u.PadMode);
  EXPECT_EQ(u.focus, "row3");  // the first direction only showed it
  EXPECT_THAT(h->actions().Take(), ElementsAre("OpenWorld row3"));
  h->frame();
  EXPECT_THAT(h->actions().Take(), IsEmpty());
}

}  // namespace
}  // namespace pad
