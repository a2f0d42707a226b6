// The drawing kit every screen draws with. All arguments are canvas units
// unless named pixels; the frame's scale s turns units into pixels.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gfx/frame.h"
#include "gfx/shaper.h"

namespace ui {

// A pixel rectangle relative to the canvas origin.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool operator==(const Rect&) const = default;
};

// An image ready to paint; without a bitmap (a single colour) it paints
// nothing.
struct ImageOp {
  std::shared_ptr<const gfx::Bitmap> bitmap;
};

// The drawing context of one frame: the layout context (its pixels per unit
// is the canvas scale s) and the theme's shaper.
struct d {
  gfx::Frame& gtx;
  const gfx::Shaper& th;

  double s() const { return gtx.ppu; }
  void add(gfx::Op op) const { gtx.ops->Add(std::move(op)); }

  // v * s rounded to the nearest pixel, halves away from zero.
  int px(double v) const;
  Rect rect(double x, double y, double w, double h) const;
  void fill(const Rect& r, gfx::Colour c, double radius) const;
  void stroke(const Rect& r, gfx::Colour c, double radius, double width) const;

  // Lays text out without placing it; the box is px(width) wide at most,
  // exactly that wide unless start-aligned.
  gfx::Label label(std::string_view text, int weight, gfx::Colour c, gfx::Align align, int limit,
                   double size, double width) const;
  // A label with its top-left corner at (px(x), px(y)); its height in units.
  double text(std::string_view text, int weight, gfx::Colour c, gfx::Align align, int limit,
              double x, double y, double width, double size) const;
  // One line whose vertical middle is y; its width in units.
  double textMid(std::string_view text, int weight, gfx::Colour c, gfx::Align align, double x,
                 double y, double width, double size) const;
  // One start-aligned line; the smaller of width and its natural width.
  double text1(std::string_view text, int weight, gfx::Colour c, double x, double y, double width,
               double size) const;
  // Natural width of one line, in units.
  double width(std::string_view text, int weight, double size) const;

  void plusIcon(gfx::Colour c, double x, double y, double size) const;
  // state 0 empty, 1 ticked, 2 partly ticked.
  void check(int state, double x, double y, double size) const;
  void branch(bool first, gfx::Colour c, double x, double y, double endX, double rowY) const;
  void more(double x, double y, double size) const;
  // The drag handle: six 4-unit dots in two columns and three rows.
  void grip(double x, double y) const;
  void backIcon(gfx::Colour c, double x, double y, double size) const;
  // The image covering the rectangle, clipped to it with rounded corners.
  void image(const ImageOp& op, const Rect& r, double radius) const;
  double facesWidth(int n, double size) const;

  // Places a recording at a pixel position.
  void place(const gfx::Label& l, int x, int y) const;
};

// The window's background over the whole window, in window pixels: two
// vertical gradients split at half the height.
void background(const d& dc);

}  // namespace ui
