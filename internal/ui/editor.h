// A single-line text editor: UTF-8 text, a selection between the anchor and
// the caret (both on cluster boundaries), the keyboard focus, and a
// horizontal scroll that keeps the caret in view. The caret is steady (no
// blinking, so an idle field asks for no redraws).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/input.h"
#include "gfx/shaper.h"

namespace ui {

// What a key did to the editor.
enum class Edit { None, Moved, Changed, Submit };

class LineEditor {
 public:
  static constexpr size_t kMaxBytes = 4096;

  // Editor text is one line of at most kMaxBytes: invalid UTF-8 becomes
  // U+FFFD, line breaks and tabs spaces, other control characters go, and a
  // longer text is cut at a character boundary.
  static std::string Clean(std::string_view text, size_t max = kMaxBytes);

  // The whole text, cleaned, with the caret at its end.
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }
  // Selects the whole text with the caret at its end, so typing replaces it.
  void SelectAll();
  bool AllSelected() const { return anchor_ == 0 && caret_ == text_.size() && !text_.empty(); }
  size_t caret() const { return caret_; }
  size_t anchor() const { return anchor_; }
  // The selection as [begin, end) bytes.
  std::pair<size_t, size_t> selection() const;
  std::string Selected() const;

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool focused() const { return focused_; }

  // A key press: caret moves (Shift extends, Ctrl by words), Home and End,
  // Backspace and Delete, Ctrl+A/C/X/V through the clipboard, Enter.
  Edit Key(const gfx::KeyEvent& k, gfx::Clipboard* clip);
  // Typed or pasted text, replacing the selection; cleaned and cut so the
  // whole text stays within kMaxBytes.
  Edit Insert(std::string_view text);
  // Pointer: a press at x pixels from the box's left edge places the caret
  // (Shift extends, a double press selects the word), a drag extends.
  void Press(float x, int clicks, bool shift);
  void Drag(float x);

  // Caret stops of the text at a text size in pixels (cached), and the
  // scroll that keeps the caret within a box `width` pixels wide.
  const std::vector<gfx::Stop>& Stops(float size);
  float Scroll(float size, float width);
  // The text laid out for drawing; its stops are kept for the next frame's
  // keys and presses, so a frame shapes the text once.
  gfx::Label Layout(float size, gfx::Colour colour);
  float scroll() const { return scroll_; }

  // Set by New: the shaper and weight the editor is drawn with, and the box
  // it was last drawn in (canvas pixels), for pointer presses.
  const gfx::Shaper* shaper = nullptr;
  int weight = 700;
  float size = 20;  // pixels, as last drawn
  int boxX = 0;
  bool singleLine = true;
  bool submitOnEnter = true;

 private:
  void Replace(size_t begin, size_t end, std::string_view with);
  size_t StopIndex(size_t at);
  size_t Nearest(float x);
  size_t WordLeft(size_t i);
  size_t WordRight(size_t i);
  bool WordAt(size_t i);  // the cluster starting at stop i is part of a word

  std::string text_;
  size_t caret_ = 0;
  size_t anchor_ = 0;
  bool focused_ = false;
  float scroll_ = 0;
  // Cache of Stops: the text and size it was made for.
  std::vector<gfx::Stop> stops_;
  std::string stopsText_;
  float stopsSize_ = -1;
};

}  // namespace ui
