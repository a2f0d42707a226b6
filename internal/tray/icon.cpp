#include "tray/icon.h"

#include <array>
#include <cmath>
#include <cstring>

namespace tray {

namespace {

constexpr int kIconSize = 36;

struct Point {
  double x, y;
};

bool Inside(const Point* poly, int n, Point p) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x) {
      in = !in;
    }
  }
  return in;
}

codec::Image DrawGlyph() {
  // A hexagon split into three faces at its centre, with a thin gap along
  // the inner edges so the faces read apart at this size.
  constexpr Point top{18, 3}, upper_right{31, 10.5}, lower_right{31, 25.5}, bottom{18, 33},
      lower_left{5, 25.5}, upper_left{5, 10.5}, centre{18, 18};
  struct Face {
    std::array<Point, 4> corners;
    uint8_t alpha;
  };
  const std::array<Face, 3> faces = {{
      {{top, upper_right, centre, upper_left}, 255},
      {{upper_left, centre, bottom, lower_left}, 190},
      {{centre, upper_right, lower_right, bottom}, 120},
  }};
  constexpr double kGap = 0.6;  // half the width of the gap between faces
  auto near_inner_edge = [&](Point p) {
    // The three inner edges run from the centre to upper_left, upper_right
    // and bottom.
    for (Point end : {upper_left, upper_right, bottom}) {
      double dx = end.x - centre.x, dy = end.y - centre.y;
      double len = std::hypot(dx, dy);
      double t = ((p.x - centre.x) * dx + (p.y - centre.y) * dy) / (len * len);
      if (t < 0 || t > 1) continue;
      double dist = std::abs((p.x - centre.x) * dy - (p.y - centre.y) * dx) / len;
      if (dist < kGap) return true;
    }
    return false;
  };

  codec::Image img{kIconSize, kIconSize, std::vector<codec::Rgba>(kIconSize * kIconSize)};
  constexpr int kSub = 4;  // 4 by 4 samples per pixel for soft edges
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      int sum = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          Point p{x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub};
          if (near_inner_edge(p)) continue;
          for (const Face& f : faces) {
            if (Inside(f.corners.data(), 4, p)) {
              sum += f.alpha;
              break;
            }
          }
        }
      }
      img.at(x, y) = codec::Rgba{0, 0, 0, static_cast<uint8_t>(sum / (kSub * kSub))};
    }
  }
  return img;
}

}  // namespace

const std::string& Icon() {
  static const std::string icon = [] {
    auto png = codec::EncodePng(DrawGlyph());
    return png ? *png : std::string();
  }();
  return icon;
}

std::string withDot(std::string_view png, codec::Rgba colour) {
  auto decoded = codec::DecodePng(png);
  if (!decoded) return std::string(png);
  codec::Image img = std::move(*decoded);  // already a plain RGBA copy
  const int e = img.width;
  const double cx = 0.86 * e - 0.5, cy = 0.14 * e + 0.5;
  const double dot = 0.14 * e, ring = 0.19 * e;
  for (int i = 0; i < e && i < img.height; ++i) {
    for (int j = 0; j < e; ++j) {
      double d = std::hypot(j + 0.5 - cx, i + 0.5 - cy);
      if (d <= dot) {
        img.at(j, i) = colour;
      } else if (d <= ring) {
        img.at(j, i) = codec::Rgba{0, 0, 0, 0};
      }
    }
  }
  auto out = codec::EncodePng(img);
  return out ? *out : std::string(png);
}

}  // namespace tray
