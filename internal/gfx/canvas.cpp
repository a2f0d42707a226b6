#include "gfx/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gfx {

namespace {

void SetColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void RoundedBox(cairo_t* cr, const Box& b, float radius) {
  const double w = b.width(), h = b.height();
  const double r = std::clamp<double>(radius, 0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, b.x0, b.y0, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.x1 - r, b.y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, b.x1 - r, b.y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, b.x0 + r, b.y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, b.x0 + r, b.y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void AddStop(cairo_pattern_t* p, double at, Colour c) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace

std::shared_ptr<const Bitmap> ToBitmap(const codec::Image& image) {
  auto b = std::make_shared<Bitmap>();
  b->width = image.width;
  b->height = image.height;
  b->pixels.resize(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const codec::Rgba p = image.pixels[i];
    auto pre = [&](uint8_t v) { return static_cast<uint32_t>((v * p.a + 127) / 255); };
    b->pixels[i] = static_cast<uint32_t>(p.a) << 24 | pre(p.r) << 16 | pre(p.g) << 8 | pre(p.b);
  }
  return b;
}

Canvas::Canvas(int width, int height, const Shaper* shaper)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), shaper_(shaper) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  cr_ = cairo_create(surface_);
}

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  for (auto& [i, f] : fonts_) cairo_font_face_destroy(f);
}

cairo_font_face_t* Canvas::FontFace(int face) {
  auto it = fonts_.find(face);
  if (it != fonts_.end()) return it->second;
  cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(shaper_->face(face), 0);
  fonts_[face] = f;
  return f;
}

void Canvas::Paint(const OpList& ops) {
  cairo_t* cr = cr_;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_save(cr);
  int depth = 0;
  for (const Op& op : ops.ops()) {
    if (auto* o = std::get_if<Offset>(&op)) {
      cairo_save(cr);
      ++depth;
      cairo_translate(cr, o->x, o->y);
    } else if (auto* c = std::get_if<Clip>(&op)) {
      cairo_save(cr);
      ++depth;
      RoundedBox(cr, c->box, c->radius);
      cairo_clip(cr);
    } else if (std::holds_alternative<Pop>(op)) {
      if (depth > 0) {
        cairo_restore(cr);
        --depth;
      }
    } else if (auto* f = std::get_if<Fill>(&op)) {
      RoundedBox(cr, f->box, f->radius);
      SetColour(cr, f->colour);
      cairo_fill(cr);
    } else if (auto* s = std::get_if<Stroke>(&op)) {
      RoundedBox(cr, s->box, s->radius);
      SetColour(cr, s->colour);
      cairo_set_line_width(cr, s->width);
      cairo_stroke(cr);
    } else if (auto* p = std::get_if<Path>(&op)) {
      cairo_new_path(cr);
      Point at;
      for (const Segment& seg : p->segments) {
        switch (seg.kind) {
          case Segment::Move:
            cairo_move_to(cr, seg.p[0].x, seg.p[0].y);
            at = seg.p[0];
            break;
          case Segment::Line:
            cairo_line_to(cr, seg.p[0].x, seg.p[0].y);
            at = seg.p[0];
            break;
          case Segment::Quad: {
            // A quadratic curve as the cubic with the same shape.
            const Point c = seg.p[0], e = seg.p[1];
            cairo_curve_to(cr, at.x + 2.0 / 3 * (c.x - at.x), at.y + 2.0 / 3 * (c.y - at.y),
                           e.x + 2.0 / 3 * (c.x - e.x), e.y + 2.0 / 3 * (c.y - e.y), e.x, e.y);
            at = e;
            break;
          }
          case Segment::Cubic:
            cairo_curve_to(cr, seg.p[0].x, seg.p[0].y, seg.p[1].x, seg.p[1].y, seg.p[2].x,
                           seg.p[2].y);
            at = seg.p[2];
            break;
        }
      }
      SetColour(cr, p->colour);
      cairo_set_line_width(cr, p->width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    } else if (auto* g = std::get_if<Gradient>(&op)) {
      cairo_pattern_t* pat = cairo_pattern_create_linear(g->from.x, g->from.y, g->to.x, g->to.y);
      AddStop(pat, 0, g->c0);
      AddStop(pat, 1, g->c1);
      cairo_rectangle(cr, g->box.x0, g->box.y0, g->box.width(), g->box.height());
      cairo_set_source(cr, pat);
      cairo_fill(cr);
      cairo_pattern_destroy(pat);
    } else if (auto* pic = std::get_if<Picture>(&op)) {
      const Bitmap* b = pic->bitmap.get();
      if (!b || b->width <= 0 || b->height <= 0) continue;
      cairo_surface_t* img = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(b->pixels.data())),
          CAIRO_FORMAT_ARGB32, b->width, b->height, b->width * 4);
      cairo_save(cr);
      cairo_translate(cr, pic->at.x, pic->at.y);
      cairo_scale(cr, pic->scale, pic->scale);
      cairo_set_source_surface(cr, img, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), pic->sampling == Sampling::Nearest
                                                         ? CAIRO_FILTER_NEAREST
                                                         : CAIRO_FILTER_GOOD);
      cairo_rectangle(cr, 0, 0, b->width, b->height);
      cairo_fill(cr);
      cairo_restore(cr);
      cairo_surface_destroy(img);
    } else if (auto* t = std::get_if<Text>(&op)) {
      if (!shaper_ || t->glyphs.empty()) continue;
      SetColour(cr, t->colour);
      cairo_font_options_t* fo = cairo_font_options_create();
      cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
      cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
      cairo_set_font_options(cr, fo);
      cairo_font_options_destroy(fo);
      cairo_set_font_size(cr, t->size);
      // One show call for each run of glyphs of one face.
      std::vector<cairo_glyph_t> run;
      size_t i = 0;
      while (i < t->glyphs.size()) {
        const int face = t->glyphs[i].face;
        run.clear();
        for (; i < t->glyphs.size() && t->glyphs[i].face == face; ++i) {
          const Glyph& gl = t->glyphs[i];
          run.push_back(cairo_glyph_t{gl.id, gl.x, gl.y});
        }
        cairo_set_font_face(cr, FontFace(face));
        cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
      }
    }
  }
  while (depth-- > 0) cairo_restore(cr);
  cairo_restore(cr);
  cairo_surface_flush(surface_);
}

const unsigned char* Canvas::data() {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int Canvas::stride() const { return cairo_image_surface_get_stride(surface_); }

codec::Image Canvas::Image() {
  codec::Image out{width_, height_,
                   std::vector<codec::Rgba>(static_cast<size_t>(width_) * height_)};
  const unsigned char* d = data();
  const int st = stride();
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) * st);
    for (int x = 0; x < width_; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      auto un = [&](uint32_t v) {
        return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a));
      };
      out.at(x, y) = codec::Rgba{un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF),
                                 static_cast<uint8_t>(a)};
    }
  }
  return out;
}

base::Result<std::string> Canvas::Png() { return codec::EncodePng(Image()); }

}  // namespace gfx
