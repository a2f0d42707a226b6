#include "gfx/shaper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cmath>

namespace gfx {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kMaxHeight = 1 << 20;

}  // namespace

std::u32string DecodeUtf8(std::string_view s) { return DecodeUtf8(s, nullptr); }

std::u32string DecodeUtf8(std::string_view s, std::vector<size_t>* starts) {
  std::u32string out;
  out.reserve(s.size());
  if (starts) starts->clear();
  size_t i = 0;
  while (i < s.size()) {
    if (starts) starts->push_back(i);
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b == 0xC0 || b == 0xC1 || b >= 0xF5) {
      out.push_back(kReplacement);  // can only start an overlong or too large sequence
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (; j < i + len && j < s.size(); ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (j != i + len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i = std::max(j, i + 1);
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

struct Shaper::Library {
  FT_Library ft = nullptr;
  ~Library() {
    if (ft) FT_Done_FreeType(ft);
  }
};

struct Shaper::Face {
  int weight = 0;
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  float upem = 1000;
  float ascender = 0;
  float height = 0;  // ascender - descender + line gap, in font units
  ~Face() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
  bool Has(char32_t cp) const { return FT_Get_Char_Index(ft, cp) != 0; }
};

// A cluster of glyphs that stays together on a line.
struct Shaper::Cell {
  size_t cluster = 0;  // index of its first character
  float advance = 0;
  bool space = false;
  std::vector<Glyph> glyphs;  // x from the cell's start, y from the baseline
};

base::Result<std::unique_ptr<Shaper>> Shaper::New(const std::vector<FaceData>& faces,
                                                  FaceData fallback) {
  std::unique_ptr<Shaper> s(new Shaper);
  s->lib_ = std::make_unique<Library>();
  if (FT_Init_FreeType(&s->lib_->ft) != 0) {
    return base::Fail(base::Error::New("gfx: cannot start FreeType"));
  }
  auto add = [&](int weight, const FaceData& fd) -> base::Error {
    const std::string_view data = fd.data;
    auto f = std::make_unique<Face>();
    f->weight = weight;
    int err = FT_New_Memory_Face(s->lib_->ft, reinterpret_cast<const FT_Byte*>(data.data()),
                                 static_cast<FT_Long>(data.size()), fd.index, &f->ft);
    if (err != 0) return base::Errorf("gfx: face of weight %d: FreeType error %d", weight, err);
    f->upem = f->ft->units_per_EM ? f->ft->units_per_EM : 1000;
    f->ascender = f->ft->ascender;
    f->height = f->ft->height;
    hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(fd.index));
    hb_blob_destroy(blob);
    f->hb = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_set_scale(f->hb, static_cast<int>(f->upem), static_cast<int>(f->upem));
    s->faces_.push_back(std::move(f));
    return {};
  };
  for (const FaceData& f : faces) RETURN_IF_ERROR(add(f.weight, f));
  RETURN_IF_ERROR(add(0, fallback));
  return s;
}

Shaper::~Shaper() {
  faces_.clear();  // before the library they belong to
}

FT_Face Shaper::face(int index) const { return faces_[index]->ft; }
int Shaper::faces() const { return static_cast<int>(faces_.size()); }

int Shaper::FaceFor(int weight) const {
  int best = static_cast<int>(faces_.size()) - 1;  // the fallback when nothing else
  int best_gap = 1 << 30;
  for (int i = 0; i + 1 < static_cast<int>(faces_.size()); ++i) {
    int gap = std::abs(faces_[i]->weight - weight);
    if (gap < best_gap) best = i, best_gap = gap;
  }
  return best;
}

int Shaper::LineHeight(int weight, float size) const {
  const Face& f = *faces_[FaceFor(weight)];
  return static_cast<int>(std::ceil(size * f.height / f.upem));
}

void Shaper::ShapeRun(int face, const std::u32string& text, size_t begin, size_t end, float size,
                      std::vector<Cell>& out) const {
  const Face& f = *faces_[face];
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()),
                      static_cast<int>(text.size()), static_cast<unsigned>(begin),
                      static_cast<int>(end - begin));
  hb_buffer_guess_segment_properties(buf);
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_shape(f.hb, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  const float k = size / f.upem;
  uint32_t cluster = UINT32_MAX;
  for (unsigned i = 0; i < n; ++i) {
    if (info[i].cluster != cluster) {
      cluster = info[i].cluster;
      out.push_back(Cell{});
      out.back().cluster = cluster;
      out.back().space = text[cluster] == U' ';
    }
    Cell& c = out.back();
    c.glyphs.push_back(
        Glyph{face, info[i].codepoint, c.advance + pos[i].x_offset * k, -pos[i].y_offset * k});
    c.advance += pos[i].x_advance * k;
  }
  hb_buffer_destroy(buf);
}

std::vector<Shaper::Cell> Shaper::Cells(int primary, const std::u32string& text, size_t begin,
                                        size_t end, float size) const {
  std::vector<Cell> cells;
  const int fallback = static_cast<int>(faces_.size()) - 1;
  auto face_of = [&](char32_t cp) {
    if (faces_[primary]->Has(cp) || !faces_[fallback]->Has(cp)) return primary;
    return fallback;
  };
  size_t i = begin;
  while (i < end) {
    const int face = face_of(text[i]);
    size_t j = i + 1;
    while (j < end && face_of(text[j]) == face) ++j;
    ShapeRun(face, text, i, j, size, cells);
    i = j;
  }
  return cells;
}

std::vector<Stop> Shaper::Stops(std::string_view text, int weight, float size) const {
  std::vector<Stop> stops;
  Line(text, weight, Colour{}, size, &stops);
  return stops;
}

Label Shaper::Line(std::string_view text, int weight, Colour colour, float size,
                   std::vector<Stop>* stops) const {
  const int face = FaceFor(weight);
  const float ascender = size * faces_[face]->ascender / faces_[face]->upem;
  std::vector<size_t> starts;
  const std::u32string cps = DecodeUtf8(text, &starts);
  Label out;
  out.text.text = std::string(text);
  out.text.weight = weight;
  out.text.size = size;
  out.text.colour = colour;
  if (stops) stops->clear();
  float x = 0;
  for (const Cell& c : Cells(face, cps, 0, cps.size(), size)) {
    const size_t at = starts[c.cluster];
    // Clusters come in order in this single left-to-right direction; keep
    // the stops rising whatever a shaper hands back.
    if (stops && (stops->empty() || at > stops->back().at)) stops->push_back(Stop{at, x});
    for (const Glyph& g : c.glyphs) {
      out.text.glyphs.push_back(Glyph{g.face, g.id, x + g.x, ascender + g.y});
    }
    x += c.advance;
  }
  if (stops) {
    if (stops->empty() || stops->front().at != 0) stops->insert(stops->begin(), Stop{0, 0});
    if (stops->back().at != text.size()) stops->push_back(Stop{text.size(), x});
  }
  out.width = static_cast<int>(std::ceil(x));
  out.height = LineHeight(weight, size);
  out.text.box = Box{0, 0, static_cast<float>(out.width), static_cast<float>(out.height)};
  return out;
}

Label Shaper::Lay(std::string_view text, int weight, Colour colour, Align align, int limit,
                  float size, int max_width) const {
  const int face = FaceFor(weight);
  const float max_w = static_cast<float>(std::max(max_width, 0));
  const int line_height = LineHeight(weight, size);
  const float ascender = size * faces_[face]->ascender / faces_[face]->upem;
  const std::u32string cps = DecodeUtf8(text);

  struct Line {
    std::vector<const Cell*> cells;
    float width = 0;
  };
  std::vector<Line> lines;
  std::vector<std::vector<Cell>> paragraphs;  // keeps the cells the lines point to
  auto full = [&] { return limit > 0 && static_cast<int>(lines.size()) > limit; };
  Line cur;
  auto push = [&] {
    while (!cur.cells.empty() && cur.cells.back()->space) {
      cur.width -= cur.cells.back()->advance;
      cur.cells.pop_back();
    }
    lines.push_back(std::move(cur));
    cur = Line{};
  };
  auto add = [&](const Cell& c) {
    cur.cells.push_back(&c);
    cur.width += c.advance;
  };

  size_t p = 0;
  while (p <= cps.size() && !full()) {
    size_t q = cps.find(U'\n', p);
    if (q == std::u32string::npos) q = cps.size();
    paragraphs.push_back(Cells(face, cps, p, q, size));
    const std::vector<Cell>& cells = paragraphs.back();
    bool wrapped = false;
    size_t i = 0;
    while (i < cells.size() && !full()) {
      float spaces = 0, word = 0;
      size_t j = i;
      for (; j < cells.size() && cells[j].space; ++j) spaces += cells[j].advance;
      size_t k = j;
      for (; k < cells.size() && !cells[k].space; ++k) word += cells[k].advance;
      if (!cur.cells.empty() && cur.width + spaces + word > max_w) {
        push();
        wrapped = true;
      }
      if (!(cur.cells.empty() && wrapped)) {
        for (size_t m = i; m < j; ++m) add(cells[m]);
      }
      if (cur.width + word <= max_w) {
        for (size_t m = j; m < k; ++m) add(cells[m]);
      } else {
        // A word wider than a line breaks between characters.
        for (size_t m = j; m < k && !full(); ++m) {
          if (!cur.cells.empty() && cur.width + cells[m].advance > max_w) {
            push();
            wrapped = true;
          }
          add(cells[m]);
        }
      }
      i = k;
    }
    if (!full()) push();
    p = q + 1;
  }

  std::vector<Cell> ellipsis;
  if (full()) {
    lines.resize(limit);
    Line& last = lines.back();
    ellipsis = Cells(face, U"…", 0, 1, size);
    float ell = 0;
    for (const Cell& c : ellipsis) ell += c.advance;
    while (!last.cells.empty() && (last.width + ell > max_w || last.cells.back()->space)) {
      last.width -= last.cells.back()->advance;
      last.cells.pop_back();
    }
    for (const Cell& c : ellipsis) {
      last.cells.push_back(&c);
      last.width += c.advance;
    }
  }

  float widest = 0;
  for (const Line& l : lines) widest = std::max(widest, l.width);
  Label out;
  out.width =
      align == Align::Start ? std::min(max_width, static_cast<int>(std::ceil(widest))) : max_width;
  out.width = std::max(out.width, 0);
  out.height = std::min(kMaxHeight, static_cast<int>(lines.size()) * line_height);
  out.text.text = std::string(text);
  out.text.weight = weight;
  out.text.size = size;
  out.text.colour = colour;
  out.text.box = Box{0, 0, static_cast<float>(out.width), static_cast<float>(out.height)};
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    float x = 0;
    if (align == Align::Middle) x = (out.width - l.width) / 2;
    if (align == Align::End) x = out.width - l.width;
    const float baseline = static_cast<float>(n * line_height) + ascender;
    for (const Cell* c : l.cells) {
      for (const Glyph& g : c->glyphs) {
        out.text.glyphs.push_back(Glyph{g.face, g.id, x + g.x, baseline + g.y});
      }
      x += c->advance;
    }
  }
  return out;
}

}  // namespace gfx
