// One window frame without a window: the UI lays the snapshot out into an op
// list and the cairo canvas paints it; the frame clock moves by `step`.
#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "base/context.h"
#include "gfx/canvas.h"
#include "ui/ui.h"

namespace bench {

struct UiFrame {
  explicit UiFrame(int w = 1280, int h = 800, base::Duration step = std::chrono::seconds(1))
      : canvas(w, h, u->th), step(step) {}

  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  app::Snapshot snap;
  gfx::OpList ops;
  gfx::Canvas canvas;
  base::Duration step;
  base::Time now = base::FromUnixMillis(1766743200000);

  void Frame(std::vector<gfx::InputEvent> events = {}, bool paint = true) {
    ops.Reset();
    gfx::Frame gtx;
    gtx.width = canvas.width();
    gtx.height = canvas.height();
    gtx.now = now;
    gtx.ops = &ops;
    gtx.events = std::move(events);
    u->Layout(gtx, snap);
    if (paint) canvas.Paint(ops);
    now += step;
  }
};

}  // namespace bench
