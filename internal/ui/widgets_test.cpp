#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace ui {
namespace {

using ::testing::ElementsAre;
using testkit::Drawn;

// A harness whose worlds screen is `draw`.
std::unique_ptr<testkit::UiHarness> On(std::function<void(UI&, const d&)> draw, int w = 1280,
                                       int h = 800) {
  auto hs = testkit::UiHarness::New(w, h);
  hs->snap.Screen = app::ScreenWorlds;
  UI* u = &hs->ui();
  hs->ui().screens[app::ScreenWorlds] = [u, draw](const d& dc) { draw(*u, dc); };
  hs->frame();
  return hs;
}

TEST(Widgets, ButtonsPillsAndSmall) {
  double left1 = 0, left2 = 0;
  auto h = On([&](UI& u, const d& dc) {
    u.button(
        dc, "p", "Play", true, [] {}, "", 100, 100, 200, 56, 18, 0);
    u.button(
        dc, "q", "Other", false, [] {}, "", 100, 200, 200, 56, 18, 0);
    left1 = u.small(
        dc, "s1", "Copy", [] {}, "", 1000, 400, 0);
    left2 = u.small(
        dc, "s2", "Rename", [] {}, "", left1, 400, 0);
  });
  UI& u = h->ui();
  Drawn t;
  ASSERT_TRUE(h->text("Play", &t));
  EXPECT_EQ(t.role, greenInk);
  EXPECT_FLOAT_EQ(t.width, 18);  // the size passed
  ASSERT_TRUE(h->text("Other", &t));
  EXPECT_FLOAT_EQ(t.width, 16);  // a non-primary button draws 16 whatever it is passed
  EXPECT_EQ(u.labels["p"], "Play");
  gfx::Frame f;
  const d dc{f, *u.th};
  const double w1 = dc.width("Copy", 800, 16) + 32, w2 = dc.width("Rename", 800, 16) + 32;
  EXPECT_DOUBLE_EQ(left1, 1000 - w1);
  EXPECT_DOUBLE_EQ(left2, left1 - w2);  // chained: right next to the first
  ASSERT_EQ(h->fills(green).size(), 1u);
  EXPECT_EQ(h->fills(green)[0].box, (gfx::Box{100, 100, 300, 156}));
  EXPECT_EQ(h->strokesIn(gfx::Box{90, 190, 310, 260}, outline).size(), 1u);  // the pill
  EXPECT_EQ(h->strokes(outline).size(), 3u);  // the pill and both small ones
  // Hovered: the primary fill turns, the pill's stroke turns ink.
  h->move(150, 120);
  h->frame();
  EXPECT_EQ(h->fills(greenHover).size(), 1u);
  h->move(150, 220);
  h->frame();
  EXPECT_EQ(h->strokes(ink).size(), 1u);
}

TEST(Widgets, RingOnlyInControllerMode) {
  auto h = On([](UI& u, const d& dc) {
    u.button(
        dc, "p", "Play", true, [] {}, "", 100, 100, 200, 56, 18, 0);
  });
  UI& u = h->ui();
  u.focus = "p";
  u.shown = true;
  h->frame();
  EXPECT_TRUE(h->strokes(yellow).empty());
  u.PadMode = true;
  h->frame();
  ASSERT_EQ(h->strokes(yellow).size(), 1u);
  const Drawn r = h->strokes(yellow)[0];
  EXPECT_EQ(r.box, (gfx::Box{95, 95, 305, 161}));
  EXPECT_FLOAT_EQ(r.radius, 17);
  EXPECT_FLOAT_EQ(r.width, 5);
}

TEST(Widgets, FieldBeingTypedInIsGreenWithoutARing) {
  auto h = testkit::UiHarness::New();
  h->snap.Screen = app::ScreenNewGroup;
  UI& u = h->ui();
  u.screens[app::ScreenNewGroup] = [&](const d& dc) {
    u.field(dc, "name", "Name", "Like it", 400, 200, 480);
  };
  u.PadMode = true;
  h->frame();
  ASSERT_EQ(u.edFocus, "name");
  ASSERT_EQ(h->strokes(green).size(), 1u);
  EXPECT_EQ(h->strokes(green)[0].box, (gfx::Box{400, 230, 880, 286}));
  EXPECT_TRUE(h->strokes(yellow).empty());
  EXPECT_TRUE(h->result().textInput);
  EXPECT_TRUE(h->text("Like it"));  // the placeholder, the field being empty
  u.focusEditor("");
  u.focus = "name";
  u.shown = true;
  h->frame();
  EXPECT_EQ(h->strokes(outline).size(), 1u);
  EXPECT_EQ(h->strokes(yellow).size(), 1u);
  EXPECT_FALSE(h->result().textInput);
  h->move(500, 250);
  EXPECT_EQ(h->cursor(), gfx::Cursor::Text);
}

TEST(Widgets, ScrollAreaThumb) {
  float max = 0;
  auto h = On(
      [&](UI& u, const d& dc) {
        scroller& sc = u.scroll("backups");
        sc.view = dc.rect(100, 100, 400, 300);
        u.scrollArea(dc, sc, [&] { sc.max = max; });
      },
      2560, 1600);
  EXPECT_TRUE(h->fills(outline).empty());  // max 0: no thumb
  EXPECT_FALSE(h->scroller("backups").tag);
  max = 300;
  h->frame();
  h->scroller("backups").off = 150;
  h->frame();
  ASSERT_EQ(h->fills(outline).size(), 1u);
  const Drawn t = h->fills(outline)[0];
  // H = 600 pixels, p = 2: length 600 * 600 / (600 + 600) = 300 pixels, top
  // 200 + 150 / 300 * 300 = 350 pixels.
  EXPECT_EQ(t.box, (gfx::Box{496, 175, 500, 325}));
  EXPECT_EQ(t.colour.a, 200);
}

TEST(Widgets, AvatarsAndFaces) {
  std::vector<worldsync::Member> four(4), three(3);
  for (int i = 0; i < 4; ++i) four[i].Name = "P" + std::to_string(i);
  for (int i = 0; i < 3; ++i) three[i].Name = "Q" + std::to_string(i);
  four[1].UUID = "head";
  four[2].UUID = "nohead";
  auto h = On([&](UI& u, const d& dc) {
    u.avatar(dc, "élan…", 10, 10, 40);
    u.avatar(dc, "", 60, 10, 40);
    u.faces(dc, four, 100, 200, 32);
    u.faces(dc, three, 100, 300, 32);
  });
  h->heads = {"head"};
  h->frame();
  EXPECT_TRUE(h->text("É"));
  EXPECT_TRUE(h->text("?"));
  EXPECT_TRUE(h->text("+1"));
  EXPECT_FALSE(h->text("+0"));
  Drawn plus;
  ASSERT_TRUE(h->text("+1", &plus));
  EXPECT_FLOAT_EQ(plus.box.x0, 100 + 3 * 36 + 4);
  // Letter squares for all but the one with a head image.
  int squares = 0;
  for (const Drawn& f : h->fills()) squares += f.role == 0 && f.box.width() == 32;
  EXPECT_EQ(squares, 2 + 3);
  EXPECT_EQ(h->fills()[0].colour, avatarColour("élan…"));
}

TEST(Widgets, LinksAndBack) {
  auto h = testkit::UiHarness::New();
  h->snap.Screen = app::ScreenWorldPage;
  h->snap.Page.ID = "w";
  UI& u = h->ui();
  u.screens[app::ScreenWorldPage] = [&](const d& dc) {
    u.backButton(dc);
    u.textLink(
        dc, "connect", "Connect", [&] { h->actions().ShowScreen(app::ScreenConnect); }, 200, 100);
    u.addLink(
        dc, "addfriend", "Add a friend", [] {}, 200, 200);
  };
  h->frame();
  Drawn t;
  ASSERT_TRUE(h->text("Back", &t));
  EXPECT_EQ(t.role, ink);
  ASSERT_TRUE(h->text("Connect", &t));
  EXPECT_EQ(t.role, accent);
  h->move(210, 120);
  h->frame();
  ASSERT_TRUE(h->text("Connect", &t));
  EXPECT_EQ(t.role, 0);  // hovered: fixed white
  EXPECT_TRUE(h->click("connect"));
  EXPECT_TRUE(h->click("back"));
  EXPECT_THAT(h->actions().Take(), ElementsAre("ShowScreen 9", "ShowScreen 2"));
}

TEST(Overlays, NoticeToast) {
  auto h = testkit::UiHarness::New();
  gfx::Frame f;
  const d dc{f, *h->ui().th};
  // A text about 20 units wide gives a box of its width + 64.
  h->snap.Notice = "Hi!";
  h->snap.NoticeAt = h->clock().Now();
  h->frame();
  const double w = dc.width("Hi!", 800, 18);
  ASSERT_EQ(h->fills(boxFill).size(), 1u);
  EXPECT_NEAR(h->fills(boxFill)[0].box.x0, 640 - (w + 64) / 2, 0.5);
  EXPECT_NEAR(h->fills(boxFill)[0].box.width(), w + 64, 1);
  EXPECT_EQ(h->fills(boxFill)[0].box.y0, 652);
  h->snap.Notice = std::string(300, 'x') + " and more words";
  h->frame();
  EXPECT_EQ(h->fills(boxFill)[0].box, (gfx::Box{140, 652, 1140, 716}));
  bool cut = false;
  for (const Drawn& d : h->drawn()) cut |= d.kind == Drawn::Text && d.box.width() <= 936.5;
  EXPECT_TRUE(cut);
}

struct HintCase {
  const char* name;
  std::string focus, starting, host;
  std::string a, y, b;
};

TEST(Overlays, HintBar) {
  const HintCase cases[] = {
      {"a world row", "play:w1", "", "", "Play", "Details", ""},
      {"that world starting", "play:w1", "Island", "", "Cancel", "Details", ""},
      {"another starting", "play:w1", "Other", "", "Play", "Details", "Cancel"},
      {"hosted by someone", "play:w1", "", "Alex", "Join Alex", "Details", ""},
      {"a body", "open:w1", "", "", "Open", "", ""},
      {"no focus", "", "", "", "", "", ""},
  };
  for (const HintCase& c : cases) {
    auto h = On([&](UI& u, const d& dc) {
      u.hitIn(dc, "play:w1", dc.rect(500, 100, 100, 40), [] {});
      u.hitIn(dc, "open:w1", dc.rect(100, 100, 300, 40), [] {});
    });
    h->snap.Backups.resize(1);
    h->snap.Backups[0].ID = "w1";
    h->snap.Backups[0].Name = "Island";
    h->snap.Backups[0].Host = c.host;
    h->snap.Starting = c.starting;
    UI& u = h->ui();
    u.PadMode = true;
    u.focus = c.focus;
    h->frame();
    if (c.focus.empty()) u.focus.clear();
    EXPECT_EQ(u.aHint(h->snap), c.a) << c.name;
    EXPECT_EQ(u.bHint(h->snap), c.b) << c.name;
    EXPECT_EQ(u.moreFor().second, !c.y.empty()) << c.name;
  }
}

TEST(Overlays, HintBubblesAndTheBAnchor) {
  auto h = On([](UI& u, const d& dc) {
    u.hitIn(dc, "play:w1", dc.rect(500, 100, 100, 40), [&u] { u.Do->PlayBackup({}); });
    u.hitIn(dc, "open:w1", dc.rect(100, 100, 300, 40), [&u] { u.Do->OpenWorld("w1"); });
  });
  UI& u = h->ui();
  h->snap.Starting = "Other";
  h->pad(PadStart);
  ASSERT_EQ(u.focus, "play:w1");
  Drawn b;
  ASSERT_TRUE(h->text("B", &b));
  ASSERT_TRUE(h->text("Cancel"));
  Drawn words;
  h->text("Cancel", &words);
  EXPECT_NEAR(
      words.box.x0 + h->ui().th->Lay("Cancel", 800, {}, gfx::Align::Start, 0, 19, 4000).width,
      1208 - 0, 1.5);
  EXPECT_TRUE(h->text("A"));
  EXPECT_TRUE(h->text("Y"));
  EXPECT_TRUE(h->text("Details"));
  // The A bubble presses the focused element and leaves controller mode.
  EXPECT_TRUE(h->click("hint:A"));
  EXPECT_FALSE(u.PadMode);
  EXPECT_THAT(h->actions().Take(), ElementsAre("PlayBackup "));
  h->pad(PadStart);
  EXPECT_TRUE(h->click("hint:B"));
  EXPECT_THAT(h->actions().Take(), ElementsAre("CancelStart"));
  // On a form the B hint stands at 1240.
  h->snap.Screen = app::ScreenNewGroup;
  h->pad(PadStart);
  h->frame();
  ASSERT_TRUE(h->text("Back", &words));
  EXPECT_NEAR(words.box.x0 + h->ui().th->Lay("Back", 800, {}, gfx::Align::Start, 0, 19, 4000).width,
              1240, 1.5);
}

codec::Image Sheet(int w, int hh, bool overlays) {
  auto h = On(
      [overlays](UI& u, const d& dc) {
        if (overlays) {
          // A world row, so that the bar shows A and Y beside B.
          u.hitIn(dc, "open:w", dc.rect(60, 100, 500, 60), [] {});
          u.hitIn(dc, "play:w", dc.rect(580, 100, 120, 60), [] {});
          return;
        }
        u.button(
            dc, "play", "Play", true, [] {}, "", 60, 60, 200, 56, 18, 0);
        u.button(
            dc, "hover", "Play", true, [] {}, "", 280, 60, 200, 56, 18, 0);
        u.button(
            dc, "ring", "Ringed", false, [] {}, "", 500, 60, 200, 56, 18, 0);
        u.small(
            dc, "small", "Small", [] {}, "", 900, 88, 0);
        u.textLink(
            dc, "link", "A text link", [] {}, 940, 64);
        u.addLink(
            dc, "add", "Add a friend", [] {}, 60, 150);
        u.field(dc, "name", "Name", "", 60, 220, 480);
        u.field(dc, "addr", "Key", "Paste the key", 600, 220, 480);
        scroller& sc = u.scroll("backups");
        sc.view = dc.rect(60, 360, 500, 300);
        u.scrollArea(dc, sc, [&] {
          for (int i = 0; i < 10; ++i) {
            u.button(
                dc, "row" + std::to_string(i), "Row " + std::to_string(i), false, [] {}, "backups",
                80, 370 + i * 64 - sc.off, 400, 56, 16, 10 + i * 64);
          }
          sc.max = 10 * 64 - 300 + 20;
        });
        std::vector<worldsync::Member> five(5);
        for (int i = 0; i < 5; ++i) five[i].Name = "Élan" + std::to_string(i);
        five[0].UUID = "head";
        u.faces(dc, five, 600, 400, 40);
        u.avatar(dc, "ülla", 600, 460, 64);
      },
      w, hh);
  UI& u = h->ui();
  h->heads = {"head"};
  if (overlays) {
    h->snap.Notice = "Couldn't reach Island. Check the internet, then try again.";
    h->snap.NoticeAt = h->clock().Now();
    h->pad(PadStart);
    return h->png();
  }
  u.nameEd.SetText("Island of friends");
  u.nameEd.Press(0, 2, false);  // select the first word
  u.nameEd.Focus();
  u.edFocus = "name";
  u.PadMode = true;
  u.focus = "ring";
  u.shown = true;
  u.scroll("backups").off = 100;
  h->frame();
  h->move(300, 80);
  h->frame();
  return h->png();
}

TEST(Golden, WidgetSheetAndHintBar) {
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(hh);
    EXPECT_TRUE(testkit::Golden(TESTDATA, "widgets-" + size, Sheet(w, hh, false)));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "toast-" + size, Sheet(w, hh, true)));
  }
}

}  // namespace
}  // namespace ui
