// A window without a window, for screen tests: a UI over FakeActions, a
// fake clipboard, a fake clock and fake hooks (8 x 8 heads, PadOK, PadLog),
// driven by events in canvas units and read back from its recorded frames.
//
//   auto h = testkit::UiHarness::New();
//   h->snap.Screen = app::ScreenWorlds;
//   h->ui().screens[app::ScreenWorlds] = [&](const ui::d& dc) { ... };
//   h->frame();
//   EXPECT_TRUE(h->click("play:w1"));
//   EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"PlayBackup w1"}));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/png.h"
#include "gfx/input.h"
#include "testing/fake_actions.h"
#include "testing/fake_clock.h"
#include "ui/ui.h"

namespace testkit {

class FakeClipboard : public gfx::Clipboard {
 public:
  std::string Get() override { return text; }
  void Set(const std::string& t) override { text = t; }
  std::string text;
};

// One drawn fill, stroke, text or path (its box the bounds of its points),
// in canvas units.
struct Drawn {
  enum Kind { Fill, Stroke, Text, Path } kind = Fill;
  gfx::Box box;
  int role = 0;  // palette role, 0 for a fixed colour
  gfx::Colour colour;
  float radius = 0, width = 0;  // units
  std::string text;
};

// One drawn picture: the box its whole scaled bitmap covers (before any
// clip) in canvas units, and its scale in pixels a bitmap pixel.
struct Pictured {
  gfx::Box box;
  float scale = 1;
  gfx::Sampling sampling = gfx::Sampling::Smooth;
  std::shared_ptr<const gfx::Bitmap> bitmap;
};

class UiHarness {
 public:
  // A window of 1280 x 800 or 2560 x 1600 pixels (or any other size).
  static std::unique_ptr<UiHarness> New(int width = 1280, int height = 800);

  ui::UI& ui() { return *ui_; }
  FakeActions& actions() { return actions_; }
  FakeClipboard& clipboard() { return clip_; }
  FakeClock& clock() { return clock_; }
  // The UI's controller queue, for a real pipe reader to fill.
  std::shared_ptr<ui::PadQueue> queue() { return queue_; }

  // The snapshot every frame draws, and the hooks' answers.
  app::Snapshot snap;
  bool padOK = true;
  std::vector<std::string> padLog;
  std::vector<std::string> heads;  // UUIDs the Face hook has a head for

  // Draws a frame with the events gathered since the last one.
  void frame();
  // Events, each followed by a frame unless inside Batch. Positions are
  // canvas units.
  ::testing::AssertionResult click(const std::string& id);
  void move(double x, double y);
  void press(double x, double y, int clicks = 1);
  void release(double x, double y);
  void wheel(double x, double y, double dy);  // dy in pixels
  void drag(double x0, double y0, double x1, double y1);
  void key(gfx::Key k, uint8_t mods = 0, char ch = 0);
  void ctrl(char ch) { key(gfx::Key::Other, gfx::ModCtrl, ch); }
  void type(const std::string& text);
  void paste(const std::string& text);  // into the clipboard, then Ctrl+V
  void pad(int press);
  void event(gfx::InputEvent e);

  // Gathers the events of the calls inside one frame, drawn when it ends.
  class Batch {
   public:
    explicit Batch(UiHarness& h) : h_(h) { ++h_.batch_; }
    ~Batch() {
      if (--h_.batch_ == 0) h_.frame();
    }

   private:
    UiHarness& h_;
  };

  // What the last frame shows.
  const std::string& focus() { return ui_->focus; }
  bool padMode() { return ui_->PadMode; }
  const std::vector<ui::target>& targets() { return ui_->targets; }
  std::vector<std::string> ids();  // the click areas' ids
  ui::scroller& scroller(const std::string& name) { return ui_->scroll(name); }
  int redraws() const { return redraws_; }  // frames that asked for another
  std::optional<base::Time> redraw() const { return result_redraw_; }
  const gfx::FrameResult& result() const { return result_; }
  gfx::Cursor cursor() const { return result_.cursor; }
  const std::vector<Drawn>& drawn() const { return drawn_; }
  // The one text drawn with exactly this content (fails unless one).
  ::testing::AssertionResult text(const std::string& content, Drawn* out = nullptr);
  std::vector<std::string> textsIn(gfx::Box units);
  std::vector<Drawn> fills(int role = -1) const;  // -1: any role
  std::vector<Drawn> strokes(int role = -1) const;
  std::vector<Drawn> paths(int role = -1) const;
  const std::vector<Pictured>& pictures() const { return pictures_; }
  // Fills and strokes lying wholly inside a rectangle (units).
  std::vector<Drawn> fillsIn(gfx::Box units, int role = -1) const;
  std::vector<Drawn> strokesIn(gfx::Box units, int role = -1) const;
  // The centre of an id's click area, units; none when not drawn.
  std::optional<gfx::Point> centre(const std::string& id);
  codec::Image png();
  double scale() const { return scale_; }

 private:
  std::vector<Drawn> ofKind(Drawn::Kind kind, int role) const;
  UiHarness(int w, int h);
  gfx::Point ToWindow(double x, double y) const;
  void Step();

  int width_, height_;
  double scale_ = 1;
  gfx::Point offset_;
  FakeActions actions_;
  FakeClipboard clip_;
  FakeClock clock_;
  std::shared_ptr<ui::PadQueue> queue_;
  std::unique_ptr<ui::UI> ui_;
  gfx::OpList ops_;
  std::vector<gfx::InputEvent> pending_;
  gfx::FrameResult result_;
  std::optional<base::Time> result_redraw_;
  std::vector<Drawn> drawn_;
  std::vector<Pictured> pictures_;
  int redraws_ = 0;
  int batch_ = 0;
  bool buttons_ = false;
};

// An 8 x 8 head whose colours follow the UUID.
ui::Image FakeHead(const std::string& uuid);

}  // namespace testkit
