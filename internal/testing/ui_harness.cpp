#include "testing/ui_harness.h"

#include <algorithm>
#include <cmath>

#include "gfx/canvas.h"

namespace testkit {

namespace {

gfx::Box Moved(const gfx::Box& b, gfx::Point at) {
  return gfx::Box{b.x0 + at.x, b.y0 + at.y, b.x1 + at.x, b.y1 + at.y};
}

gfx::Box Units(const gfx::Box& b, double s) {
  const float k = static_cast<float>(1 / s);
  return gfx::Box{b.x0 * k, b.y0 * k, b.x1 * k, b.y1 * k};
}

bool Within(const gfx::Box& inner, const gfx::Box& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

}  // namespace

ui::Image FakeHead(const std::string& uuid) {
  auto img = std::make_shared<codec::Image>();
  img->width = img->height = 8;
  img->pixels.resize(64);
  const auto h = static_cast<uint8_t>(std::hash<std::string>{}(uuid));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      img->at(x, y) = y < 2 ? codec::Rgba{90, 56, 30, 255}
                            : codec::Rgba{static_cast<uint8_t>(200 + (h & 31)), 170, 140, 255};
    }
  }
  return img;
}

UiHarness::UiHarness(int w, int h)
    : width_(w), height_(h), queue_(std::make_shared<ui::PadQueue>(ui::kPadCapacity)) {}

std::unique_ptr<UiHarness> UiHarness::New(int width, int height) {
  std::unique_ptr<UiHarness> h(new UiHarness(width, height));
  h->ui_ = ui::New(&h->actions_);
  ui::UI& u = *h->ui_;
  UiHarness* self = h.get();
  u.Pad = h->queue_;
  u.Clip = &h->clip_;
  u.PadOK = [self] { return self->padOK; };
  u.PadLog = [self](const char* line) { self->padLog.push_back(line); };
  u.Face = [self](const std::string& uuid) -> ui::Image {
    static std::map<std::string, ui::Image> made;  // one image value per player
    if (std::find(self->heads.begin(), self->heads.end(), uuid) == self->heads.end()) return {};
    auto& img = made[uuid];
    if (!img) img = FakeHead(uuid);
    return img;
  };
  h->scale_ = std::min(width / 1280.0, height / 800.0);
  const int cw = static_cast<int>(1280 * h->scale_), ch = static_cast<int>(800 * h->scale_);
  h->offset_ =
      gfx::Point{static_cast<float>((width - cw) / 2), static_cast<float>((height - ch) / 2)};
  return h;
}

gfx::Point UiHarness::ToWindow(double x, double y) const {
  return gfx::Point{static_cast<float>(x * scale_ + offset_.x),
                    static_cast<float>(y * scale_ + offset_.y)};
}

void UiHarness::frame() {
  ops_.Reset();
  gfx::Frame gtx;
  gtx.width = width_;
  gtx.height = height_;
  gtx.now = clock_.Now();
  gtx.ops = &ops_;
  gtx.events = std::exchange(pending_, {});
  ui_->Layout(gtx, snap);
  result_ = gtx.result;
  result_redraw_ = gtx.redraw;
  if (gtx.redraw) ++redraws_;

  // Absolute boxes: follow the offsets (clips push a level too).
  drawn_.clear();
  pictures_.clear();
  std::vector<gfx::Point> stack{gfx::Point{}};
  for (const gfx::Op& op : ops_.ops()) {
    const gfx::Point at = stack.back();
    const gfx::Point canvas{at.x - offset_.x, at.y - offset_.y};
    if (const auto* o = std::get_if<gfx::Offset>(&op)) {
      stack.push_back(gfx::Point{at.x + o->x, at.y + o->y});
    } else if (std::holds_alternative<gfx::Clip>(op)) {
      stack.push_back(at);
    } else if (std::holds_alternative<gfx::Pop>(op)) {
      if (stack.size() > 1) stack.pop_back();
    } else if (const auto* f = std::get_if<gfx::Fill>(&op)) {
      drawn_.push_back(Drawn{Drawn::Fill, Units(Moved(f->box, canvas), scale_), f->colour.role,
                             f->colour, static_cast<float>(f->radius / scale_), 0, ""});
    } else if (const auto* s = std::get_if<gfx::Stroke>(&op)) {
      drawn_.push_back(Drawn{Drawn::Stroke, Units(Moved(s->box, canvas), scale_), s->colour.role,
                             s->colour, static_cast<float>(s->radius / scale_),
                             static_cast<float>(s->width / scale_), ""});
    } else if (const auto* p = std::get_if<gfx::Path>(&op)) {
      gfx::Box b{1e30f, 1e30f, -1e30f, -1e30f};
      for (const gfx::Segment& sg : p->segments) {
        const int n = sg.kind == gfx::Segment::Cubic ? 3 : sg.kind == gfx::Segment::Quad ? 2 : 1;
        for (int i = 0; i < n; ++i) {
          b = gfx::Box{std::min(b.x0, sg.p[i].x), std::min(b.y0, sg.p[i].y),
                       std::max(b.x1, sg.p[i].x), std::max(b.y1, sg.p[i].y)};
        }
      }
      if (!p->segments.empty()) {
        drawn_.push_back(Drawn{Drawn::Path, Units(Moved(b, canvas), scale_), p->colour.role,
                               p->colour, 0, static_cast<float>(p->width / scale_), ""});
      }
    } else if (const auto* t = std::get_if<gfx::Text>(&op)) {
      drawn_.push_back(Drawn{Drawn::Text, Units(Moved(t->box, canvas), scale_), t->colour.role,
                             t->colour, 0, static_cast<float>(t->size / scale_), t->text});
    } else if (const auto* p = std::get_if<gfx::Picture>(&op)) {
      const gfx::Bitmap* b = p->bitmap.get();
      const float w = b ? static_cast<float>(b->width) * p->scale : 0;
      const float h = b ? static_cast<float>(b->height) * p->scale : 0;
      pictures_.push_back(Pictured{
          Units(Moved(gfx::Box{p->at.x, p->at.y, p->at.x + w, p->at.y + h}, canvas), scale_),
          p->scale, p->sampling, p->bitmap});
    }
  }
}

