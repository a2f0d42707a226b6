// icon_tool OUT.icns [PNG_DIR]: draws the application icon at every size of
// an Apple icon file and writes the file; with PNG_DIR also each size as
// icon-<pixels>.png, to look at. Runs at build time; the program embeds OUT.
//
// The icon is the window's own look: a rounded square of the sky gradient,
// two green hills and a white V over them.
#include <cstdio>
#include <string>
#include <vector>

#include "assets/icns.h"
#include "base/file.h"
#include "gfx/canvas.h"
#include "gfx/oplist.h"
#include "ui/look.h"

namespace {

gfx::OpList Draw(float s) {
  const gfx::Colour top = ui::colour(ui::skyTop), middle = ui::colour(ui::skyMiddle),
                    bottom = ui::colour(ui::skyBottom);
  gfx::OpList ops;
  // The body keeps a tenth of the size free on each side, as icons beside
  // it on the desktop do.
  const gfx::Box body{0.1f * s, 0.1f * s, 0.9f * s, 0.9f * s};
  ops.Add(gfx::Clip{body, 0.18f * s});
  const float mid = 0.5f * s;
  ops.Add(gfx::Gradient{{body.x0, body.y0, body.x1, mid}, {mid, body.y0}, top, {mid, mid}, middle});
  ops.Add(
      gfx::Gradient{{body.x0, mid, body.x1, body.y1}, {mid, mid}, middle, {mid, body.y1}, bottom});
  auto circle = [&](float cx, float cy, float r, gfx::Colour c) {
    ops.Add(gfx::Fill{{(cx - r) * s, (cy - r) * s, (cx + r) * s, (cy + r) * s}, r * s, c});
  };
  circle(0.26f, 1.06f, 0.46f, ui::colour(ui::greenHover));  // the far hill, lit
  circle(0.82f, 1.14f, 0.46f, ui::colour(ui::green));
  auto v = [&](float dx, float dy, gfx::Colour c) {
    auto at = [&](gfx::Segment::Kind kind, float x, float y) {
      gfx::Segment seg;
      seg.kind = kind;
      seg.p[0] = {(x + dx) * s, (y + dy) * s};
      return seg;
    };
    gfx::Path p;
    p.segments = {at(gfx::Segment::Move, 0.31f, 0.28f), at(gfx::Segment::Line, 0.5f, 0.6f),
                  at(gfx::Segment::Line, 0.69f, 0.28f)};
    p.width = 0.105f * s;
    p.colour = c;
    ops.Add(std::move(p));
  };
  gfx::Colour shade = ui::colour(ui::darkInk);
  shade.a = 70;
  v(0.012f, 0.018f, shade);
  v(0, 0, ui::colour(ui::ink));
  ops.Add(gfx::Pop{});
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: icon_tool OUT.icns [PNG_DIR]\n");
    return 2;
  }
  std::vector<assets::IconEntry> entries;
  for (const assets::IconSize& size : assets::kIconSizes) {
    gfx::Canvas canvas(size.pixels, size.pixels, nullptr);
    canvas.Paint(Draw(static_cast<float>(size.pixels)));
    auto png = canvas.Png();
    if (!png) {
      std::fprintf(stderr, "icon_tool: %d pixels: %s\n", size.pixels, png.error().text().c_str());
      return 1;
    }
    if (argc == 3) {
      const std::string path =
          base::JoinPath(argv[2], "icon-" + std::to_string(size.pixels) + ".png");
      if (base::Error err = base::WriteFileAtomic(path, *png); !err.ok()) {
        std::fprintf(stderr, "icon_tool: %s\n", err.text().c_str());
        return 1;
      }
    }
    entries.push_back({size.type, std::move(*png)});
  }
  if (base::Error err = base::WriteFileAtomic(argv[1], assets::PackICNS(entries)); !err.ok()) {
    std::fprintf(stderr, "icon_tool: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
