// The controls every screen draws with. Each draws itself from the palette,
// registers its id with hitIn and keeps nothing beyond what UI holds.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "ui/look.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr gfx::Colour kHoveredLink{255, 255, 255, 255};

gfx::Colour WithAlpha(gfx::Colour c, uint8_t a) {
  c.a = a;
  return c;
}

}  // namespace

void UI::button(const d& dc, const std::string& id, const std::string& text, bool primary,
                Action action, const std::string& scroll, double x, double y, double w, double h,
                double size, double top) {
  labels[id] = text;
  const Rect r = dc.rect(x, y, w, h);
  auto [hov, foc] =
      hitIn(dc, id, r, std::move(action), scroll, static_cast<float>(top), static_cast<float>(h));
  if (!primary) {
    pill(dc, r, text, hov, foc);
    return;
  }
  dc.fill(r, colour(hov ? greenHover : green), 12);
  dc.textMid(text, 900, colour(greenInk), gfx::Align::Middle, x, y + h / 2, w, size);
  if (foc) ring(dc, r, 12);
}

double UI::small(const d& dc, const std::string& id, const std::string& text, Action action,
                 const std::string& scroll, double right, double mid, double top) {
  const double w = dc.width(text, 800, 16) + 32;
  const double left = right - w;
  button(dc, id, text, false, std::move(action), scroll, left, mid - 21, w, 42, 16, top);
  return left;
}

void UI::pill(const d& dc, const Rect& r, const std::string& text, bool hovered, bool focused) {
  const double s = dc.s();
  dc.stroke(r, colour(hovered ? ink : outline), 12, 2);
  dc.textMid(text, 800, colour(ink), gfx::Align::Middle, r.x0 / s, (r.y0 + r.y1) / 2.0 / s,
             r.width() / s, 16);
  if (focused) ring(dc, r, 12);
}

void UI::link(const d& dc, const Rect& r, const std::string& text, bool hovered, bool focused,
              gfx::Align align, double size) {
  const double s = dc.s();
  const gfx::Colour c = hovered ? kHoveredLink : colour(accent);
  const double x = r.x0 / s, w = r.width() / s, mid = (r.y0 + r.y1) / 2.0 / s;
  switch (align) {
    case gfx::Align::Start:
      dc.textMid(text, 700, c, gfx::Align::Start, x + 4, mid, w - 4, size);
      break;
    case gfx::Align::End:
      dc.textMid(text, 700, c, gfx::Align::End, x, mid, w - 4, size);
      break;
    case gfx::Align::Middle:
      dc.textMid(text, 700, c, gfx::Align::Middle, x, mid, w, size);
      break;
  }
  if (focused) ring(dc, r, 10);
}

void UI::textLink(const d& dc, const std::string& id, const std::string& text, Action action,
                  double x, double y) {
  const double tw = dc.width(text, 700, 17);
  const Rect r = dc.rect(x, y, tw + 16, 44);
  auto [hov, foc] = hit(dc, id, r, std::move(action));
  dc.textMid(text, 700, hov ? kHoveredLink : colour(accent), gfx::Align::Start, x + 8, y + 22,
             tw + 8, 17);
  if (foc) ring(dc, r, 10);
}

void UI::addLink(const d& dc, const std::string& id, const std::string& text, Action action,
                 double x, double y, const std::string& scroll, double top) {
  const double tw = dc.width(text, 700, 18);
  const Rect r = dc.rect(x + 8, y, tw + 42, 44);
  auto [hov, foc] = hitIn(dc, id, r, std::move(action), scroll, static_cast<float>(top), 44);
  const gfx::Colour c = hov ? kHoveredLink : colour(accent);
  dc.plusIcon(c, x + 16, y + 13, 18);
  dc.textMid(text, 700, c, gfx::Align::Start, x + 42, y + 22, tw + 8, 18);
  if (foc) ring(dc, r, 10);
}

void UI::field(const d& dc, const std::string& id, const std::string& label,
               const std::string& placeholder, double x, double y, double w) {
  dc.text(label, 800, colour(labelInk), gfx::Align::Start, 1, x, y, w, 18);
  const Rect box = dc.rect(x, y + 30, w, 56);
  LineEditor& ed = id == "addr" ? addrEd : nameEd;
  auto [hov, foc] = hit(dc, id, box, [] {});
  (void)hov;
  dc.fill(box, colour(tint), 12);
  if (edFocus == id) {
    dc.stroke(box, colour(green), 12, 2);
  } else {
    dc.stroke(box, colour(outline), 12, 1.5);
  }
  if (foc && edFocus != id) ring(dc, box, 12);
  // The keyboard came to this editor some other way: follow it.
  if (edFocus != id && ed.focused()) edFocus = id;
  drawEditor(dc, ed, placeholder, x + 16, y + 45, w - 32);
}

