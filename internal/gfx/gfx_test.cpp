#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fonts/fonts.h"
#include "gfx/canvas.h"
#include "gfx/shaper.h"

namespace gfx {
namespace {

// One shaper for the whole program: cairo keys its glyph caches by the
// FreeType face.
const Shaper& TheShaper() {
  static const Shaper* s = [] {
    std::vector<FaceData> faces;
    for (const fonts::Face& f : fonts::Collection()) faces.push_back({f.weight, f.data, f.index});
    auto made = Shaper::New(faces, FaceData{0, fonts::Fallback(), 0});
    EXPECT_TRUE(made.has_value());
    return made->release();
  }();
  return *s;
}

constexpr Colour kWhite{255, 255, 255, 255};

int Lines(const Shaper& s, const Label& l, int weight, float size) {
  return l.height / s.LineHeight(weight, size);
}

TEST(DecodeUtf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(DecodeUtf8("é"), U"é");
  EXPECT_EQ(DecodeUtf8("a\xffz"), U"a\uFFFDz");
  EXPECT_EQ(DecodeUtf8("\xe2\x82"), U"\uFFFD");        // cut short
  EXPECT_EQ(DecodeUtf8("\xc0\xaf"), U"\uFFFD\uFFFD");  // overlong, then a lone continuation
  EXPECT_EQ(DecodeUtf8("\xed\xa0\x80"), U"\uFFFD");    // a surrogate
}

TEST(Shaper, LineHeightIsOneRule) {
  const Shaper& s = TheShaper();
  // Nunito: ascender 1011, descender -353, no line gap, 1000 units.
  EXPECT_EQ(s.LineHeight(800, 16), 22);
  EXPECT_EQ(s.LineHeight(800, 32), 44);
}

TEST(Shaper, WrapsAtSpacesAndBreaksLongWords) {
  const Shaper& s = TheShaper();
  const float size = 20;
  const int w_one = s.Lay("Island", 700, kWhite, Align::Start, 0, size, 4000).width;
  struct Case {
    std::string text;
    int width;
    int limit;
    int lines;
  } cases[] = {
      {"Island", 4000, 0, 1},
      {"Island Island", w_one + 2, 0, 2},
      {"Island\nIsland", 4000, 0, 2},
      {"Island\n\nIsland", 4000, 0, 3},
      {"Island Island Island", w_one + 2, 2, 2},
      {"Islandislandisland", w_one + 2, 0, 3},
      {"Island Island", w_one + 2, 1, 1},
  };
  for (const Case& c : cases) {
    Label l = s.Lay(c.text, 700, kWhite, Align::Start, c.limit, size, c.width);
    EXPECT_EQ(Lines(s, l, 700, size), c.lines) << c.text << " in " << c.width;
    EXPECT_LE(l.width, c.width) << c.text;
  }
}

TEST(Shaper, CutTextEndsInAnEllipsis) {
  const Shaper& s = TheShaper();
  Label whole = s.Lay("Island", 700, kWhite, Align::Start, 0, 20, 4000);
  Label cut = s.Lay("Island Island Island", 700, kWhite, Align::Start, 1, 20, whole.width + 30);
  Label dots = s.Lay("Island…", 700, kWhite, Align::Start, 0, 20, 4000);
  EXPECT_EQ(cut.height, s.LineHeight(700, 20));
  ASSERT_EQ(cut.text.glyphs.size(), dots.text.glyphs.size());
  EXPECT_EQ(cut.text.glyphs.back().id, dots.text.glyphs.back().id);
}

TEST(Shaper, LongTextStopsAtTheLimit) {
  const Shaper& s = TheShaper();
  std::string text(100000, 'w');
  Label l = s.Lay(text, 600, kWhite, Align::Start, 1, 16, 200);
  EXPECT_EQ(l.height, s.LineHeight(600, 16));
  EXPECT_LT(l.text.glyphs.size(), 50u);
}

TEST(Shaper, BoxIsExactUnlessStartAligned) {
  const Shaper& s = TheShaper();
  Label start = s.Lay("Hi", 800, kWhite, Align::Start, 0, 16, 300);
  Label mid = s.Lay("Hi", 800, kWhite, Align::Middle, 0, 16, 300);
  Label end = s.Lay("Hi", 800, kWhite, Align::End, 0, 16, 300);
  EXPECT_LT(start.width, 300);
  EXPECT_EQ(mid.width, 300);
  EXPECT_EQ(end.width, 300);
  EXPECT_NEAR(mid.text.glyphs[0].x, (300 - start.width) / 2.0, 1.0);
  EXPECT_NEAR(end.text.glyphs[0].x, 300 - start.width, 1.0);
}

TEST(Shaper, MissingCharactersComeFromTheFallback) {
  const Shaper& s = TheShaper();
  Label l = s.Lay("a→b", 700, kWhite, Align::Start, 0, 16, 4000);
  ASSERT_EQ(l.text.glyphs.size(), 3u);
  EXPECT_EQ(l.text.glyphs[1].face, s.faces() - 1);
  EXPECT_NE(l.text.glyphs[0].face, s.faces() - 1);
  Label bad = s.Lay("\xff", 700, kWhite, Align::Start, 0, 16, 4000);
  EXPECT_EQ(bad.text.glyphs.size(), 1u);
}

TEST(Shaper, WidthsDoNotDependOnHinting) {
  const Shaper& s = TheShaper();
  // Unhinted advances scale linearly with the size.
  Label a = s.Lay("Minecraft worlds", 800, kWhite, Align::Start, 0, 10, 4000);
  Label b = s.Lay("Minecraft worlds", 800, kWhite, Align::Start, 0, 40, 4000);
  EXPECT_NEAR(b.text.glyphs.back().x, 4 * a.text.glyphs.back().x, 0.01);
}

TEST(Canvas, PaintsFillsClipsAndOffsets) {
  OpList ops;
  ops.Add(Fill{{0, 0, 10, 10}, 0, Colour{255, 0, 0, 255}});
  ops.Add(Offset{10, 0});
  ops.Add(Clip{{0, 0, 5, 10}, 0});
  ops.Add(Fill{{0, 0, 10, 10}, 0, Colour{0, 0, 255, 128}});
  ops.Add(Pop{});
  ops.Add(Pop{});
  Canvas c(20, 10, nullptr);
  c.Paint(ops);
  codec::Image img = c.Image();
  EXPECT_EQ(img.at(2, 2), (codec::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(img.at(12, 2), (codec::Rgba{0, 0, 255, 128}));
  EXPECT_EQ(img.at(17, 2), (codec::Rgba{0, 0, 0, 0}));
  // Reused for the next frame: the old picture is gone.
  ops.Reset();
  c.Paint(ops);
  EXPECT_EQ(c.Image().at(2, 2), (codec::Rgba{0, 0, 0, 0}));
}

TEST(Canvas, NearestSamplingKeepsPixelsSharp) {
  codec::Image two{2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}};
  OpList ops;
  ops.Add(Picture{ToBitmap(two), {0, 0}, 8, Sampling::Nearest});
  Canvas c(16, 8, nullptr);
  c.Paint(ops);
  codec::Image img = c.Image();
  EXPECT_EQ(img.at(7, 4), (codec::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(img.at(8, 4), (codec::Rgba{0, 0, 255, 255}));
}

TEST(Canvas, OneByOneWorks) {
  Canvas c(0, 0, nullptr);
  EXPECT_EQ(c.width(), 1);
  OpList ops;
  ops.Add(Gradient{{0, 0, 1, 1}, {0, 0}, kWhite, {0, 1}, Colour{0, 0, 0, 255}});
  c.Paint(ops);
  auto png = c.Png();
  EXPECT_TRUE(png.has_value());
}

TEST(Canvas, DrawsText) {
  const Shaper& s = TheShaper();
  Label l = s.Lay("Play", 900, kWhite, Align::Start, 0, 30, 4000);
  OpList ops;
  ops.Add(l.text);
  Canvas c(l.width, l.height, &s);
  c.Paint(ops);
  codec::Image img = c.Image();
  int inked = 0;
  for (const auto& p : img.pixels) inked += p.a > 128;
  EXPECT_GT(inked, 50);
}

}  // namespace
}  // namespace gfx

namespace gfx {
namespace {

TEST(Shaper, CaretStopsFollowClusters) {
  const Shaper& s = TheShaper();
  // "é" is two bytes; "e" with a combining acute is one cluster of three.
  std::vector<Stop> stops = s.Stops(
      "aé"
      "e\xCC\x81"
      "b",
      700, 20);
  std::vector<size_t> at;
  for (const Stop& st : stops) at.push_back(st.at);
  EXPECT_EQ(at, (std::vector<size_t>{0, 1, 3, 6, 7}));
  for (size_t i = 1; i < stops.size(); ++i) EXPECT_GT(stops[i].x, stops[i - 1].x);
  EXPECT_EQ(s.Stops("", 700, 20), (std::vector<Stop>{{0, 0}}));
  // One line laid out with its stops draws as Lay does.
  std::vector<Stop> line_stops;
  Label line = s.Line("Island one", 700, kWhite, 20, &line_stops);
  Label lay = s.Lay("Island one", 700, kWhite, Align::Start, 0, 20, 4000);
  EXPECT_EQ(line.text.glyphs, lay.text.glyphs);
  EXPECT_EQ(line.height, lay.height);
  EXPECT_EQ(line_stops.back().at, 10u);
}

}  // namespace
}  // namespace gfx
