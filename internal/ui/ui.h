// The window's immediate-mode interface: every frame, Layout handles the
// frame's input and draws the whole window again from a copy of the hub's
// snapshot and the little state kept here. Every user intent leaves through
// Actions. Used only on the window loop's task, without locks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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
#include "ui/qr.h"

namespace ui {

// A player's head image; the hub's face cache hands out the same value for
// a player until it fetches that head again.
using Image = std::shared_ptr<const codec::Image>;

// One click recogniser per id ever registered: hover and pressed state,
// this frame's click area, and the completed clicks (press points) the
// next input pass handles.
struct Click {
  bool hovered = false;
  bool pressed = false;
  std::vector<gfx::Point> done;
};

// A registered click area of the frame, in registration order; the last one
// under the pointer takes it.
struct area {
  std::string id;
  Rect r;
  gfx::Cursor cursor = gfx::Cursor::Hand;
};

// One focusable element of the latest drawing.
struct target {
  std::string id;
  Rect r;              // clipped to its scroll area's view; unclipped when hidden
  std::string scroll;  // the scroll area it lies in; empty = none
  float ry = 0;        // top within the scrolled content, units
  float rh = 0;        // height, units
  bool hidden = false;
};

// The last press, for the ghost-press guard.
struct pressed {
  std::string id;
  std::string label;
  std::string page;
  base::Time at{};
  gfx::Point where;
};

// One named scroll area.
struct scroller {
  float off = 0;  // units scrolled from the top, within 0 and max
  float max = 0;  // units of content below the view; 0 when it all fits
  Rect view;      // the visible area in pixels, set by its owner each frame
  bool tag = false;
  void clamp() { off = std::clamp(off, 0.f, std::max(max, 0.f)); }
};

// A world someone is playing now: one card of the main screen.
struct liveWorld : app::BackupWorld {
  std::optional<worldsync::Friend> friend_;
  std::string server;
  std::vector<std::string> who;
  // The controller hint of the card's Join button.
  std::string joins() const { return who.size() < 2 ? "Join " + Host : "Join"; }
  // Who is playing, like "Alex and Sam are playing"; line adds
  // " · Creative" for a creative world.
  std::string playing() const;
  std::string line() const;
};

// A draggable row of the groups tree.
struct item {
  int64_t person = 0;  // 0 for a group
  int64_t sub = 0;     // 0 for a person
  std::string name, uuid;
  std::string id() const {
    return sub != 0 ? "group:" + std::to_string(sub) : "who:" + std::to_string(person);
  }
};
struct place {
  item it;
  int64_t group = 0;
  int depth = 0;
  Rect r;
};

// Drag and drop state of the groups tree.
struct carrying {
  int tag = 2;  // the UI's own pointer area is 1
  std::vector<place> rows, boxes;
  Rect view;
  std::optional<item> down;
  gfx::Point from;
  std::optional<item> it;
  bool byPad = false;  // the carry was started with the controller
  gfx::Point at;
  std::optional<item> went;
  int64_t to = 0;
};

struct line;  // a line of the history timeline (ui/history.h)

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

  using Action = std::function<void()>;

  // Registration, while drawing. hitIn answers (hovered, focused).
  std::pair<bool, bool> hitIn(const d& dc, const std::string& id, const Rect& r, Action action,
                              const std::string& scroll = "", float top = 0, float height = 0);
  std::pair<bool, bool> hit(const d& dc, const std::string& id, const Rect& r, Action action) {
    return hitIn(dc, id, r, std::move(action));
  }
  bool tapOnly(const d& dc, const std::string& id, const Rect& r, Action action);
  void ring(const d& dc, const Rect& r, double radius);
  // The scroller of a named area, made on first use.
  scroller& scroll(const std::string& name) { return scrolls[name]; }
  // A pointer area of a tag: its pointer events of each frame are kept for
  // it (all of them while it holds the grab).
  void pointerArea(int tag, const Rect& r) { tagAreas_.push_back({tag, r}); }
  const std::vector<gfx::PointerEvent>& pointerEvents(int tag) { return tagEvents_[tag]; }
  // Pointer events go to the tag alone until the pointer is released; the
  // click recognisers are cancelled.
  void grab(int tag);

  // Focus.
  void activate(const std::string& id);
  void press();
  void setFocus(const target& t);
  void focusEditor(const std::string& id);
  std::string defaultFocus() const;
  void move(int dx, int dy);
  void tab(bool backwards);
  void scrollTo(const target& t);
  void back();
  Action backTo();
  void goBack();
  void pressY();
  std::pair<std::string, bool> moreFor() const;
  bool again(const std::string& id, std::optional<gfx::Point> where);
  void input(const d& dc);
  void settleFocus();

