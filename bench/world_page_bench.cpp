// A whole world page inside a window frame, on one core: recorded by Layout
// and painted by the cairo canvas at 1280 x 800, beside the frame of the
// background alone. The page is an own world with a history of 300 lines
// (moments with copies hanging off them) and a who-can-play panel of 30
// groups and 300 friends with some ticked; the same page with 1,000 lines
// is reported too. Lines and rows outside their views register their
// targets and record no drawing, so the longer page costs little more.
// Target: the 300-line page under 8 ms (median of 5).
//
//   build/release/bench/world_page_bench
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "people_data.h"
#include "timing.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

constexpr int kRuns = 5;

// The page of `n` history lines: every third line a copy under the moment
// above it with two people, every fifth moment with two players.
app::Snapshot Page(int n, base::Time now) {
  app::Snapshot s;
  s.Screen = app::ScreenWorldPage;
  s.Current = "Alex";
  s.Accounts = {"Alex"};
  s.Now = now;
  s.Groups = bench::Chains(100, 10);  // 300 friends, 10 a group
  std::vector<worldsync::Friend> friends;
  for (int i = 1; i <= 300; ++i) {
    worldsync::Friend f;
    f.ID = i;
    f.Name = "Friend " + std::to_string(i);
    f.State = i % 7 == 0 ? "playing" : i % 3 == 0 ? "online" : "";
    f.LastSeen = base::UnixMillis(now) - i * 3600000LL;
    friends.push_back(std::move(f));
  }
  s.Friends = std::move(friends);

  app::WorldPage& p = s.Page;
  p.ID = "w1";
  p.World.ID = "w1";
  p.World.Name = "Castle";
  p.World.StoreID = "own-castle";
  p.World.Playable = true;
  p.World.Mine = true;
  p.World.Path = "/saves/Castle";
  p.World.LastPlayed = now;
  for (int i = 1; i <= 12; ++i) {
    worldsync::Member m = bench::Person(i * 17);
    m.State = i % 4 == 0 ? "here" : "";
    p.World.Info.People.push_back(m);
  }
  p.InvitesOK = true;
  p.Invites.Groups = {100, 109, 118};
  for (int64_t i = 200; i < 260; ++i) p.Invites.People.push_back(i);
  p.Invites.Out = {4, 40, 77};

  worldsync::Member ann, bo;
  ann.Name = "Ann";
  bo.Name = "Bo";
  int moments = 0;
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 2) {
      app::BackupWorld c;
      c.ID = "c" + std::to_string(i);
      c.Name = "Copy number " + std::to_string(i);
      c.StoreID = "own-" + c.ID;
      c.Playable = true;
      c.Mine = true;
      c.Info.ParentVersion = 100000 - (moments - 1);
      c.Info.People = {ann, bo};
      p.Copies.push_back(c);
      continue;
    }
    app::Moment m;
    m.Now = i == 0;
    m.Version = i == 0 ? 0 : 100000 - moments;
    m.At = now - std::chrono::hours(i);
    if (moments % 5 == 1) m.Players = {ann, bo};
    p.Moments.push_back(m);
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

  bench::UiFrame empty;
  empty.snap.Screen = app::ScreenWorldPage;
  empty.u->screens[app::ScreenWorldPage] = [](const ui::d&) {};
  for (int i = 0; i < 3; ++i) empty.Frame();
  const double background = bench::Median(kRuns, [&] { empty.Frame(); });

  std::printf("%-26s %10s %10s %13s %8s\n", "world page", "frame ms", "recorded", "background ms",
              "ratio");
  for (int n : {300, 1000}) {
    bench::UiFrame page;
    page.snap = Page(n, page.now);
    for (int i = 0; i < 3; ++i) page.Frame();
    const double t = bench::Median(kRuns, [&] { page.Frame(); });
    const double rec = bench::Median(kRuns, [&] { page.Frame({}, false); });
    char label[64];
    std::snprintf(label, sizeof label, "%d lines, 300 people", n);
    std::printf("%-26s %10.2f %10.2f %13.2f %8.2f  (%zu targets%s)\n", label, t * 1e3, rec * 1e3,
                background * 1e3, t / background, page.u->targets.size(),
                n == 300 ? (t < 0.008 ? "; target 8 ms: met" : "; target 8 ms: missed") : "");
  }
  return 0;
}
