// Input handling inside a whole frame, on one core: a screen of 200 buttons
// in a scroll area, drawn by Layout and painted by the cairo canvas. A frame
// with a Down key (the focus moves and the list scrolls) against the same
// frame without input, and a keystroke into a 4,096-byte field against the
// field's frame without it. Targets: the Down frame under 8 ms at
// 1280 x 800 (median of 5) and within 1.1x; the keystroke within 1.2x.
//
//   build/release/bench/input_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "timing.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

using Bench = bench::UiFrame;

gfx::KeyEvent Key(gfx::Key k) { return gfx::KeyEvent{k, 0, 0, true, false}; }

}  // namespace

int main() {
  std::printf("%-28s %10s %10s %8s\n", "frame", "with ms", "without", "ratio");

  // 200 targets in the worlds list.
  Bench list;
  list.snap.Screen = app::ScreenWorlds;
  list.u->screens[app::ScreenWorlds] = [&](const ui::d& dc) {
    ui::UI& u = *list.u;
    ui::scroller& sc = u.scroll("backups");
    sc.view = dc.rect(24, 100, 756, 676);
    u.scrollArea(dc, sc, [&] {
      for (int i = 0; i < 200; ++i) {
        const std::string id = "play:" + std::to_string(i);
        const double y = 110 + i * 66 - sc.off;
        if (y > 800 || y + 58 < 0) {
          // Out of view rows still register, as a screen does.
          u.hitIn(
              dc, id, dc.rect(48, y, 708, 58), [] {}, "backups", i * 66, 58);
          continue;
        }
        u.button(
            dc, id, "World " + std::to_string(i), i % 2 == 0, [] {}, "backups", 48, y, 708, 58, 16,
            i * 66);
      }
      sc.max = 200 * 66 - 676;
    });
  };
  list.Frame({});
  // The focus at the bottom of the view, so every Down scrolls the list.
  list.u->focus = "play:9";
  list.u->shown = true;
  for (int i = 0; i < 3; ++i) list.Frame({});  // warm the caches
  const float before = list.u->scroll("backups").off;
  const double down = bench::Median(5, [&] { list.Frame({Key(gfx::Key::Down)}); });
  const double still = bench::Median(5, [&] { list.Frame({}); });
  if (list.u->scroll("backups").off <= before) std::printf("the list did not scroll\n");
  std::printf("%-28s %10.2f %10.2f %8.2f  (targets 8 ms, 1.1x: %s)\n", "Down, 200 targets",
              down * 1e3, still * 1e3, down / still,
              down < 0.008 && down / still <= 1.1 ? "met" : "missed");

  // A keystroke into a full field.
  Bench form;
  form.snap.Screen = app::ScreenNewGroup;
  form.u->screens[app::ScreenNewGroup] = [&](const ui::d& dc) {
    form.u->field(dc, "name", "Name", "", 400, 200, 480);
  };
  form.Frame({});
  form.u->nameEd.SetText(std::string(4095, 'w'));
  for (int i = 0; i < 3; ++i) form.Frame({});
  // Type one byte, then take it back, so the field stays 4,095 or 4,096.
  bool typed = false;
  const double key = bench::Median(5, [&] {
    if (typed) {
      form.Frame({Key(gfx::Key::Backspace)});
    } else {
      form.Frame({gfx::TextEvent{"x"}});
    }
    typed = !typed;
  });
  const double idle = bench::Median(5, [&] { form.Frame({}); });
  std::printf("%-28s %10.2f %10.2f %8.2f  (target 1.2x: %s)\n", "keystroke, 4,096 bytes", key * 1e3,
              idle * 1e3, key / idle, key / idle <= 1.2 ? "met" : "missed");
  return 0;
}
