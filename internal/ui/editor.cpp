#include "ui/editor.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

size_t Utf8Len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

std::string LineEditor::Clean(std::string_view text, size_t max) {
  const std::u32string cps = gfx::DecodeUtf8(text);
  std::string out;
  out.reserve(std::min(text.size(), max));
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') continue;  // one break
    if (c == U'\n' || c == U'\r' || c == U'\t') c = U' ';
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    if (out.size() + Utf8Len(c) > max) break;
    AppendUtf8(out, c);
  }
  return out;
}

void LineEditor::SetText(std::string_view text) {
  text_ = Clean(text);
  caret_ = anchor_ = text_.size();
  scroll_ = 0;
}

void LineEditor::SelectAll() {
  anchor_ = 0;
  caret_ = text_.size();
}

std::pair<size_t, size_t> LineEditor::selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::string LineEditor::Selected() const {
  auto [b, e] = selection();
  return text_.substr(b, e - b);
}

const std::vector<gfx::Stop>& LineEditor::Stops(float px) {
  if (px == stopsSize_ && stopsText_ == text_) return stops_;
  stopsText_ = text_;
  stopsSize_ = px;
  if (shaper) {
    stops_ = shaper->Stops(text_, weight, px);
  } else {
    // Without a shaper every character is a cluster one pixel wide.
    std::vector<size_t> starts;
    gfx::DecodeUtf8(text_, &starts);
    stops_.clear();
    for (size_t i = 0; i < starts.size(); ++i) stops_.push_back({starts[i], static_cast<float>(i)});
    stops_.push_back({text_.size(), static_cast<float>(starts.size())});
  }
  return stops_;
}

size_t LineEditor::StopIndex(size_t at) {
  const auto& st = Stops(size);
  auto it = std::lower_bound(st.begin(), st.end(), at,
                             [](const gfx::Stop& s, size_t v) { return s.at < v; });
  return std::min<size_t>(it - st.begin(), st.size() - 1);
}

size_t LineEditor::Nearest(float x) {
  const auto& st = Stops(size);
  size_t best = 0;
  float gap = INFINITY;
  for (size_t i = 0; i < st.size(); ++i) {
    const float g = std::abs(st[i].x - x);
    if (g < gap) best = i, gap = g;
  }
  return st[best].at;
}

bool LineEditor::WordAt(size_t i) {
  const auto& st = Stops(size);
  if (i + 1 >= st.size()) return false;
  const auto c = static_cast<unsigned char>(text_[st[i].at]);
  // Letters and digits, and every character beyond ASCII but the spaces
  // and punctuation a player is likely to type between words.
  if (c >= 0x80) return true;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

size_t LineEditor::WordLeft(size_t i) {
  while (i > 0 && !WordAt(i - 1)) --i;
  while (i > 0 && WordAt(i - 1)) --i;
  return i;
}

size_t LineEditor::WordRight(size_t i) {
  const size_t last = Stops(size).size() - 1;
  while (i < last && !WordAt(i)) ++i;
  while (i < last && WordAt(i)) ++i;
  return i;
}

void LineEditor::Replace(size_t begin, size_t end, std::string_view with) {
  text_.replace(begin, end - begin, with);
  caret_ = anchor_ = begin + with.size();
}

Edit LineEditor::Insert(std::string_view text) {
  auto [b, e] = selection();
  const std::string clean = Clean(text, kMaxBytes - (text_.size() - (e - b)));
  if (clean.empty() && b == e) return Edit::None;
  Replace(b, e, clean);
  return Edit::Changed;
}

Edit LineEditor::Key(const gfx::KeyEvent& k, gfx::Clipboard* clip) {
  if (!k.down) return Edit::None;
  const bool shift = k.mods & gfx::ModShift, ctrl = k.mods & (gfx::ModCtrl | gfx::ModSuper);
  const auto& st = Stops(size);
  auto [b, e] = selection();
  auto moveTo = [&](size_t at) {
    caret_ = at;
    if (!shift) anchor_ = at;
    return Edit::Moved;
  };
  switch (k.key) {
    case gfx::Key::Left: {
      if (b != e && !shift) return moveTo(b);
      const size_t i = StopIndex(caret_);
      return moveTo(st[ctrl ? WordLeft(i) : (i > 0 ? i - 1 : 0)].at);
    }
    case gfx::Key::Right: {
      if (b != e && !shift) return moveTo(e);
      const size_t i = StopIndex(caret_);
      return moveTo(st[ctrl ? WordRight(i) : std::min(i + 1, st.size() - 1)].at);
    }
    case gfx::Key::Home:
      return moveTo(0);
    case gfx::Key::End:
      return moveTo(text_.size());
    case gfx::Key::Backspace:
    case gfx::Key::Delete: {
      if (b == e) {
        const size_t i = StopIndex(caret_);
        if (k.key == gfx::Key::Backspace) {
          b = st[ctrl ? WordLeft(i) : (i > 0 ? i - 1 : 0)].at;
        } else {
          e = st[ctrl ? WordRight(i) : std::min(i + 1, st.size() - 1)].at;
        }
      }
      if (b == e) return Edit::None;
      Replace(b, e, "");
      return Edit::Changed;
    }
    case gfx::Key::Return:
    case gfx::Key::Enter:
      return submitOnEnter ? Edit::Submit : Edit::None;
    case gfx::Key::Other:
      if (!ctrl) return Edit::None;
      switch (k.ch) {
        case 'a':
          SelectAll();
          return Edit::Moved;
        case 'c':
          if (clip && b != e) clip->Set(Selected());
          return Edit::None;
        case 'x':
          if (b == e) return Edit::None;
          if (clip) clip->Set(Selected());
          Replace(b, e, "");
          return Edit::Changed;
        case 'v':
          return clip ? Insert(clip->Get()) : Edit::None;
        default:
          return Edit::None;
      }
    default:
      return Edit::None;
  }
}

void LineEditor::Press(float x, int clicks, bool shift) {
  const size_t at = Nearest(x + scroll_);
  if (clicks >= 2) {
    const size_t i = StopIndex(at);
    const auto& st = Stops(size);
    size_t from = i, to = i;
    if (WordAt(i) || (i > 0 && WordAt(i - 1))) {
      while (from > 0 && WordAt(from - 1)) --from;
      while (to + 1 < st.size() && WordAt(to)) ++to;
    }
    anchor_ = st[from].at;
    caret_ = st[to].at;
    return;
  }
  caret_ = at;
  if (!shift) anchor_ = at;
}

void LineEditor::Drag(float x) { caret_ = Nearest(x + scroll_); }

gfx::Label LineEditor::Layout(float px, gfx::Colour colour) {
  if (!shaper) return gfx::Label{};
  gfx::Label l = shaper->Line(text_, weight, colour, px, &stops_);
  stopsText_ = text_;
  stopsSize_ = px;
  return l;
}

float LineEditor::Scroll(float px, float width) {
  size = px;
  const auto& st = Stops(px);
  const float total = st.back().x;
  const float caretX = st[StopIndex(caret_)].x;
  const float room = std::max(width - 2, 0.f);  // the caret's own width
  if (caretX - scroll_ > room) scroll_ = caretX - room;
  if (caretX < scroll_) scroll_ = caretX;
  // No empty room after the text while some of it is scrolled away.
  scroll_ = std::max(0.f, std::min(scroll_, total - room));
  return scroll_;
}

}  // namespace ui
