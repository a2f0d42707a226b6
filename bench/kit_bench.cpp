// A frame shaped like the worlds screen (two live cards, eight world rows,
// fifteen people, sixty texts), recorded with the drawing kit and painted
// by the cairo canvas on one core, beside the background alone in the same
// run. The target: the frame under 8 ms at 1280 x 800 (median of 5).
//
//   build/release/bench/kit_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "gfx/canvas.h"
#include "timing.h"
#include "ui/sheet.h"
#include "ui/ui.h"

namespace {

double Frame(ui::UI& u, gfx::Canvas& canvas, gfx::OpList& ops, bool whole) {
  return bench::Median(5, [&] {
    ops.Reset();
    gfx::Frame gtx;
    gtx.width = canvas.width();
    gtx.height = canvas.height();
    gtx.ops = &ops;
    if (whole) {
      ui::WorldsLike(u, gtx);
    } else {
      ui::background(ui::d{gtx, *u.th});
    }
    canvas.Paint(ops);
  });
}

}  // namespace

int main() {
  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  gfx::OpList ops;
  std::printf("%-10s %12s %12s %8s\n", "size", "frame ms", "background", "ratio");
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    gfx::Canvas canvas(w, h, u->th);
    Frame(*u, canvas, ops, true);  // warm the glyph caches
    const double frame = Frame(*u, canvas, ops, true);
    const double bg = Frame(*u, canvas, ops, false);
    std::printf(
        "%4dx%-5d %12.2f %12.2f %8.2f%s\n", w, h, frame * 1e3, bg * 1e3, frame / bg,
        w == 1280 ? (frame < 0.008 ? "  (target 8 ms: met)" : "  (target 8 ms: missed)") : "");
  }
  return 0;
}
