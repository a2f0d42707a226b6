#include "ui/ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "gfx/canvas.h"
#include "testing/golden.h"
#include "ui/look.h"
#include "ui/sheet.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = base::FromUnixMillis(1766743200000);  // 2026-12-26 10:00 UTC

// Counts DismissNotice calls; the first one can be held until released.
class Dismisser : public Ignore {
 public:
  void DismissNotice() override {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  int WaitCalls(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return calls_ >= n; });
    return calls_;
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool hold_ = true;
};

struct Frame {
  gfx::OpList ops;
  gfx::Frame gtx;
  Frame(int w, int h, base::Time now = kNow) {
    gtx.width = w;
    gtx.height = h;
    gtx.now = now;
    gtx.ops = &ops;
  }
};

TEST(Look, PaletteAndAvatarColours) {
  EXPECT_EQ(colour(skyTop), (gfx::Colour{0x2d, 0x9f, 0xe0, 255}));
  EXPECT_EQ(colour(panel), (gfx::Colour{0x8f, 0xd4, 0xff, 28}));
  EXPECT_EQ(colour(warn), (gfx::Colour{0xff, 0xd0, 0x8a, 255}));
  EXPECT_EQ(look(), "sky");
  EXPECT_EQ(avatarColour(""), avatarColours[0]);
}

TEST(Hash, CountsCodePointsAndWraps) {
  EXPECT_EQ(hash(""), 0);
  EXPECT_EQ(hash("ab"), 97 * 31 + 98);
  EXPECT_EQ(hash("é"), 0xE9);  // one code point, not two bytes
  // Long names wrap in signed 64 bits as unsigned arithmetic does.
  const std::string name(40, 'z');
  uint64_t h = 0;
  for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
  EXPECT_EQ(hash(name), static_cast<int64_t>(h));
  const int64_t v = hash(name);
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  EXPECT_EQ(avatarColour(name), avatarColours[mag % 5]);
}

TEST(FreeName, SkipsTakenNamesIgnoringCase) {
  app::Snapshot snap;
  EXPECT_EQ(freeName(snap), "New World");
  snap.Backups.resize(3);
  snap.Backups[0].Name = "new world";
  EXPECT_EQ(freeName(snap), "New World 2");
  snap.Backups[1].Name = "NEW WORLD 2";
  snap.Backups[2].Name = "New World 4";
  EXPECT_EQ(freeName(snap), "New World 3");
}

TEST(Layout, CanvasScaleAndOffset) {
  Ignore none;
  auto u = New(&none);
  struct Case {
    int w, h;
    double s;
    float x, y;
  } cases[] = {
      {1280, 800, 1, 0, 0},          {2560, 1000, 1.25, 480, 0},
      {1000, 1000, 0.78125, 0, 187}, {1512, 982, 1512.0 / 1280, 0, 19},
      {1120, 700, 0.875, 0, 0},      {1, 1, 1.0 / 1280, 0, 0},
  };
  for (const Case& c : cases) {
    Frame f(c.w, c.h);
    Rect size = u->Layout(f.gtx, app::Snapshot{});
    EXPECT_EQ(size, (Rect{0, 0, c.w, c.h}));
    EXPECT_DOUBLE_EQ(f.gtx.ppu, c.s) << c.w << "x" << c.h;
    ASSERT_GE(f.ops.size(), 3u);
    EXPECT_EQ(std::get<gfx::Offset>(f.ops.ops()[2]), (gfx::Offset{c.x, c.y})) << c.w << "x" << c.h;
    EXPECT_TRUE(std::holds_alternative<gfx::Pop>(f.ops.ops().back()));
  }
  Frame f(1512, 982);
  u->Layout(f.gtx, app::Snapshot{});
  EXPECT_EQ(u->tagArea, (Rect{0, 0, 1512, 944}));
}

