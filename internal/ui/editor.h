// A single-line text editor: its text, a selection, the caret and whether
// it holds the keyboard focus. The input handling grows it.
#pragma once

#include <string>

namespace ui {

class LineEditor {
 public:
  void SetText(std::string text) {
    text_ = std::move(text);
    caret_ = text_.size();
    anchor_ = caret_;
  }
  const std::string& Text() const { return text_; }
  // Selects the whole text with the caret at its end, so typing replaces it.
  void SelectAll() {
    anchor_ = 0;
    caret_ = text_.size();
  }
  bool AllSelected() const { return anchor_ == 0 && caret_ == text_.size() && !text_.empty(); }
  size_t caret() const { return caret_; }
  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool focused() const { return focused_; }

  bool singleLine = true;
  bool submitOnEnter = true;

 private:
  std::string text_;
  size_t caret_ = 0;
  size_t anchor_ = 0;  // the other end of the selection
  bool focused_ = false;
};

}  // namespace ui
