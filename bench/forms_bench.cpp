// The form cards and the history timeline inside whole frames, on one core:
// drawn by Layout and painted by the cairo canvas at 1280 x 800.
//  - A key typed into the New world card, event to painted frame, beside
//    the same card's frame without input. Target: under 8 ms (median of 5).
//  - A history timeline of 300 lines (moments with copies hanging off them)
//    and of 1,000, beside the background-only frame. Lines outside the view
//    register their targets and record no drawing, so the two cost nearly
//    the same. Target: 300 lines under 8 ms.
//
//   build/release/bench/forms_bench
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "gfx/canvas.h"
#include "timing.h"
#include "ui/history.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

using namespace std::chrono_literals;

using Bench = bench::UiFrame;

gfx::KeyEvent Key(gfx::Key k) { return gfx::KeyEvent{k, 0, 0, true, false}; }

// A page of `n` lines: every third line a copy under the moment above it,
// each with two people, every fifth moment with two players.
app::Snapshot Page(int n, base::Time now) {
  app::Snapshot s;
  s.Screen = app::ScreenWorldPage;
  s.Current = "Alex";
  s.Accounts = {"Alex"};
  s.Now = now;
  s.Page.ID = "w1";
  s.Page.World.ID = "w1";
  s.Page.World.Name = "Castle";
  s.Page.World.Playable = true;
  worldsync::Member ann, bo;
  ann.Name = "Ann";
  bo.Name = "Bo";
  int moments = 0;
  for (int i = 0; i < n; ++i) {
    const base::Time at = now - std::chrono::hours(i);
    if (i % 3 == 2) {
      app::BackupWorld c;
      c.ID = "c" + std::to_string(i);
      c.Name = "Copy number " + std::to_string(i);
      c.StoreID = "own-" + c.ID;
      c.Playable = true;
      c.Info.ParentVersion = 100000 - (moments - 1);
      c.Info.People = {ann, bo};
      s.Page.Copies.push_back(c);
      continue;
    }
    app::Moment m;
    m.Now = i == 0;
    m.Version = 100000 - moments;
    m.At = at;
    if (moments % 5 == 1) m.Players = {ann, bo};
    s.Page.Moments.push_back(m);
    ++moments;
  }
  return s;
}

}  // namespace

int main() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);

  std::printf("%-28s %10s %10s %8s\n", "frame", "ms", "beside", "ratio");

  Bench card;
  card.snap.Screen = app::ScreenNewWorld;
  card.Frame({});
  for (int i = 0; i < 3; ++i) card.Frame({});
  bool typed = false;
  const double key = bench::Median(5, [&] {
    if (typed) {
      card.Frame({Key(gfx::Key::Backspace)});
    } else {
      card.Frame({gfx::TextEvent{"x"}});
    }
    typed = !typed;
  });
  const double idle = bench::Median(5, [&] { card.Frame({}); });
  std::printf("%-28s %10.2f %10.2f %8.2f  (target 8 ms: %s)\n", "key into New world card",
              key * 1e3, idle * 1e3, key / idle, key < 0.008 ? "met" : "missed");

  Bench empty;
  empty.snap.Screen = app::ScreenWorldPage;
  empty.u->screens[app::ScreenWorldPage] = [](const ui::d&) {};
  for (int i = 0; i < 3; ++i) empty.Frame({});
  const double background = bench::Median(5, [&] { empty.Frame({}); });

  for (int n : {300, 1000}) {
    Bench page;
    page.snap = Page(n, page.now);
    ui::UI& u = *page.u;
    page.u->screens[app::ScreenWorldPage] = [&u](const ui::d& dc) { ui::historyArea(u, dc, 776); };
    for (int i = 0; i < 3; ++i) page.Frame({});
    const double t = bench::Median(5, [&] { page.Frame({}); });
    char label[64];
    std::snprintf(label, sizeof label, "timeline, %d lines", n);
    std::printf("%-28s %10.2f %10.2f %8.2f  (%zu targets%s)\n", label, t * 1e3, background * 1e3,
                t / background, u.targets.size(),
                n == 300 ? (t < 0.008 ? "; target 8 ms: met" : "; target 8 ms: missed") : "");
  }
  return 0;
}