TEST(Layout, StaleNoticeHasOneDismissInFlight) {
  Dismisser hub;
  auto u = New(&hub);
  app::Snapshot snap;
  snap.Notice = "Couldn't reach Island. Check the internet, then try again.";
  snap.NoticeAt = kNow;
  {
    Frame f(1280, 800, kNow + 8s);  // exactly 8 s: still shown
    u->Layout(f.gtx, snap);
    ASSERT_TRUE(f.gtx.redraw.has_value());
    EXPECT_EQ(*f.gtx.redraw, kNow + 8050ms);
  }
  for (int i = 0; i < 10; ++i) {
    Frame f(1280, 800, kNow + 9s + i * 10ms);
    u->Layout(f.gtx, snap);
  }
  EXPECT_EQ(hub.WaitCalls(1), 1);
  hub.Release();
  // Once that call is done, a frame that still shows the notice asks again.
  for (int i = 0; i < 200 && hub.calls() < 2; ++i) {
    Frame f(1280, 800, kNow + 10s);
    u->Layout(f.gtx, snap);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(hub.calls(), 2);
}

TEST(Layout, ZeroNoticeTimeDismissesAtOnce) {
  Dismisser hub;
  hub.Release();
  auto u = New(&hub);
  app::Snapshot snap;
  snap.Notice = "Saved.";
  Frame f(1280, 800);
  u->Layout(f.gtx, snap);
  EXPECT_EQ(hub.WaitCalls(1), 1);
}

TEST(Layout, BusyAsksForARedrawIn500ms) {
  Ignore none;
  auto u = New(&none);
  app::Snapshot snap;
  snap.Starting = "New world";
  Frame f(1280, 800);
  u->Layout(f.gtx, snap);
  ASSERT_TRUE(f.gtx.redraw.has_value());
  EXPECT_EQ(*f.gtx.redraw, kNow + 500ms);
}

TEST(Layout, PresetsTheEditorsPerScreen) {
  Ignore none;
  auto u = New(&none);
  app::Snapshot snap;
  snap.Backups.resize(1);
  snap.Backups[0].Name = "New World";
  snap.Friend.Name = "Alex";
  snap.Friend.Minecraft = "alex_mc";
  snap.NewCopy.Name = "Island copy";
  snap.NewCopy.Mode = "creative";
  snap.Rename.Name = "Old name";
  struct Case {
    app::Screen screen;
    std::string name;
    std::string mode;
    std::string edFocus;
  } cases[] = {
      {app::ScreenNewGroup, "", "", "name"},
      {app::ScreenFriendPage, "Alex", "", "name"},
      {app::ScreenNewCopy, "Island copy", "creative", "name"},
      {app::ScreenRename, "Old name", "creative", "name"},
      {app::ScreenNewWorld, "New World 2", "survival", "name"},
      {app::ScreenWorlds, "New World 2", "survival", ""},
  };
  for (const Case& c : cases) {
    snap.Screen = c.screen;
    Frame f(1280, 800);
    u->Layout(f.gtx, snap);
    EXPECT_EQ(u->nameEd.Text(), c.name) << c.screen;
    EXPECT_EQ(u->mode, c.mode) << c.screen;
    EXPECT_EQ(u->edFocus, c.edFocus) << c.screen;
    EXPECT_EQ(u->nameEd.focused(), !c.edFocus.empty()) << c.screen;
    if (c.screen >= app::ScreenNewGroup) {
      EXPECT_EQ(u->nameEd.caret(), c.name.size());
      EXPECT_EQ(u->nameEd.AllSelected(), !c.name.empty());
    }
  }
  // A friend without a game name starts empty; a filled new-world card is
  // taken back with what was sent.
  snap.Friend.Minecraft.clear();
  snap.Screen = app::ScreenFriendPage;
  Frame f1(1280, 800);
  u->Layout(f1.gtx, snap);
  EXPECT_EQ(u->nameEd.Text(), "");
  snap.Screen = app::ScreenNewWorld;
  snap.NewWorld = {"Castle", "creative", "https://example.com/mod", "That isn't a link."};
  u->PadMode = true;
  Frame f2(1280, 800);
  u->Layout(f2.gtx, snap);
  EXPECT_EQ(u->nameEd.Text(), "Castle");
  EXPECT_EQ(u->mode, "creative");
  EXPECT_EQ(u->sent, "Castle");
  EXPECT_EQ(u->sentLink, "https://example.com/mod");
  EXPECT_EQ(u->addrEd.Text(), "https://example.com/mod");
  EXPECT_EQ(u->edFocus, "");  // controller mode leaves the keyboard focus alone
}

TEST(Layout, ScreenChangesResetAndMainScreenOffsetsComeBack) {
  Ignore none;
  auto u = New(&none);
  // A world page with nothing to focus, so that no default focus settles.
  u->screens[app::ScreenWorldPage] = [](const d&) {};
  app::Snapshot snap;
  snap.Screen = app::ScreenWorlds;
  Frame f0(1280, 800);
  u->Layout(f0.gtx, snap);
  u->scrolls["worlds"].off = 120;
  u->focus = "play:abc";
  u->dropping = 7;
  snap.Screen = app::ScreenWorldPage;
  snap.Page.ID = "abc";
  Frame f1(1280, 800);
  u->Layout(f1.gtx, snap);
  EXPECT_EQ(u->focus, "");
  EXPECT_EQ(u->dropping, 0);
  EXPECT_EQ(u->scrolls["worlds"].off, 0);
  EXPECT_EQ(u->left, "play:abc");
  u->focus = "x";
  snap.Page.ID = "def";  // another world page counts as a change
  Frame f2(1280, 800);
  u->Layout(f2.gtx, snap);
  EXPECT_EQ(u->focus, "");
  snap.Screen = app::ScreenWorlds;
  Frame f3(1280, 800);
  u->Layout(f3.gtx, snap);
  EXPECT_EQ(u->scrolls["worlds"].off, 120);
}

TEST(Layout, ScreensWithFixedTexts) {
  Ignore none;
  auto u = New(&none);
  app::Snapshot snap;
  struct Case {
    app::Screen screen;
    int64_t group;
    std::string title;
  } cases[] = {
      {app::ScreenNewGroup, 0, "New group"}, {app::ScreenAddFriend, 0, "Add a friend"},
      {app::ScreenRename, 0, "Rename copy"}, {app::ScreenRename, 5, "Group"},  // the group card
      {static_cast<app::Screen>(11), 0, ""},
  };
  for (const Case& c : cases) {
    snap.Screen = c.screen;
    snap.Rename.Group = c.group;
    Frame f(1280, 800);
    u->Layout(f.gtx, snap);
    EXPECT_EQ(u->form.title, c.title) << c.screen;
  }
}

TEST(Kit, PixelRoundingAndRectangles) {
  Ignore none;
  auto u = New(&none);
  for (double s : {1.0, 2.0, 1.25}) {
    gfx::OpList ops;
    gfx::Frame gtx;
    gtx.ppu = s;
    gtx.ops = &ops;
    d dc{gtx, *u->th};
    EXPECT_EQ(dc.px(10.5), static_cast<int>(std::round(10.5 * s)));
    EXPECT_EQ(dc.rect(1.3, 2.5, 10, 10), (Rect{dc.px(1.3), dc.px(2.5), dc.px(11.3), dc.px(12.5)}));
  }
}

TEST(Kit, PathsAtTwoScales) {
  Ignore none;
  auto u = New(&none);
  for (double s : {1.0, 2.0}) {
    gfx::OpList ops;
    gfx::Frame gtx;
    gtx.ppu = s;
    gtx.ops = &ops;
    d dc{gtx, *u->th};
    dc.check(1, 10, 20, 40);
    ASSERT_EQ(ops.size(), 2u);
    auto fill = std::get<gfx::Fill>(ops.ops()[0]);
    EXPECT_EQ(fill.box, (gfx::Box{float(10 * s), float(20 * s), float(50 * s), float(60 * s)}));
    EXPECT_EQ(fill.radius, float(8 * s));
    auto tick = std::get<gfx::Path>(ops.ops()[1]);
    ASSERT_EQ(tick.segments.size(), 3u);
    EXPECT_EQ(tick.segments[1].p[0], (gfx::Point{float(std::round((10 + 0.43 * 40) * s)),
                                                 float(std::round((20 + 0.71 * 40) * s))}));
    EXPECT_EQ(tick.width, float(std::round(0.14 * 40 * s)));
    ops.Reset();
    dc.branch(true, colour(outline), 100, 50, 300, 200);
    auto b = std::get<gfx::Path>(ops.ops()[0]);
    ASSERT_EQ(b.segments.size(), 5u);
    EXPECT_EQ(b.segments[1].kind, gfx::Segment::Cubic);
    EXPECT_EQ(b.segments[1].p[2], (gfx::Point{float(114 * s), float(78 * s)}));
    EXPECT_EQ(b.segments[3].kind, gfx::Segment::Quad);
    EXPECT_EQ(b.segments[3].p[1], (gfx::Point{float(126 * s), float(200 * s)}));
    EXPECT_EQ(b.segments[4].p[0], (gfx::Point{float(300 * s), float(200 * s)}));
    ops.Reset();
    dc.branch(false, colour(outline), 100, 50, 300, 200);
    EXPECT_EQ(std::get<gfx::Path>(ops.ops()[0]).segments[0].p[0],
              (gfx::Point{float(114 * s), float(109 * s)}));
  }
}

TEST(Kit, TextRoutines) {
  Ignore none;
  auto u = New(&none);
  gfx::OpList ops;
  gfx::Frame gtx;
  gtx.ppu = 1;
  gtx.ops = &ops;
  d dc{gtx, *u->th};
  const double w = dc.width("Play", 900, 18);
  EXPECT_GT(w, 20);
  EXPECT_LT(w, 60);
  EXPECT_EQ(dc.text1("Play", 900, colour(ink), 0, 0, 1000, 18), w);
  EXPECT_EQ(dc.text1("Play", 900, colour(ink), 0, 0, 10, 18), 10);
  ops.Reset();
  EXPECT_EQ(dc.textMid("Play", 900, colour(ink), gfx::Align::Middle, 100, 50, 200, 18), 200);
  const int lh = u->th->LineHeight(900, 18);
  EXPECT_EQ(std::get<gfx::Offset>(ops.ops()[0]), (gfx::Offset{100, float(50 - lh / 2)}));
  EXPECT_EQ(dc.text("a\nb\nc", 600, colour(ink), gfx::Align::Start, 2, 0, 0, 100, 16),
            2 * u->th->LineHeight(600, 16));
  EXPECT_EQ(dc.text("a b c", 600, colour(ink), gfx::Align::Start, 0, 0, 0, 0, 16),
            3 * u->th->LineHeight(600, 16));  // a zero width still lays out
  EXPECT_EQ(dc.facesWidth(0, 32), -4);
  EXPECT_EQ(dc.facesWidth(3, 32), 104);
  EXPECT_EQ(dc.facesWidth(5, 32), 104 + 8 + dc.width("+2", 800, 15));
}

TEST(Kit, ImagesCoverTheirRectangle) {
  Ignore none;
  auto u = New(&none);
  gfx::OpList ops;
  gfx::Frame gtx;
  gtx.ppu = 1;
  gtx.ops = &ops;
  d dc{gtx, *u->th};
  auto square = std::make_shared<codec::Image>(
      codec::Image{64, 64, std::vector<codec::Rgba>(64 * 64, {1, 2, 3, 255})});
  auto wide = std::make_shared<codec::Image>(
      codec::Image{64, 32, std::vector<codec::Rgba>(64 * 32, {1, 2, 3, 255})});
  dc.image(u->imageOp(square), Rect{0, 0, 42, 42}, 0);
  EXPECT_FLOAT_EQ(std::get<gfx::Picture>(ops.ops()[1]).scale, 42.f / 64);
  ops.Reset();
  dc.image(u->imageOp(wide), Rect{0, 0, 42, 42}, 0);
  EXPECT_FLOAT_EQ(std::get<gfx::Picture>(ops.ops()[1]).scale, 42.f / 32);
  EXPECT_EQ(std::get<gfx::Picture>(ops.ops()[1]).sampling, gfx::Sampling::Nearest);
  ops.Reset();
  dc.image(ImageOp{}, Rect{0, 0, 42, 42}, 4);  // no pixels: only the clip
  EXPECT_EQ(ops.size(), 2u);
  // Made once per image value.
  EXPECT_EQ(u->imageOp(square).bitmap, u->imageOp(square).bitmap);
  EXPECT_EQ(u->images.size(), 2u);
}

codec::Image Render(UI& u, int w, int h, void (*draw)(UI&, gfx::Frame&)) {
  gfx::OpList ops;
  gfx::Frame gtx;
  gtx.width = w;
  gtx.height = h;
  gtx.ops = &ops;
  draw(u, gtx);
  gfx::Canvas canvas(w, h, u.th);
  canvas.Paint(ops);
  return canvas.Image();
}

void Background(UI& u, gfx::Frame& gtx) { background(d{gtx, *u.th}); }

TEST(Golden, BackgroundAndKitSheet) {
  Ignore none;
  auto u = New(&none);
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_TRUE(testkit::Golden(TESTDATA, "background-" + size, Render(*u, w, h, Background)));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "kit-" + size, Render(*u, w, h, KitSheet)));
  }
}

}  // namespace
}  // namespace ui
