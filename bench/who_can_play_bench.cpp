// The world page's people panel alone, as the page lays it out (content
// from x 800, 440 wide, in the scroll area "people"): who can play over 30
// groups three deep holding the friends, with as many people again on the
// world who are not friends and a parent world's people, recorded by Layout
// (and painted) on one core beside a frame of the background alone; and the
// same at ten times the people, to show the panel stays linear in them
// (ratio near 10, rows out of view recording no drawing). Also the
// read-only list of the world's people.
//
//   build/release/bench/who_can_play_bench
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "people_data.h"
#include "timing.h"
#include "ui/ui.h"
#include "ui_frame.h"

namespace {

constexpr int kRuns = 5;

// 30 groups three deep (10 top groups, each holding one, which holds one),
// the `n` friends spread over them, ids from 1.
std::vector<worldsync::Group> Groups(int n) {
  std::vector<worldsync::Group> gs = bench::Chains(100000, 0);
  for (int64_t id = 1; id <= n; ++id) gs[id % 30].People.push_back(bench::Person(id));
  bench::FillAll(gs);
  return gs;
}

// n friends in the groups; on the world the player, every other friend and
// n / 2 people who are not friends; n / 3 people of the parent world.
app::Snapshot Page(int n) {
  app::Snapshot s;
  s.Screen = app::ScreenWorldPage;
  s.Accounts = {"Alex"};
  s.Current = "Alex";
  s.Now = base::FromUnixMillis(1766743200000);
  s.Groups = Groups(n);
  std::vector<worldsync::Friend> friends;
  for (int64_t i = 1; i <= n; ++i) {
    worldsync::Friend f;
    f.ID = i;
    f.Name = "Friend " + std::to_string(i);
    f.State = i % 3 == 0 ? "online" : "";
    f.LastSeen = 1766743200000 - i * 3600000LL;
    friends.push_back(std::move(f));
  }
  s.Friends = std::move(friends);
  app::WorldPage& pg = s.Page;
  pg.ID = "w1";
  pg.World.ID = "w1";
  pg.World.Name = "Castle";
  pg.World.Mine = true;
  pg.World.Playable = true;
  pg.World.Info.ParentName = "Old Castle";
  std::vector<worldsync::Member>& people = pg.World.Info.People;
  people.push_back(bench::Person(0, "Alex"));
  people.back().Name = "Alex";
  for (int64_t i = 1; i <= n; i += 2) people.push_back(bench::Person(i, "Friend "));
  for (int64_t i = 0; i < n / 2; ++i) {
    people.push_back(bench::Person(1000000 + i, "Guest "));
    people.back().State = i % 5 == 0 ? "here" : "";
    people.back().LastSeen = 1766743200000 - i * 60000LL;
  }
  for (int64_t i = 0; i < n / 3; ++i) pg.Original.push_back(bench::Person(2000000 + i, "Old "));
  pg.InvitesOK = true;
  pg.Invites = {.People = {1000001, 1000002, 5}, .Groups = {100000, 100004}, .Out = {7}};
  return s;
}

struct Bench : bench::UiFrame {
  Bench(int n, bool readOnly) : UiFrame(1280, 800, std::chrono::milliseconds(16)) {
    snap = Page(n);
    u->screens[app::ScreenWorldPage] = [this, readOnly](const ui::d& dc) {
      ui::scroller& sc = u->scroll("people");
      sc.view = dc.rect(812, 116, 416, 636);
      double h = 0;
      u->scrollArea(dc, sc, [&] {
        h = readOnly ? u->worldPeople(dc, 800, 440, 116 - sc.off, snap)
                     : u->whoCanPlay(dc, 800, 440, 116 - sc.off, snap);
      });
      sc.max = std::max(0.0, h - 636);
    };
  }

  double Timed(bool paint) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = std::chrono::steady_clock::now();
      Frame({}, paint);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::Median(std::move(times));
  }
};

struct Figures {
  double painted, recorded;
};

Figures Run(int n, bool readOnly) {
  Bench b(n, readOnly);
  b.Frame();
  b.Frame();
  return {b.Timed(true), b.Timed(false)};
}

}  // namespace

int main() {
  bench::UiFrame bg;
  bg.Frame();
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bg.Frame();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double background = bench::Median(std::move(times));

  std::printf("1280x800, background only: %.2f ms\n", background * 1e3);
  std::printf("%-14s %7s %11s %11s %11s\n", "panel", "friends", "painted ms", "recorded ms",
              "/ background");
  for (bool readOnly : {false, true}) {
    const char* name = readOnly ? "world people" : "who can play";
    const Figures small = Run(300, readOnly), big = Run(3000, readOnly);
    std::printf("%-14s %7d %11.2f %11.3f %11.2f%s\n", name, 300, small.painted * 1e3,
                small.recorded * 1e3, small.painted / background,
                small.painted < 0.008 ? "  (target 8 ms: met)" : "  (target 8 ms: missed)");
    std::printf("%-14s %7d %11.2f %11.3f %11.2f  (recorded x%.1f for 10x the people)\n", name, 3000,
                big.painted * 1e3, big.recorded * 1e3, big.painted / background,
                big.recorded / small.recorded);
  }
  return 0;
}
