// Lays text out over a fixed set of faces held in memory: FreeType reads the
// faces, HarfBuzz shapes the runs, and widths come from unhinted advances,
// so a layout does not depend on the screen's scale beyond the size given.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gfx/oplist.h"

typedef struct FT_FaceRec_* FT_Face;

namespace gfx {

enum class Align { Start, End, Middle };

struct FaceData {
  int weight = 0;
  std::string_view data;  // font file bytes; must outlive the shaper
  int index = 0;          // the face's index in a font collection file
};

// A place a caret can stand: a byte offset on a cluster boundary and its x
// from the start of the line, in pixels.
struct Stop {
  size_t at = 0;
  float x = 0;
  bool operator==(const Stop&) const = default;
};

// A laid-out text: its pixel size and the recording, its box at (0, 0).
struct Label {
  int width = 0;
  int height = 0;
  Text text;
};

class Shaper {
 public:
  // The faces are tried by weight; characters they lack come from the
  // fallback face.
  static base::Result<std::unique_ptr<Shaper>> New(const std::vector<FaceData>& faces,
                                                   FaceData fallback);
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // Wraps at spaces (a word longer than a line breaks between characters)
  // and at "\n". With limit > 0 the lines past the limit are cut and the last
  // kept one ends in "…". The box is at most max_width wide, exactly that
  // wide unless the text is start-aligned. Invalid UTF-8 shows as U+FFFD.
  Label Lay(std::string_view text, int weight, Colour colour, Align align, int limit, float size,
            int max_width) const;

  // One line, never wrapped, and its caret stops from the same shaping
  // (an editor draws and moves its caret with one layout per frame).
  Label Line(std::string_view text, int weight, Colour colour, float size,
             std::vector<Stop>* stops) const;

  // The caret stops of one line of text, from 0 to text.size(): the
  // boundaries of its clusters (a letter with its combining marks is one).
  std::vector<Stop> Stops(std::string_view text, int weight, float size) const;

  // The height of one line: ascender - descender + line gap of the face of
  // that weight, scaled to the size and rounded up.
  int LineHeight(int weight, float size) const;

  // The face a glyph of a recording refers to, for the renderer.
  FT_Face face(int index) const;
  int faces() const;

 private:
  struct Face;
  struct Cell;
  Shaper() = default;
  int FaceFor(int weight) const;
  void ShapeRun(int face, const std::u32string& text, size_t begin, size_t end, float size,
                std::vector<Cell>& out) const;
  std::vector<Cell> Cells(int primary, const std::u32string& text, size_t begin, size_t end,
                          float size) const;

  struct Library;
  std::unique_ptr<Library> lib_;
  std::vector<std::unique_ptr<Face>> faces_;  // the weighted faces, then the fallback
};

// Decodes UTF-8, each invalid sequence becoming U+FFFD.
std::u32string DecodeUtf8(std::string_view s);
// The same, with the byte offset each character starts at.
std::u32string DecodeUtf8(std::string_view s, std::vector<size_t>* starts);

}  // namespace gfx
