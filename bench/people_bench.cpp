// The friends column as the window draws it: the worlds screen with 20
// rows and a column of 200 friends in 30 groups three deep, 10 requests and
// 20 suggestions, recorded by Layout and painted on one core beside a frame
// of the background alone; a pointer move during a carry that scrolls the
// column, to its painted frame; and the who-can-play model for 30 groups
// and 500 people (a fresh model, the state of each group, whether each
// person is reached), as a share of the screen's frame. Targets: frames
// under 8 ms at 1280 x 800, the model under 1 ms (median of 5).
//
//   build/release/bench/people_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "people_data.h"
#include "timing.h"
#include "ui/choices.h"
#include "ui/sheet.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

constexpr int kRuns = 5;

app::Snapshot Screen() {
  app::Snapshot s;
  s.Screen = app::ScreenWorlds;
  s.Accounts = {"Alex", "Sam"};
  s.Current = "Alex";
  s.Now = base::FromUnixMillis(1766743200000);
  std::vector<app::BackupWorld> rows;
  for (int i = 0; i < 20; ++i) {
    app::BackupWorld w;
    w.ID = "w" + std::to_string(i);
    w.Name = "World number " + std::to_string(i);
    w.Playable = true;
    w.LastPlayed = s.Now - std::chrono::hours(30 * i);
    rows.push_back(std::move(w));
  }
  s.Backups = std::move(rows);
  s.Groups = bench::Chains(100, 5);  // 150 friends in groups
  std::vector<worldsync::Friend> friends;
  for (int i = 1; i <= 200; ++i) {
    worldsync::Friend f;
    f.ID = i;
    f.Name = "Friend " + std::to_string(i);
    f.UUID = i % 2 ? "head" : "";
    f.State = i % 7 == 0 ? "playing" : i % 3 == 0 ? "online" : "";
    f.World = i % 7 == 0 ? "Island" : "";
    f.LastSeen = 1766743200000 - i * 3600000LL;
    friends.push_back(std::move(f));
  }
  s.Friends = std::move(friends);
  std::vector<worldsync::Friend> asks;
  for (int i = 0; i < 10; ++i) {
    worldsync::Friend f;
    f.ID = 1000 + i;
    f.Name = "Asker " + std::to_string(i);
    asks.push_back(std::move(f));
  }
  s.Asks = std::move(asks);
  std::vector<worldsync::Suggestion> sug;
  for (int i = 0; i < 20; ++i) {
    worldsync::Suggestion g;
    g.ID = 2000 + i;
    g.Name = "Someone " + std::to_string(i);
    g.Knows = {"Friend 1"};
    sug.push_back(std::move(g));
  }
  s.Suggested = std::move(sug);
  return s;
}

struct Bench : bench::UiFrame {
  Bench(int w, int h) : UiFrame(w, h, std::chrono::milliseconds(16)) {
    snap = Screen();
    static const ui::Image head = ui::SheetHead();
    u->Face = [](const std::string& uuid) { return uuid == "head" ? head : ui::Image{}; };
  }

  double Timed(const std::function<void()>& setup,
               const std::function<std::vector<gfx::InputEvent>()>& events, bool paint = true) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      setup();
      std::vector<gfx::InputEvent> ev = events();
      const auto start = std::chrono::steady_clock::now();
      Frame(std::move(ev), paint);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::Median(std::move(times));
  }
};

gfx::InputEvent Pointer(gfx::PointerKind kind, double s, double x, double y) {
  return gfx::PointerEvent{
      kind, {static_cast<float>(x * s), static_cast<float>(y * s)}, gfx::ButtonPrimary};
}

// A fresh model over 30 groups and 500 people, every group's state and
// every person's reach.
double Model() {
  const app::Shared<std::vector<worldsync::Group>> groups = bench::Chains(100, 500 / 30 + 1);
  std::vector<int64_t> people, ticked{100, 109, 118}, out{4, 40, 77};
  for (int64_t i = 400; i < 460; ++i) people.push_back(i);
  int sink = 0;
  auto run = [&] {
    ui::choices c = ui::newChoices(people, ticked, out, groups);
    for (const worldsync::Group& g : groups.get()) sink += c.state(g);
    for (int64_t id = 1; id <= 500; ++id) sink += c.reached(id) ? 1 : 0;
  };
  run();
  const double t = bench::Median(kRuns, run);
  if (sink == 0) std::fprintf(stderr, "nothing reached\n");
  return t;
}

}  // namespace

int main() {
  std::printf("%-10s %11s %11s %13s %11s %8s\n", "size", "screen ms", "recorded ms",
              "background ms", "carry ms", "ratio");
  double frame1280 = 0;
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const double s = w / 1280.0;
    Bench b(w, h);
    b.Frame();
    b.Frame();
    const double screen = b.Timed([] {}, [] { return std::vector<gfx::InputEvent>{}; });
    const double record = b.Timed([] {}, [] { return std::vector<gfx::InputEvent>{}; }, false);

    Bench bg(w, h);
    bg.snap = app::Snapshot{};
    bg.Frame();
    const double background = bg.Timed([] {}, [] { return std::vector<gfx::InputEvent>{}; });

    // A carry of a friend row in view, the pointer moving near the
    // column's bottom edge: each frame scrolls 7 units.
    constexpr float kOff = 600;  // the requests scrolled out of view
    b.u->scroll("friends").off = kOff;
    b.Frame();
    gfx::Point at;
    const ui::Rect v = b.u->carry.view;
    for (const ui::place& p : b.u->carry.rows) {
      if (p.it.sub == 0 && p.r.y0 > v.y0 && p.r.y1 < v.y1) {
        at = {static_cast<float>((p.r.x0 + 20) / s), static_cast<float>((p.r.y0 + 20) / s)};
        break;
      }
    }
    b.Frame({Pointer(gfx::PointerKind::Press, s, at.x, at.y),
             Pointer(gfx::PointerKind::Move, s, at.x, at.y + 20)});
    if (!b.u->carry.it) std::fprintf(stderr, "nothing carried\n");
    float y = 720;
    const double carry =
        b.Timed([&] { b.u->scroll("friends").off = kOff; },
                [&] {
                  y = y == 720 ? 722 : 720;
                  return std::vector<gfx::InputEvent>{Pointer(gfx::PointerKind::Move, s, at.x, y)};
                });
    if (b.u->scroll("friends").off != kOff + 7) std::fprintf(stderr, "the column did not scroll\n");
    const bool small = w == 1280;
    if (small) frame1280 = screen;
    std::printf("%4dx%-5d %11.2f %11.2f %13.2f %11.2f %8.2f%s\n", w, h, screen * 1e3, record * 1e3,
                background * 1e3, carry * 1e3, screen / background,
                small ? (screen < 0.008 && carry < 0.008 ? "  (target 8 ms: met)"
                                                         : "  (target 8 ms: missed)")
                      : "");
  }
  const double model = Model();
  std::printf("who-can-play model, 30 groups, 500 people: %.3f ms, %.1f%% of the frame%s\n",
              model * 1e3, 100 * model / frame1280,
              model < 0.001 ? "  (target 1 ms: met)" : "  (target 1 ms: missed)");
  return 0;
}