  // Drag and drop of the groups tree. dragging runs first in the input
  // pass over the pointer events of carry.tag; a press on a movable row
  // arms it, 8 units of travel carry it, the release drops it on the box
  // under the chip. over: that box's group (0: none). drop: puts the
  // carried item down in a group (0: none), moving it when that is not its
  // group now. carried draws the chip and scrolls the friends area near
  // its edges. movable and pickUp: the controller's Y on a focused row.
  void dragging();
  void putDown() {
    carry.it.reset();
    carry.down.reset();
    carry.byPad = false;
  }
  void pickUp();
  std::pair<std::optional<item>, bool> movable() const;
  bool padCarry() const { return carry.it.has_value() && carry.byPad; }
  int64_t over() const;
  void drop(int64_t to);
  void carried(const d& dc, scroller& sc);
  void chip(const d& dc, const item& it, double x, double y);
  // A tree row: registered (hitIn) with its height, filled while hovered,
  // ringed while focused; answers hovered.
  bool row(const d& dc, const std::string& id, const Rect& r, Action action,
           const std::string& scroll, float top);
  // A name with an optional second line in `c`, from x, centred on mid.
  void person(const d& dc, const std::string& name, const std::string& second, gfx::Colour c,
              double x, double mid, double width);
  // The Friends section's content from its top T (y0: the top of the
  // scrolled content the controls register against); its height.
  double friendsList(const d& dc, double x, double w, double T, double y0);

  // Widgets.
  void button(const d& dc, const std::string& id, const std::string& text, bool primary,
              Action action, const std::string& scroll, double x, double y, double w, double h,
              double size, double top);
  double small(const d& dc, const std::string& id, const std::string& text, Action action,
               const std::string& scroll, double right, double mid, double top);
  void pill(const d& dc, const Rect& r, const std::string& text, bool hovered, bool focused);
  void link(const d& dc, const Rect& r, const std::string& text, bool hovered, bool focused,
            gfx::Align align, double size);
  void textLink(const d& dc, const std::string& id, const std::string& text, Action action,
                double x, double y);
  void addLink(const d& dc, const std::string& id, const std::string& text, Action action, double x,
               double y, const std::string& scroll = "", double top = 0);
  void field(const d& dc, const std::string& id, const std::string& label,
             const std::string& placeholder, double x, double y, double w);
  void scrollArea(const d& dc, scroller& sc, const std::function<void()>& content);
  void faces(const d& dc, const std::vector<worldsync::Member>& people, double x, double mid,
             double size);
  void backButton(const d& dc);

  // Forms. The body of a one-field card over the card rectangle (x, y, w,
  // h): the "name" field with its label and placeholder, the problem while
  // the field still holds what was sent, the main button "add" and
  // "cancel" (goBack). While `busy` the button reads "One moment…" and
  // ignores presses; otherwise a press (or Enter) keeps the typed text in
  // `sent` and hands it to `submit` untrimmed.
  void oneField(const d& dc, double x, double y, double w, double h, const std::string& label,
                const std::string& placeholder, const std::string& text, bool busy,
                std::function<void(const std::string&)> submit);
  // The game-mode chooser (x, y, w wide, 52 high): "mode:survival" and
  // "mode:creative", the one equal to `current` filled; a press hands its
  // key to `choose`. Sets modeOn.
  void modes(const d& dc, double x, double y, double w, const std::string& current,
             std::function<void(const std::string&)> choose);

  // The history timeline from x, content top `top`, `width` wide, `h` a
  // line, scrolled by `off` in the scroll area "history", for the page of
  // `row`. Lines outside the area's view register their targets and draw
  // nothing.
  void drawHistory(const d& dc, const std::vector<line>& lines, const std::string& picked, double x,
                   double top, double width, double h, double off, const app::Snapshot& s,
                   const app::BackupWorld& row);
  // The picked moment's button ("copy") ending at `right`, centred on `mid`;
  // its left edge, or `right` when there is none.
  double copyButton(const d& dc, const app::Moment& m, double right, double mid, double top,
                    const app::Snapshot& s, const app::BackupWorld& row);

  // The world page's people panel, drawn from x (w wide) at the content
  // top y for the snapshot's page, in the scroll area "people"; each answers
  // the height it used. whoCanPlay: the owner's tick tree of who may play
  // (friends and groups, people seen on the world, people of the world it
  // was copied from). worldPeople: the world's people, read-only, with what
  // each is doing.
  double whoCanPlay(const d& dc, double x, double w, double y, const app::Snapshot& s);
  double worldPeople(const d& dc, double x, double w, double y, const app::Snapshot& s);

