// Recorded drawing: a frame is a list of plain operations that tests can
// read and a renderer paints. The list is cleared and refilled every frame,
// keeping its storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace gfx {

// Non-premultiplied RGBA, with the palette role it came from (0: a fixed
// colour) so tests can find fills, strokes and texts by role. Equality is
// by the colour alone.
struct Colour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  uint8_t role = 0;
  bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle from (x0, y0) to (x1, y1) in the current coordinates.
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool operator==(const Box&) const = default;
};

// Moves everything up to the matching Pop by (x, y).
struct Offset {
  float x = 0, y = 0;
  bool operator==(const Offset&) const = default;
};

// Clips everything up to the matching Pop to a box, its corners rounded by
// radius (0: square).
struct Clip {
  Box box;
  float radius = 0;
  bool operator==(const Clip&) const = default;
};

// Ends the innermost Offset or Clip.
struct Pop {
  bool operator==(const Pop&) const = default;
};

// A box filled, its corners rounded by radius.
struct Fill {
  Box box;
  float radius = 0;
  Colour colour;
  bool operator==(const Fill&) const = default;
};

// The outline of a rounded box, the line centred on the edge.
struct Stroke {
  Box box;
  float radius = 0;
  float width = 0;
  Colour colour;
  bool operator==(const Stroke&) const = default;
};

struct Segment {
  enum Kind : uint8_t { Move, Line, Quad, Cubic } kind = Move;
  Point p[3];  // Move, Line: p[0]; Quad: control p[0], end p[1]; Cubic: p[0], p[1], end p[2]
  bool operator==(const Segment&) const = default;
};

// A stroked path with round caps and joins.
struct Path {
  std::vector<Segment> segments;
  float width = 0;
  Colour colour;
  bool operator==(const Path&) const = default;
};

// A box filled with a linear gradient from `from` (colour c0) to `to` (c1).
struct Gradient {
  Box box;
  Point from;
  Colour c0;
  Point to;
  Colour c1;
  bool operator==(const Gradient&) const = default;
};

// Pixels ready to paint: premultiplied, in the renderer's native order
// (one 32-bit 0xAARRGGBB word a pixel).
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

enum class Sampling : uint8_t { Smooth, Nearest };

// A bitmap with its top-left corner at `at`, scaled by `scale`.
struct Picture {
  std::shared_ptr<const Bitmap> bitmap;
  Point at;
  float scale = 1;
  Sampling sampling = Sampling::Smooth;
  bool operator==(const Picture&) const = default;
};

// One glyph of a face of the shaper, at its baseline origin.
struct Glyph {
  int face = 0;
  uint32_t id = 0;
  float x = 0, y = 0;
  bool operator==(const Glyph&) const = default;
};

// Shaped text inside its layout box.
struct Text {
  std::vector<Glyph> glyphs;
  std::string text;
  int weight = 0;
  float size = 0;  // pixels
  Box box;
  Colour colour;
  bool operator==(const Text&) const = default;
};

using Op = std::variant<Offset, Clip, Pop, Fill, Stroke, Path, Gradient, Picture, Text>;

class OpList {
 public:
  // Empties the list for the next frame; its storage is kept.
  void Reset() { ops_.clear(); }
  void Add(Op op) { ops_.push_back(std::move(op)); }
  const std::vector<Op>& ops() const { return ops_; }
  size_t size() const { return ops_.size(); }

 private:
  std::vector<Op> ops_;
};

}  // namespace gfx
