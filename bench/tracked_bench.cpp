// A tracked press beside the reporter's Event alone on the same data: the
// tracking layer's own work (the field map, the controller mode, the call
// on to the hub) must stay within 1.2x of recording the event.
//
//   build/release/bench/tracked_bench
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "report/reporter.h"
#include "testing/temp_dir.h"
#include "timing.h"
#include "tracked.h"
#include "ui/actions.h"

namespace {

constexpr int kPresses = 5000;

std::unique_ptr<report::Reporter> Opened(const std::string& dir) {
  auto r = std::make_unique<report::Reporter>();
  r->Dir = dir;
  r->Version = "2026.12.17-118";
  if (base::Error err = r->Open(); !err.ok()) {
    std::fprintf(stderr, "tracked_bench: %s\n", err.text().c_str());
    std::exit(1);
  }
  return r;
}

}  // namespace

int main() {
  testkit::TempDir dir;
  // Each round starts from an empty pending file, as both sides append.
  auto fresh = [&](const std::string& name) {
    IGNORE_ERROR(base::RemoveAll(dir.Join(name + "/pending.jsonl")));
  };
  std::unique_ptr<report::Reporter> alone = Opened(dir.Join("alone"));
  std::unique_ptr<report::Reporter> behind = Opened(dir.Join("tracked"));
  ui::Ignore hub;
  skerrow::tracked t(hub, *behind);

  std::vector<double> ratios;
  double event_best = 1e30, press_best = 1e30;
  for (int round = 0; round < 5; round++) {
    fresh("alone");
    const double event = bench::Best(1, [&] {
      for (int i = 0; i < kPresses; i++) {
        alone->Event("press", {{"button", "new_world"},
                               {"controller", false},
                               {"mode", "survival"},
                               {"mod", false},
                               {"more", false}});
      }
    });
    fresh("tracked");
    const double press = bench::Best(1, [&] {
      for (int i = 0; i < kPresses; i++) t.StartNewWorld("Sky", "survival", "", false);
    });
    event_best = std::min(event_best, event);
    press_best = std::min(press_best, press);
    ratios.push_back(press / event);
  }
  const std::string pending = base::ReadFile(dir.Join("tracked/pending.jsonl")).value_or("");
  if (std::count(pending.begin(), pending.end(), '\n') != kPresses) {
    std::fprintf(stderr, "tracked_bench: the presses were not all recorded\n");
    return 1;
  }
  std::printf("%d presses: tracked %.2f us each, Event alone %.2f us each\n", kPresses,
              press_best / kPresses * 1e6, event_best / kPresses * 1e6);
  std::printf("ratio best %.3f, median of 5 rounds %.3f  (target: within 1.2x)\n",
              press_best / event_best, bench::Median(ratios));
  return 0;
}
