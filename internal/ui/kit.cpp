#include "ui/kit.h"

#include <algorithm>
#include <cmath>

#include "ui/look.h"

namespace ui {

namespace {

constexpr double kWide = 4000;  // units: wide enough for any one line
constexpr int kLineLimitNone = 0;

gfx::Box ToBox(const Rect& r) {
  return gfx::Box{static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                  static_cast<float>(r.y1)};
}

}  // namespace

int d::px(double v) const { return static_cast<int>(std::round(v * s())); }

Rect d::rect(double x, double y, double w, double h) const {
  return Rect{px(x), px(y), px(x + w), px(y + h)};
}

void d::fill(const Rect& r, gfx::Colour c, double radius) const {
  add(gfx::Fill{ToBox(r), static_cast<float>(px(radius)), c});
}

void d::stroke(const Rect& r, gfx::Colour c, double radius, double width) const {
  add(gfx::Stroke{ToBox(r), static_cast<float>(px(radius)), static_cast<float>(px(width)), c});
}

gfx::Label d::label(std::string_view text, int weight, gfx::Colour c, gfx::Align align, int limit,
                    double size, double width) const {
  return th.Lay(text, weight, c, align, limit, static_cast<float>(size * s()), px(width));
}

void d::place(const gfx::Label& l, int x, int y) const {
  add(gfx::Offset{static_cast<float>(x), static_cast<float>(y)});
  add(l.text);
  add(gfx::Pop{});
}

double d::text(std::string_view text, int weight, gfx::Colour c, gfx::Align align, int limit,
               double x, double y, double width, double size) const {
  gfx::Label l = label(text, weight, c, align, limit, size, width);
  place(l, px(x), px(y));
  return l.height / s();
}

double d::textMid(std::string_view text, int weight, gfx::Colour c, gfx::Align align, double x,
                  double y, double width, double size) const {
  gfx::Label l = label(text, weight, c, align, 1, size, width);
  // Halving rounds down, also for odd heights.
  place(l, px(x), px(y) - l.height / 2);
  return l.width / s();
}

double d::text1(std::string_view text, int weight, gfx::Colour c, double x, double y, double width,
                double size) const {
  gfx::Label l = label(text, weight, c, gfx::Align::Start, 1, size, width);
  place(l, px(x), px(y));
  return std::min(width, this->width(text, weight, size));
}

double d::width(std::string_view text, int weight, double size) const {
  return label(text, weight, gfx::Colour{}, gfx::Align::Start, kLineLimitNone, size, kWide).width /
         s();
}

void d::plusIcon(gfx::Colour c, double x, double y, double size) const {
  const double t = 0.14 * size;
  fill(rect(x + 0.5 * size - 0.5 * t, y + 0.2 * size, t, 0.6 * size), c, t / 2);
  fill(rect(x + 0.2 * size, y + 0.5 * size - 0.5 * t, 0.6 * size, t), c, t / 2);
}

void d::check(int state, double x, double y, double size) const {
  const Rect box = rect(x, y, size, size);
  if (state == 0) {
    stroke(box, colour(softInk), 8, 2);
    return;
  }
  fill(box, colour(green), 8);
  auto at = [&](double fx, double fy) {
    return gfx::Point{static_cast<float>(std::round((x + fx * size) * s())),
                      static_cast<float>(std::round((y + fy * size) * s()))};
  };
  gfx::Path p;
  p.width = static_cast<float>(px(0.14 * size));
  p.colour = colour(greenInk);
  if (state == 2) {
    p.segments = {{gfx::Segment::Move, {at(0.25, 0.5)}}, {gfx::Segment::Line, {at(0.75, 0.5)}}};
  } else {
    p.segments = {{gfx::Segment::Move, {at(0.24, 0.52)}},
                  {gfx::Segment::Line, {at(0.43, 0.71)}},
                  {gfx::Segment::Line, {at(0.77, 0.31)}}};
  }
  add(std::move(p));
}

void d::branch(bool first, gfx::Colour c, double x, double y, double endX, double rowY) const {
  auto at = [&](double px_, double py_) {
    return gfx::Point{static_cast<float>(px_ * s()), static_cast<float>(py_ * s())};
  };
  gfx::Path p;
  p.width = static_cast<float>(4 * s());
  p.colour = c;
  if (first) {
    p.segments.push_back({gfx::Segment::Move, {at(x, y)}});
    p.segments.push_back(
        {gfx::Segment::Cubic, {at(x + 8, y + 2), at(x + 14, y + 8), at(x + 14, y + 28)}});
  } else {
    p.segments.push_back({gfx::Segment::Move, {at(x + 14, rowY - 91)}});
  }
  p.segments.push_back({gfx::Segment::Line, {at(x + 14, rowY - 12)}});
  p.segments.push_back({gfx::Segment::Quad, {at(x + 14, rowY), at(x + 26, rowY)}});
  p.segments.push_back({gfx::Segment::Line, {at(endX, rowY)}});
  add(std::move(p));
}

void d::more(double x, double y, double size) const {
  auto at = [&](double fx, double fy) {
    return gfx::Point{static_cast<float>((x + fx * size) * s()),
                      static_cast<float>((y + fy * size) * s())};
  };
  gfx::Path p;
  p.width = static_cast<float>(0.13 * size * s());
  p.colour = colour(softInk);
  p.segments = {{gfx::Segment::Move, {at(0.35, -0.3)}},
                {gfx::Segment::Line, {at(0.65, 0)}},
                {gfx::Segment::Line, {at(0.35, 0.3)}}};
  add(std::move(p));
}

void d::grip(double x, double y) const {
  for (int i = 0; i < 6; ++i)
    fill(rect(x + 8 * (i % 2), y + 8 * (i / 2), 4, 4), colour(softInk), 2);
}

void d::backIcon(gfx::Colour c, double x, double y, double size) const {
  auto at = [&](double fx, double fy) {
    return gfx::Point{static_cast<float>((x + fx * size) * s()),
                      static_cast<float>((y + fy * size) * s())};
  };
  gfx::Path p;
  p.width = static_cast<float>(0.12 * size * s());
  p.colour = c;
  p.segments = {{gfx::Segment::Move, {at(0.62, 0.2)}},
                {gfx::Segment::Line, {at(0.32, 0.5)}},
                {gfx::Segment::Line, {at(0.62, 0.8)}}};
  add(std::move(p));
}

void d::image(const ImageOp& op, const Rect& r, double radius) const {
  add(gfx::Clip{ToBox(r), static_cast<float>(px(radius))});
  const gfx::Bitmap* b = op.bitmap.get();
  if (b && b->width > 0 && b->height > 0) {
    const double k = std::max(static_cast<double>(r.width()) / b->width,
                              static_cast<double>(r.height()) / b->height);
    add(gfx::Picture{op.bitmap,
                     {static_cast<float>(r.x0), static_cast<float>(r.y0)},
                     static_cast<float>(k),
                     gfx::Sampling::Nearest});
  }
  add(gfx::Pop{});
}

double d::facesWidth(int n, double size) const {
  double w = (size + 4) * std::min(n, 3) - 4;
  if (n >= 4) w += 8 + width("+" + std::to_string(n - 3), 800, 15);
  return w;
}

void background(const d& dc) {
  const float w = static_cast<float>(dc.gtx.width), h = static_cast<float>(dc.gtx.height);
  const float split = static_cast<float>(dc.gtx.height / 2);
  dc.add(gfx::Gradient{{0, 0, w, split}, {0, 0}, colour(skyTop), {0, split}, colour(skyMiddle)});
  dc.add(gfx::Gradient{{0, split, w, h}, {0, split}, colour(skyMiddle), {0, h}, colour(skyBottom)});
}

}  // namespace ui
