// What the window hands a frame besides its size and time: the input that
// came since the previous frame, in order. And what the frame hands back:
// the cursor, whether text is being typed and where the caret is, whether
// the pointer is grabbed. Positions are window pixels.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gfx/oplist.h"

namespace gfx {

enum class PointerKind : uint8_t { Press, Release, Move, Cancel };
enum class PointerSource : uint8_t { Mouse, Touch };

// Mouse buttons held (for a press or release, the one that changed, too).
enum Buttons : uint8_t {
  ButtonPrimary = 1,
  ButtonSecondary = 2,
  ButtonTertiary = 4,
};

struct PointerEvent {
  PointerKind kind = PointerKind::Move;
  Point at;
  uint8_t buttons = 0;
  PointerSource source = PointerSource::Mouse;
  int clicks = 1;  // presses in a row at one place (2: a double click)
};

// Scroll distances in pixels; positive dy scrolls the content up (shows
// what lies below).
struct WheelEvent {
  Point at;
  float dx = 0, dy = 0;
};

enum class Key : uint8_t {
  Other,  // a key no routine names; `ch` may hold its character
  Up,
  Down,
  Left,
  Right,
  Tab,
  Return,
  Enter,  // the keypad's
  Space,
  Escape,
  Backspace,
  Delete,
  Home,
  End,
};

enum Mods : uint8_t {
  ModShift = 1,
  ModCtrl = 2,
  ModAlt = 4,
  ModSuper = 8,
};

struct KeyEvent {
  Key key = Key::Other;
  char ch = 0;  // lower-case letter or digit of an Other key, else 0
  uint8_t mods = 0;
  bool down = true;
  bool repeat = false;
};

// Text typed or committed by an input method, UTF-8.
struct TextEvent {
  std::string text;
};

using InputEvent = std::variant<PointerEvent, WheelEvent, KeyEvent, TextEvent>;

enum class Cursor : uint8_t { Default, Hand, Text };

struct FrameResult {
  Cursor cursor = Cursor::Default;
  bool textInput = false;  // an editor holds the keyboard
  Box caret;               // the caret's rectangle while textInput
  bool grab = false;       // pointer events belong to this window until release
};

// The system clipboard's text.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::string Get() = 0;
  virtual void Set(const std::string& text) = 0;
};

}  // namespace gfx
