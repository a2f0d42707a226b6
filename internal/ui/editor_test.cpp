#include "ui/editor.h"

#include <gtest/gtest.h>

#include <variant>

#include "testing/ui_harness.h"
#include "ui/ui.h"

namespace ui {
namespace {

using gfx::Key;

gfx::KeyEvent K(Key k, uint8_t mods = 0) { return gfx::KeyEvent{k, 0, mods, true, false}; }
gfx::KeyEvent Ctrl(char c) { return gfx::KeyEvent{Key::Other, c, gfx::ModCtrl, true, false}; }
struct Type {
  std::string text;
};
using Step = std::variant<gfx::KeyEvent, Type>;

struct Case {
  const char* name;
  std::string start;
  std::vector<Step> steps;
  std::string text;
  size_t caret, anchor;
  std::string clip = "";
};

TEST(LineEditor, EventsToState) {
  const std::string e_acute = "e\xCC\x81";  // e and a combining acute: one cluster
  const Case cases[] = {
      {"typing at the end", "ab", {Type{"c"}}, "abc", 3, 3},
      {"é is one step", "aé", {K(Key::Left)}, "aé", 1, 1},
      {"a combining mark goes with its letter", "a" + e_acute, {K(Key::Left)}, "a" + e_acute, 1, 1},
      {"Backspace takes the whole cluster", "a" + e_acute, {K(Key::Backspace)}, "a", 1, 1},
      {"Ctrl+Left by words",
       "one two three",
       {K(Key::Left, gfx::ModCtrl), K(Key::Left, gfx::ModCtrl)},
       "one two three",
       4,
       4},
      {"Ctrl+Right by words",
       "one two",
       {K(Key::Home), K(Key::Right, gfx::ModCtrl)},
       "one two",
       3,
       3},
      {"Ctrl+Backspace a word", "one two", {K(Key::Backspace, gfx::ModCtrl)}, "one ", 4, 4},
      {"Shift+Home selects to the start",
       "hello",
       {K(Key::Left), K(Key::Home, gfx::ModShift)},
       "hello",
       0,
       4},
      {"Left ends a selection at its start",
       "hello",
       {K(Key::Left, gfx::ModShift), K(Key::Left, gfx::ModShift), K(Key::Left)},
       "hello",
       3,
       3},
      {"typing replaces the selection", "hello", {Ctrl('a'), Type{"x"}}, "x", 1, 1},
      {"Delete at the caret", "abc", {K(Key::Home), K(Key::Delete)}, "bc", 0, 0},
      {"Delete at the end does nothing", "abc", {K(Key::Delete)}, "abc", 3, 3},
      {"cut", "hello world", {K(Key::Home, gfx::ModShift), Ctrl('x')}, "", 0, 0, "hello world"},
      {"copy keeps the text", "hi", {Ctrl('a'), Ctrl('c')}, "hi", 2, 0, "hi"},
      {"paste of two lines", "", {Type{"a\nb"}}, "a b", 3, 3},
      {"invalid UTF-8 and controls", "", {Type{"a\xff\x01\tb\r\nc"}}, "a\xEF\xBF\xBD b c", 8, 8},
  };
  for (const Case& c : cases) {
    LineEditor ed;
    ed.shaper = &theme();
    ed.SetText(c.start);
    testkit::FakeClipboard clip;
    for (const Step& s : c.steps) {
      if (const auto* k = std::get_if<gfx::KeyEvent>(&s)) {
        ed.Key(*k, &clip);
      } else {
        ed.Insert(std::get<Type>(s).text);
      }
    }
    EXPECT_EQ(ed.Text(), c.text) << c.name;
    EXPECT_EQ(ed.caret(), c.caret) << c.name;
    EXPECT_EQ(ed.anchor(), c.anchor) << c.name;
    EXPECT_EQ(clip.text, c.clip) << c.name;
  }
}

TEST(LineEditor, PasteThroughTheClipboardAndEnter) {
  LineEditor ed;
  testkit::FakeClipboard clip;
  clip.text = "x\ny";
  EXPECT_EQ(ed.Key(Ctrl('v'), &clip), Edit::Changed);
  EXPECT_EQ(ed.Text(), "x y");
  EXPECT_EQ(ed.Key(K(Key::Return), &clip), Edit::Submit);
  ed.submitOnEnter = false;
  EXPECT_EQ(ed.Key(K(Key::Enter), &clip), Edit::None);
  EXPECT_EQ(ed.Key(K(Key::Left), nullptr), Edit::Moved);
}

TEST(LineEditor, TextIsCutAt4096BytesOnACharacterBoundary) {
  LineEditor ed;
  ed.SetText(std::string(4095, 'a') + "é");  // 4097 bytes: the é does not fit
  EXPECT_EQ(ed.Text().size(), 4095u);
  EXPECT_EQ(ed.Insert("éé"), Edit::None);
  EXPECT_EQ(ed.Insert("b"), Edit::Changed);
  EXPECT_EQ(ed.Text().size(), 4096u);
  EXPECT_EQ(ed.Insert("c"), Edit::None);
  ed.Key(K(Key::Backspace), nullptr);
  ed.Key(K(Key::Backspace), nullptr);
  ed.Insert("ééé");  // two bytes free: one é
  EXPECT_EQ(ed.Text().size(), 4096u);
  EXPECT_EQ(ed.Text().substr(4094), "é");
}

TEST(LineEditor, PointerPlacesTheCaretDragsAndSelectsAWord) {
  LineEditor ed;  // without a shaper each character is one pixel wide
  ed.SetText("one two three");
  ed.Press(5.2f, 1, false);
  EXPECT_EQ(ed.caret(), 5u);
  ed.Drag(9);
  EXPECT_EQ(ed.selection(), (std::pair<size_t, size_t>{5, 9}));
  ed.Press(5, 2, false);
  EXPECT_EQ(ed.Selected(), "two");
  ed.Press(100, 1, false);
  EXPECT_EQ(ed.caret(), 13u);
}

TEST(LineEditor, ALongTextScrollsToKeepTheCaretInView) {
  LineEditor ed;
  ed.shaper = &theme();
  ed.SetText(std::string(200, 'w'));
  const float total = ed.Stops(20).back().x;
  ed.Key(K(Key::Home), nullptr);
  EXPECT_EQ(ed.Scroll(20, 300), 0);
  ed.Key(K(Key::End), nullptr);
  EXPECT_FLOAT_EQ(ed.Scroll(20, 300), total - 298);
  ed.Key(K(Key::Home), nullptr);
  EXPECT_EQ(ed.Scroll(20, 300), 0);
  ed.SetText("short");
  EXPECT_EQ(ed.Scroll(20, 300), 0);
}

}  // namespace
}  // namespace ui