  // The main screen's parts: a world row (ry: its top in the scrolled
  // list), a live card, the New world row, the players card; whether a card
  // of the last main screen shows a friend's world or server.
  void backupRow(const d& dc, double x, double y, double w, double ry,
                 const app::BackupWorld& world);
  void liveCard(const d& dc, double x, double y, double w, const liveWorld& card);
  bool isLive(const worldsync::Friend& f) const;
  void newWorld(const d& dc, double x, double y, double w);
  void playersCard(const d& dc, double x, double w);

  // Overlays.
  void notice(const d& dc, const std::string& text);
  void hints(const d& dc, const app::Snapshot& s);
  std::string aHint(const app::Snapshot& s) const;
  std::string bHint(const app::Snapshot& s);

  // The image operation of an image, made once and kept.
  ImageOp imageOp(const Image& img);
  // The QR code of `text` filling a pixel rectangle, from the cache (qrFor,
  // qr) while the text stays the same; nothing for an empty text or one the
  // encoder refuses.
  void drawQR(const d& dc, const std::string& text, const Rect& r);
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
  gfx::Clipboard* Clip = nullptr;  // the editors' cut, copy and paste
  bool PadMode = false;
  std::function<Image(const std::string& uuid)> Face;

  // The window loop's own state.
  const gfx::Shaper* th = nullptr;
  std::map<std::string, Click> clicks;
  std::map<std::string, Action> acts;
  std::vector<area> areas;  // this frame's click areas, in registration order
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
  // The QR encoder drawQR calls; tests count its calls.
  std::function<base::Result<QrCode>(std::string_view)> qrEncode = EncodeQr;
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
  // Screen routines put in from outside (a screen under test), by screen;
  // the built-in one draws where none is set.
  std::map<int, std::function<void(const d&)>> screens;

 private:
  friend std::unique_ptr<UI> New(Actions* actions);
  void screenChanged(app::Screen now, const std::string& key);
  void presetEditors();
  void noticeTimer(gfx::Frame& gtx);
  void drawScreen(const d& dc);

  std::string hitAt(gfx::Point p) const;
  bool onCanvas(gfx::Point p) const;
  void pointer(const gfx::PointerEvent& e);
  void wheel(const gfx::WheelEvent& e);
  void editors(const std::vector<gfx::InputEvent>& events);
  void keys(const std::vector<gfx::InputEvent>& events);
  void controller();
  void finishPointer(gfx::Frame& gtx);
  void drawEditor(const d& dc, LineEditor& ed, const std::string& placeholder, double x, double y,
                  double w);
  const target* find(const std::string& id) const;
  LineEditor* keyboard();  // the editor holding the keyboard focus, if any

  // The main screen's own helpers: the right column's sign-in side, and the
  // natural widths of button labels kept between frames (a long list
  // measures the same few labels on every row).
  double labelWidth(const d& dc, const std::string& text, int weight, double size);
  friend struct tree;  // measures its names through labelWidth
  std::unordered_map<std::string, double> widths_;

  // The frame being drawn, its canvas and the pointer.
  gfx::Frame* gtx_ = nullptr;
  base::Time now_{};
  gfx::Point canvasAt_;  // the canvas's offset in the window
  int cw_ = 0, ch_ = 0;
  gfx::Point ptr_;
  bool ptrIn_ = false;
  std::string hovered_;  // the id the pointer was over when this frame began
  std::string down_;     // the id pressed and not yet released
  gfx::Point downAt_;
  LineEditor* dragEd_ = nullptr;  // the editor a pointer press selects in
  int grab_ = 0;
  std::vector<std::pair<int, Rect>> tagAreas_;
  std::map<int, std::vector<gfx::PointerEvent>> tagEvents_;
  // The caret to hand back to the window, canvas pixels.
  std::optional<Rect> caretRect_;

  // Screen slots the screen routines fill.
  void signIn(const d& dc);
  void backups(const d& dc);
  void worldPage(const d& dc);
  void oneFieldForm(const d& dc, const char* title, const char* label, const char* placeholder,
                    const char* button, void (Actions::*action)(const std::string&));
  void friendPage(const d& dc);
  void newCopyPage(const d& dc);
  void groupCard(const d& dc);
  void connect(const d& dc);
  void newWorldCard(const d& dc);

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

// Whether something is reported for the world the New world row starts
// (the new-world form's name, else "New world").
bool startingNew(const app::Snapshot& snap);

}  // namespace ui
