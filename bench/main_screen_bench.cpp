// The main screen as the window draws it: two live cards and 200 world
// rows with three faces each, recorded by Layout and painted by the cairo
// canvas on one core, beside the drawing kit's worlds-like frame in the
// same run; and a Down key that moves the focus into a row scrolled out of
// view, with its frame. Targets: both under 8 ms at 1280 x 800 (median of
// 5); 2560 x 1600 is reported. "recorded" is Layout alone, without paint.
//
//   build/release/bench/main_screen_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "timing.h"
#include "ui/sheet.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

constexpr int kRuns = 5;

app::Snapshot Screen() {
  app::Snapshot s;
  s.Screen = app::ScreenWorlds;
  s.Accounts = {"Alex"};
  s.Current = "Alex";
  s.Now = base::FromUnixMillis(1766743200000);
  std::vector<app::BackupWorld> rows;
  for (int i = 0; i < 202; ++i) {
    app::BackupWorld w;
    w.ID = "w" + std::to_string(i);
    w.Name = "World number " + std::to_string(i);
    w.Playable = true;
    w.Where = i % 3 ? "" : "Prism · Pack";
    w.LastPlayed = s.Now - std::chrono::hours(30 * i);
    w.StoreID = "own-" + std::to_string(i);
    for (int p = 0; p < 3; ++p) {
      worldsync::Member m;
      m.ID = p + 1;
      m.Name = "Player " + std::to_string(p);
      m.UUID = p == 0 ? "head" : "";
      w.Info.People.push_back(m);
    }
    if (i < 2) w.Host = "Player 1";  // the two cards
    rows.push_back(std::move(w));
  }
  s.Backups = std::move(rows);
  return s;
}

struct Bench : bench::UiFrame {
  Bench(int w, int h) : UiFrame(w, h, std::chrono::seconds(1)) {
    snap = Screen();
    static const ui::Image head = ui::SheetHead();
    u->Face = [](const std::string& uuid) { return uuid == "head" ? head : ui::Image{}; };
  }

  double Timed(const std::function<void()>& setup, std::vector<gfx::InputEvent> events,
               bool paint = true) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      setup();
      const auto start = std::chrono::steady_clock::now();
      Frame(events, paint);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::Median(std::move(times));
  }
};

double KitFrame(int w, int h) {
  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  gfx::Canvas canvas(w, h, u->th);
  gfx::OpList ops;
  auto frame = [&] {
    ops.Reset();
    gfx::Frame gtx;
    gtx.width = w;
    gtx.height = h;
    gtx.ops = &ops;
    ui::WorldsLike(*u, gtx);
    canvas.Paint(ops);
  };
  frame();  // warm the glyph caches
  return bench::Median(kRuns, frame);
}

}  // namespace

int main() {
  std::printf("%-10s %12s %12s %12s %12s %8s\n", "size", "screen ms", "recorded ms", "down key ms",
              "kit ms", "ratio");
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    Bench b(w, h);
    b.Frame();  // the first frame settles the focus and warms the caches
    b.Frame();
    const double screen = b.Timed([] {}, {});
    const double record = b.Timed([] {}, {}, false);

    // The focus on the last row in view; Down moves it to the next one,
    // which lies wholly below the view, and scrolls it in.
    const std::string from = "play:w5", to = "play:w6";
    auto reset = [&] {
      b.u->focus = from;
      b.u->shown = true;
      b.u->scroll("backups").off = 0;
      b.Frame();
    };
    reset();
    for (const ui::target& t : b.u->targets) {
      if (t.id == to && !t.hidden) std::fprintf(stderr, "%s is in view\n", to.c_str());
    }
    const double down = b.Timed(reset, {gfx::KeyEvent{gfx::Key::Down, 0, 0, true, false}});
    if (b.u->focus != to) std::fprintf(stderr, "the focus went to %s\n", b.u->focus.c_str());

    const double kit = KitFrame(w, h);
    const bool small = w == 1280;
    std::printf("%4dx%-5d %12.2f %12.2f %12.2f %12.2f %8.2f%s\n", w, h, screen * 1e3, record * 1e3,
                down * 1e3, kit * 1e3, screen / kit,
                small ? (screen < 0.008 && down < 0.008 ? "  (target 8 ms: met)"
                                                        : "  (target 8 ms: missed)")
                      : "");
  }
  return 0;
}
