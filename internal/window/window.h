// The application's one window, as the window loop sees it: a stream of
// events (configuration, frame, view, destroyed) and a place to hand each
// frame's drawing. Requests from other tasks (redraw, raise, leave) go
// through a Door, which stays safe to use after the window is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gfx/input.h"
#include "gfx/oplist.h"
#include "gfx/shaper.h"

namespace window {

struct Options {
  std::string title;
  int minWidth = 0, minHeight = 0;  // device-independent units
  int width = 0, height = 0;
};

struct Event {
  enum Kind { Destroyed, Config, Frame, View } kind = Destroyed;
  base::Error err;       // Destroyed: why, when it was not a close
  bool focused = false;  // Config: the window is in front
  int width = 0;         // Frame: the window's size in pixels
  int height = 0;
  base::Time now{};                    // Frame: the frame's time
  std::vector<gfx::InputEvent> input;  // Frame: the input since the last frame
  void* view = nullptr;                // View: the native window
};

// Requests from any task. Once the window is closed they are dropped.
class Door {
 public:
  virtual ~Door() = default;
  // Draw a frame soon; requests before that frame are one.
  virtual void Redraw() = 0;
  // Bring the window to the front, then draw.
  virtual void Raise() = 0;
  // Close the window: the loop sees Destroyed.
  virtual void Leave() = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  // Title and sizes; shows the window.
  virtual void SetOptions(const Options& o) = 0;
  // Waits for the next event: an outside event, a request, or the earliest
  // redraw asked for.
  virtual Event Next() = 0;
  // Shows a frame's drawing; `redraw` is the next frame the drawing asked
  // for, if any.
  virtual void Draw(const gfx::OpList& ops, std::optional<base::Time> redraw) = 0;
  virtual std::shared_ptr<Door> door() = 0;
  // What the frame hands back: the cursor, text input and its caret, the
  // pointer grab.
  virtual void Apply(const gfx::FrameResult&) {}
};

// The system clipboard through SDL; used on the window loop's thread.
std::unique_ptr<gfx::Clipboard> SdlClipboard();

// An SDL window, made hidden; SetOptions shows it. Must be made and used on
// the thread that runs the window loop (the main thread). The shaper names
// the faces of text and must outlive the window.
base::Result<std::unique_ptr<Window>> Open(const gfx::Shaper* shaper);

// For the program as tests run it: every window Open makes after this is
// handed to `wrap`, which may put a window of its own around it (one that
// also records each frame). Set on the main thread before the first Open.
using OpenHook =
    std::function<std::unique_ptr<Window>(std::unique_ptr<Window>, const gfx::Shaper*)>;
void SetOpenHook(OpenHook wrap);

}  // namespace window
