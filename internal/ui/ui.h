// The window's immediate-mode interface: every frame, Layout handles the
// frame's input and draws the whole window again from a copy of the hub's
// snapshot and the little state kept here. Every user intent leaves through
// Actions. Used only on the window loop's task, without locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/snapshot.h"
#include "base/context.h"
#include "codec/png.h"
#include "gfx/frame.h"
#include "gfx/shaper.h"
#include "ui/actions.h"
#include "ui/editor.h"
#include "ui/kit.h"
#include "ui/pad.h"

namespace ui {

// A player's head image; the hub's face cache hands out the same value for
// a player until it fetches that head again.
using Image = std::shared_ptr<const codec::Image>;

// The state the input, widget and screen routines keep; they grow it.
struct Click {
  bool hovered = false;
  bool pressed = false;
};
struct target {
  std::string id;
  Rect r;
};
struct liveWorld {
  std::string id;
};
struct pressed {
  std::string id;
  base::Time at{};
  std::string label;
};
struct carrying {
  bool on = false;
  bool byPad = false;  // started by the controller
  std::string row;
  std::string went;  // where the last carry went
};
struct scroller {
  float offset = 0;
};

// The text shaper over the Nunito collection and its fallback, built once
// for the process (a broken font build ends the program here).
const gfx::Shaper& theme();

class UI {
 public:
  UI() = default;
  ~UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // Draws one frame; returns the window's size, the frame's dimensions.
  Rect Layout(gfx::Frame& gtx, const app::Snapshot& snap);

  // The image operation of an image, made once and kept.
  ImageOp imageOp(const Image& img);
  // The letter avatar of a name, and the player's face when the Face hook
  // has one.
  void avatar(const d& dc, const std::string& name, double x, double y, double size);
  void face(const d& dc, const std::string& name, const std::string& uuid, double x, double y,
            double size);

  // Host hooks and what the host reads back.
  Actions* Do = nullptr;
  std::shared_ptr<PadQueue> Pad;
  std::function<bool()> PadOK;
  std::function<void(const char*)> PadLog;
  bool PadMode = false;
  std::function<Image(const std::string& uuid)> Face;

  // The window loop's own state.
  const gfx::Shaper* th = nullptr;
  std::map<std::string, Click> clicks;
  std::map<std::string, std::function<void()>> acts;
  std::vector<target> targets;
  std::vector<liveWorld> live;
  double midX = 0;
  std::string mainLabel;
  std::string modeOn;
  bool wasPlaying = false;
  std::string focus;
  bool shown = false;
  app::Screen screen = app::ScreenNone;
  std::string page;
  std::string main;
  pressed last;
  int64_t dropping = 0;
  std::string mode;
  std::string sent;
  std::map<std::string, std::string> labels;
  std::vector<std::string> trail, trailAt;
  std::string backAt;
  std::string picked;
  carrying carry;
  std::string reveal;
  int64_t newGroup = 0;
  std::vector<worldsync::Member> also;
  bool moreSug = false;
  std::map<Image, ImageOp> images;
  std::string qrFor;
  ImageOp qr;
  LineEditor nameEd, addrEd;
  std::string edFocus;
  std::string sentLink;
  std::map<std::string, scroller> scrolls;
  int tag = 1;
  Rect tagArea;  // the canvas, registered for the UI's own input tag
  std::map<std::string, float> offs;
  std::string left;
  bool settle = false;
  app::Snapshot snap;

 private:
  friend std::unique_ptr<UI> New(Actions* actions);
  void screenChanged(app::Screen now, const std::string& key);
  void presetEditors();
  void noticeTimer(gfx::Frame& gtx);
  void drawScreen(const d& dc);

  // Input, toast, focus settling and hints; their routines fill these.
  void input(const d&) {}
  void toast(const d&) {}
  void settleFocus() {}
  void hints(const d&) {}
  void putDown() { carry = carrying{}; }

  // Screen slots the screen routines fill.
  void signIn(const d&) {}
  void backups(const d&) {}
  void worldPage(const d&) {}
  void oneFieldForm(const d&, const char* title, const char* label, const char* placeholder,
                    const char* button, void (Actions::*action)(const std::string&));
  void friendPage(const d&) {}
  void newCopyPage(const d&) {}
  void groupCard(const d&) {}
  void connect(const d&) {}
  void newWorldCard(const d&) {}

  // One DismissNotice in flight at a time, joined before the UI goes.
  std::atomic<bool> dismissing_{false};
  base::Task dismiss_;

 public:
  // The texts of the one-field form drawn this frame (its routine draws
  // them).
  struct OneField {
    std::string title, label, placeholder, button;
  } form;
};

// A new UI acting through `actions`: the theme over the font collection, the
// empty maps, both editors single-line and submitting on Enter.
std::unique_ptr<UI> New(Actions* actions);

// The first default world name no row of the worlds list has, ignoring
// case: "New World", else "New World 2", "New World 3", ...
std::string freeName(const app::Snapshot& snap);

}  // namespace ui