void UiHarness::Step() {
  if (batch_ == 0) frame();
}

void UiHarness::event(gfx::InputEvent e) {
  pending_.push_back(std::move(e));
  Step();
}

std::vector<std::string> UiHarness::ids() {
  std::vector<std::string> out;
  for (const ui::area& a : ui_->areas) out.push_back(a.id);
  return out;
}

std::optional<gfx::Point> UiHarness::centre(const std::string& id) {
  for (auto it = ui_->areas.rbegin(); it != ui_->areas.rend(); ++it) {
    if (it->id != id) continue;
    return gfx::Point{static_cast<float>((it->r.x0 + it->r.x1) / 2.0 / scale_),
                      static_cast<float>((it->r.y0 + it->r.y1) / 2.0 / scale_)};
  }
  return std::nullopt;
}

::testing::AssertionResult UiHarness::click(const std::string& id) {
  const auto c = centre(id);
  if (!c) {
    std::string all;
    for (const std::string& i : ids()) all += " \"" + i + "\"";
    return ::testing::AssertionFailure() << "no click area \"" << id << "\"; there are:" << all;
  }
  Batch b(*this);
  press(c->x, c->y);
  release(c->x, c->y);
  return ::testing::AssertionSuccess();
}

void UiHarness::move(double x, double y) {
  event(gfx::PointerEvent{gfx::PointerKind::Move, ToWindow(x, y),
                          static_cast<uint8_t>(buttons_ ? gfx::ButtonPrimary : 0)});
}

void UiHarness::press(double x, double y, int clicks) {
  buttons_ = true;
  gfx::PointerEvent e{gfx::PointerKind::Press, ToWindow(x, y), gfx::ButtonPrimary};
  e.clicks = clicks;
  event(e);
}

void UiHarness::release(double x, double y) {
  buttons_ = false;
  event(gfx::PointerEvent{gfx::PointerKind::Release, ToWindow(x, y), gfx::ButtonPrimary});
}

void UiHarness::wheel(double x, double y, double dy) {
  event(gfx::WheelEvent{ToWindow(x, y), 0, static_cast<float>(dy)});
}

void UiHarness::drag(double x0, double y0, double x1, double y1) {
  Batch b(*this);
  press(x0, y0);
  for (int i = 1; i <= 4; ++i) move(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
  release(x1, y1);
}

void UiHarness::key(gfx::Key k, uint8_t mods, char ch) {
  Batch b(*this);
  event(gfx::KeyEvent{k, ch, mods, true, false});
  event(gfx::KeyEvent{k, ch, mods, false, false});
}

void UiHarness::type(const std::string& text) { event(gfx::TextEvent{text}); }

void UiHarness::paste(const std::string& text) {
  clip_.text = text;
  ctrl('v');
}

void UiHarness::pad(int press) {
  queue_->TryPut(static_cast<ui::Pad>(press));
  Step();
}

::testing::AssertionResult UiHarness::text(const std::string& content, Drawn* out) {
  int n = 0;
  for (const Drawn& d : drawn_) {
    if (d.kind != Drawn::Text || d.text != content) continue;
    if (out) *out = d;
    ++n;
  }
  if (n == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << content << "\" drawn " << n << " times";
}

std::vector<std::string> UiHarness::textsIn(gfx::Box units) {
  std::vector<std::string> out;
  for (const Drawn& d : drawn_) {
    if (d.kind == Drawn::Text && Within(d.box, units)) out.push_back(d.text);
  }
  return out;
}

std::vector<Drawn> UiHarness::ofKind(Drawn::Kind kind, int role) const {
  std::vector<Drawn> out;
  for (const Drawn& d : drawn_) {
    if (d.kind == kind && (role < 0 || d.role == role)) out.push_back(d);
  }
  return out;
}

std::vector<Drawn> UiHarness::fills(int role) const { return ofKind(Drawn::Fill, role); }

std::vector<Drawn> UiHarness::strokes(int role) const { return ofKind(Drawn::Stroke, role); }

std::vector<Drawn> UiHarness::paths(int role) const { return ofKind(Drawn::Path, role); }

std::vector<Drawn> UiHarness::fillsIn(gfx::Box units, int role) const {
  std::vector<Drawn> out;
  for (const Drawn& d : fills(role)) {
    if (Within(d.box, units)) out.push_back(d);
  }
  return out;
}

std::vector<Drawn> UiHarness::strokesIn(gfx::Box units, int role) const {
  std::vector<Drawn> out;
  for (const Drawn& d : strokes(role)) {
    if (Within(d.box, units)) out.push_back(d);
  }
  return out;
}

codec::Image UiHarness::png() {
  gfx::Canvas canvas(width_, height_, ui_->th);
  canvas.Paint(ops_);
  return canvas.Image();
}

}  // namespace testkit