void UI::drawEditor(const d& dc, LineEditor& ed, const std::string& placeholder, double x, double y,
                    double w) {
  const float size = static_cast<float>(20 * dc.s());
  const Rect box = dc.rect(x, y, w, 40);
  ed.boxX = box.x0;
  gfx::Label text = ed.Layout(size, colour(ink));
  const float sc = ed.Scroll(size, static_cast<float>(box.width()));
  const int line = th->LineHeight(ed.weight, size);
  const int bottom = std::min(box.y1, box.y0 + line);
  dc.add(gfx::Clip{gfx::Box{static_cast<float>(box.x0), static_cast<float>(box.y0),
                            static_cast<float>(box.x1), static_cast<float>(box.y1)},
                   0});
  const std::vector<gfx::Stop>& stops = ed.Stops(size);
  auto xAt = [&](size_t at) {
    auto it = std::lower_bound(stops.begin(), stops.end(), at,
                               [](const gfx::Stop& s, size_t v) { return s.at < v; });
    const float sx = it == stops.end() ? stops.back().x : it->x;
    return static_cast<float>(box.x0) + sx - sc;
  };
  if (ed.Text().empty() && !placeholder.empty()) {
    dc.place(th->Lay(placeholder, ed.weight, WithAlpha(colour(softInk), 160), gfx::Align::Start, 1,
                     size, box.width()),
             box.x0, box.y0);
  }
  if (ed.focused()) {
    auto [b, e] = ed.selection();
    if (b != e) {
      dc.add(gfx::Fill{
          gfx::Box{xAt(b), static_cast<float>(box.y0), xAt(e), static_cast<float>(bottom)}, 0,
          WithAlpha(colour(green), 90)});
    }
  }
  if (!ed.Text().empty()) {
    // Only the glyphs in view (and a margin for overhangs) are painted.
    const float from = sc - 2 * size, to = sc + box.width() + 2 * size;
    std::vector<gfx::Glyph>& g = text.text.glyphs;
    g.erase(std::remove_if(g.begin(), g.end(),
                           [&](const gfx::Glyph& gl) { return gl.x < from || gl.x > to; }),
            g.end());
    dc.add(gfx::Offset{static_cast<float>(box.x0) - sc, static_cast<float>(box.y0)});
    dc.add(std::move(text.text));
    dc.add(gfx::Pop{});
  }
  if (ed.focused()) {
    const float cx = std::round(xAt(ed.caret()));
    const int cwid = std::max(1, dc.px(2));
    const Rect caret{static_cast<int>(cx), box.y0, static_cast<int>(cx) + cwid, bottom};
    dc.fill(caret, colour(ink), 0);
    caretRect_ = caret;
  }
  dc.add(gfx::Pop{});
}

void UI::scrollArea(const d& dc, scroller& sc, const std::function<void()>& content) {
  const Rect v = sc.view;
  dc.add(gfx::Clip{gfx::Box{static_cast<float>(v.x0), static_cast<float>(v.y0),
                            static_cast<float>(v.x1), static_cast<float>(v.y1)},
                   0});
  if (sc.max > 0) sc.tag = true;  // the wheel over the view moves it (input)
  if (content) content();
  dc.add(gfx::Pop{});
  if (sc.max <= 0) return;
  const double p = dc.s();
  const double H = v.height();
  const double len = H * H / (H + sc.max * p);
  const double top = v.y0 + sc.off / sc.max * (H - len);
  gfx::Colour c = colour(outline);
  c.a = 200;
  const float x1 = static_cast<float>(v.x1), x0 = static_cast<float>(v.x1 - 4 * p);
  dc.add(gfx::Fill{gfx::Box{x0, static_cast<float>(top), x1, static_cast<float>(top + len)},
                   static_cast<float>(dc.px(2)), c});
}

void UI::avatar(const d& dc, const std::string& name, double x, double y, double size) {
  dc.fill(dc.rect(x, y, size, size), avatarColour(name), 0.2 * size);
  std::string letter = "?";
  if (!name.empty()) {
    const std::u32string cps = gfx::DecodeUtf8(name);
    char buf[8] = {};
    const int n = g_unichar_to_utf8(g_unichar_toupper(static_cast<gunichar>(cps[0])), buf);
    letter.assign(buf, static_cast<size_t>(n));
  }
  dc.textMid(letter, 900, colour(darkInk), gfx::Align::Middle, x, y + size / 2, size, 0.45 * size);
}

void UI::face(const d& dc, const std::string& name, const std::string& uuid, double x, double y,
              double size) {
  if (Face && !uuid.empty()) {
    if (Image img = Face(uuid)) {
      dc.image(imageOp(img), dc.rect(x, y, size, size), 0.2 * size);
      return;
    }
  }
  avatar(dc, name, x, y, size);
}

void UI::faces(const d& dc, const std::vector<worldsync::Member>& people, double x, double mid,
               double size) {
  const size_t n = people.size();
  for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) {
    face(dc, people[i].Name, people[i].UUID, x + i * (size + 4), mid - size / 2, size);
  }
  if (n > 3) {
    dc.textMid("+" + std::to_string(n - 3), 800, colour(softInk), gfx::Align::Start,
               x + 3 * (size + 4) + 4, mid, 60, 15);
  }
}

void UI::backButton(const d& dc) {
  const Rect r = dc.rect(40, 32, 92, 52);
  auto [hov, foc] = hit(dc, "back", r, [this] { goBack(); });
  dc.fill(r, colour(hov ? tintStrong : tint), 14);
  dc.backIcon(colour(ink), 48, 44, 28);
  dc.textMid("Back", 800, colour(ink), gfx::Align::Start, 76, 58, 60, 18);
  if (foc) ring(dc, r, 14);
}

}  // namespace ui
