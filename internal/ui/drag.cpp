// Drag and drop of the groups tree: with the pointer over the friends
// area, or picked up and put down with the controller.
#include <chrono>
#include <cmath>

#include "ui/look.h"
#include "ui/tree.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr double kCarryDistance = 8;  // units of travel before a press carries
constexpr float kEdge = 44, kAutoScroll = 7;
constexpr auto kScrollStep = std::chrono::milliseconds(16);

gfx::Point Round(gfx::Point p) { return gfx::Point{std::round(p.x), std::round(p.y)}; }

bool Inside(const Rect& r, gfx::Point p) {
  return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1;
}

Rect Intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
}

}  // namespace

void UI::dragging() {
  const double s = gtx_ && gtx_->ppu > 0 ? gtx_->ppu : 1;
  for (const gfx::PointerEvent& e : pointerEvents(carry.tag)) {
    switch (e.kind) {
      case gfx::PointerKind::Press: {
        if (padCarry()) break;
        putDown();
        if (e.source != gfx::PointerSource::Touch && e.buttons != gfx::ButtonPrimary) break;
        const gfx::Point p = Round(e.at);
        for (const place& pl : carry.rows) {
          if (Inside(Intersect(pl.r, carry.view), p) && hasElsewhere(pl.it, snap.Groups)) {
            carry.down = pl.it;
          }
        }
        carry.from = e.at;
        break;
      }
      case gfx::PointerKind::Move: {
        if (!carry.down) break;
        carry.at = e.at;
        if (carry.it) break;
        const double lim = std::round(kCarryDistance * s);
        const double dx = e.at.x - carry.from.x, dy = e.at.y - carry.from.y;
        if (dx * dx + dy * dy > lim * lim) {
          grab(carry.tag);
          carry.it = carry.down;
          PadMode = false;
          shown = false;
        }
        break;
      }
      case gfx::PointerKind::Release:
        if (carry.it && !carry.byPad) {
          carry.at = e.at;
          if (Inside(carry.view, Round(e.at))) drop(over());
        }
        if (!padCarry()) putDown();
        // A grab taken by this frame's own events ends with them.
        if (grab_ == carry.tag) grab_ = 0;
        break;
      case gfx::PointerKind::Cancel:
        if (!padCarry()) putDown();
        if (grab_ == carry.tag) grab_ = 0;
        break;
    }
  }
}

int64_t UI::over() const {
  if (!carry.it) return 0;
  const gfx::Point p = Round(carry.at);
  int best = -1;
  int64_t id = 0;
  for (const place& b : carry.boxes) {
    if (b.group == 0 || b.depth <= best) continue;
    if (!fits(*carry.it, b.group, snap.Groups) || !Inside(b.r, p)) continue;
    best = b.depth;
    id = b.group;
  }
  return id;
}

void UI::drop(int64_t to) {
  if (!carry.it) return;
  const item it = *carry.it;
  const bool pad = carry.byPad;
  putDown();
  if (pad) focus = it.id();
  carry.went = it;
  carry.to = to;
  if (to != homeOf(it, snap.Groups) && Do) Do->Move(it.person, it.sub, to);
}

void UI::chip(const d& dc, const item& it, double x, double y) {
  const double t = it.sub != 0 ? x + 20 : x + 64;
  const double tw = std::min(dc.width(it.name, 800, 20), 240.0);
  const Rect r = dc.rect(x, y, (t - x) + tw + 22, 58);
  dc.fill(r, colour(boxFill), 16);
  dc.stroke(r, colour(outline), 16, 1.5);
  if (it.sub == 0) face(dc, it.name, it.uuid, x + 10, y + 8, 42);
  dc.textMid(it.name, 800, colour(ink), gfx::Align::Start, t, y + 29, tw + 4, 20);
}

void UI::carried(const d& dc, scroller& sc) {
  if (!carry.it) return;
  const double s = dc.s() > 0 ? dc.s() : 1;
  if (carry.byPad) {
    chip(dc, *carry.it, carry.at.x / s, carry.at.y / s);
    return;
  }
  chip(dc, *carry.it, carry.at.x / s - 26, carry.at.y / s - 29);
  // Resting near an edge keeps scrolling, 7 units a frame 16 ms apart,
  // until the area's end.
  const double y = carry.at.y / s;
  const float before = sc.off;
  if (y < sc.view.y0 / s + kEdge) {
    sc.off -= kAutoScroll;
  } else if (y > sc.view.y1 / s - kEdge) {
    sc.off += kAutoScroll;
  }
  sc.clamp();
  if (sc.off != before && gtx_) {
    gtx_->RedrawAt(gtx_->now + std::chrono::duration_cast<base::Duration>(kScrollStep));
  }
}

std::pair<std::optional<item>, bool> UI::movable() const {
  if (screen != app::ScreenWorlds || carry.it) return {std::nullopt, false};
  for (const place& pl : carry.rows) {
    if (pl.it.id() == focus) return {pl.it, hasElsewhere(pl.it, snap.Groups)};
  }
  return {std::nullopt, false};
}

void UI::pickUp() {
  auto [it, ok] = movable();
  if (!ok) return;
  carry.it = *it;
  carry.byPad = true;
  int64_t start = homeOf(*it, snap.Groups);
  if (start == 0) {
    for (const worldsync::Group& g : snap.Groups) {
      if (fits(*it, g.ID, snap.Groups)) {
        start = g.ID;
        break;
      }
    }
  }
  focus = reveal = "drop:" + std::to_string(start);
  shown = true;
}

bool UI::row(const d& dc, const std::string& id, const Rect& r, Action action,
             const std::string& scroll, float top) {
  const double s = dc.s() > 0 ? dc.s() : 1;
  auto [hov, foc] =
      hitIn(dc, id, r, std::move(action), scroll, top, static_cast<float>(r.height() / s));
  if (hov) dc.fill(r, colour(tint), 14);
  if (foc) ring(dc, r, 14);
  return hov;
}

}  // namespace ui
