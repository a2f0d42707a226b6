#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// A target of a w x h pixel rectangle centred on (cx, cy).
target At(const std::string& id, int cx, int cy, int w = 20, int h = 20) {
  target t;
  t.id = id;
  t.r = Rect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
  return t;
}

struct MoveCase {
  const char* name;
  std::vector<target> targets;
  std::string focus;
  int dx, dy;
  std::string want;
  std::string main = "", modeOn = "";
  double midX = 0;
};

TEST(Focus, MoveTable) {
  target hiddenA = At("h", 100, 200);
  hiddenA.hidden = true;
  hiddenA.scroll = "backups";
  target inArea = At("cur", 100, 100);
  inArea.scroll = "backups";
  target otherArea = At("h", 100, 200);
  otherArea.hidden = true;
  otherArea.scroll = "friends";
  const MoveCase cases[] = {
      {"same row beats a lower one",
       {At("cur", 100, 100), At("far", 160, 180), At("row", 300, 100)},
       "cur",
       1,
       0,
       "row"},
      {"tie goes to the first registered",
       {At("cur", 100, 100), At("one", 200, 100), At("two", 200, 100)},
       "cur",
       1,
       0,
       "one"},
      {"right never reaches straight below",
       {At("cur", 100, 100), At("below", 105, 200)},
       "cur",
       1,
       0,
       "cur"},
      {"left", {At("cur", 100, 100), At("l", 40, 100), At("r", 160, 100)}, "cur", -1, 0, "l"},
      {"down prefers overlapping columns",
       {At("cur", 100, 100), At("askew", 160, 160), At("under", 110, 200)},
       "cur",
       0,
       1,
       "under"},
      {"vertical moves keep to one side of midX",
       {At("cur", 700, 100), At("across", 800, 150), At("far", 600, 400)},
       "cur",
       0,
       1,
       "far",
       "",
       "",
       780},
      {"Cancel beside the main button is skipped",
       {At("cur", 100, 100), At("cancel", 100, 200, 40), At("add", 200, 200, 40)},
       "cur",
       0,
       1,
       "add",
       "add"},
      {"from the main button Cancel is not skipped",
       {At("add", 100, 100), At("cancel", 100, 200, 40)},
       "add",
       0,
       1,
       "cancel",
       "add"},
      {"mode options enter at the selected one",
       {At("cur", 100, 100), At("mode:survival", 100, 200), At("mode:creative", 300, 200)},
       "cur",
       0,
       1,
       "mode:creative",
       "",
       "mode:creative"},
      {"hidden targets elsewhere are skipped",
       {At("cur", 100, 100), otherArea},
       "cur",
       0,
       1,
       "cur"},
      {"a hidden target of the focus's own area is reached", {inArea, hiddenA}, "cur", 0, 1, "h"},
      {"along must be over a pixel",
       {At("cur", 100, 100), At("level", 101, 200)},
       "cur",
       1,
       0,
       "cur"},
  };
  for (const MoveCase& c : cases) {
    auto h = testkit::UiHarness::New();
    UI& u = h->ui();
    u.targets = c.targets;
    u.focus = c.focus;
    u.shown = true;
    u.main = c.main;
    u.modeOn = c.modeOn;
    u.midX = c.midX;
    u.move(c.dx, c.dy);
    EXPECT_EQ(u.focus, c.want) << c.name;
  }
}

TEST(Focus, FirstPressShowsOrTakesTheDefault) {
  auto h = testkit::UiHarness::New();
  UI& u = h->ui();
  u.targets = {At("open:w", 100, 100), At("play:w", 300, 100)};
  u.move(1, 0);  // no focus: the default focus
  EXPECT_EQ(u.focus, "play:w");
  EXPECT_TRUE(u.shown);
  u.focus = "open:w";
  u.shown = false;
  u.move(1, 0);  // a focus not shown yet is only shown
  EXPECT_EQ(u.focus, "open:w");
  EXPECT_TRUE(u.shown);
  u.move(1, 0);
  EXPECT_EQ(u.focus, "play:w");
}

TEST(Focus, TabWalksAndWraps) {
  auto h = testkit::UiHarness::New();
  UI& u = h->ui();
  u.targets = {At("a", 10, 10), At("b", 50, 10), At("c", 90, 10)};
  u.tab(false);
  EXPECT_EQ(u.focus, "a");
  u.focus.clear();
  u.tab(true);
  EXPECT_EQ(u.focus, "c");
  u.tab(false);
  EXPECT_EQ(u.focus, "a");
  u.tab(true);
  EXPECT_EQ(u.focus, "c");
}

TEST(Focus, DefaultFocusOrder) {
  struct Case {
    std::vector<std::string> ids;
    std::string main, want;
  } cases[] = {
      {{}, "", ""},
      {{"x", "open:1", "play:1", "back", "add"}, "add", "add"},
      {{"x", "open:1", "play:1", "retry"}, "gone", "retry"},
      {{"x", "open:1", "play:1"}, "", "play:1"},
      {{"x", "newworld", "open:1"}, "", "open:1"},
      {{"x", "newworld2"}, "", "newworld2"},
      {{"x", "y"}, "", "x"},
  };
  for (const Case& c : cases) {
    auto h = testkit::UiHarness::New();
    UI& u = h->ui();
    for (const std::string& id : c.ids) u.targets.push_back(At(id, 10, 10));
    u.main = c.main;
    EXPECT_EQ(u.defaultFocus(), c.want) << c.want;
  }
}

TEST(Focus, ScrollToTable) {
  struct Case {
    float off, top, height, want;
  } cases[] = {
      {100, 50, 40, 42},     // above the view: its top 8 below the edge
      {0, 500, 60, 368},     // below the 200-unit view: its bottom 8 above the edge
      {0, 100, 40, 0},       // in view: unchanged
      {0, 10000, 40, 1000},  // kept within max
      {50, 4, 40, 0},        // kept above 0
  };
  for (const Case& c : cases) {
    auto h = testkit::UiHarness::New();
    UI& u = h->ui();
    scroller& sc = u.scroll("backups");
    sc.view = Rect{0, 100, 400, 300};
    sc.max = 1000;
    sc.off = c.off;
    target t = At("t", 10, 10);
    t.scroll = "backups";
    t.ry = c.top;
    t.rh = c.height;
    u.scrollTo(t);
    EXPECT_FLOAT_EQ(sc.off, c.want) << c.top;
  }
}

// A screen of buttons placed by the test, on the worlds screen.
struct Buttons {
  std::unique_ptr<testkit::UiHarness> h = testkit::UiHarness::New();
  std::map<std::string, std::string> labels;
  std::map<std::string, std::array<double, 4>> at;
  void Add(const std::string& id, double x, double y, double w = 8, double hh = 8) {
    at[id] = {x, y, w, hh};
    labels[id] = id;
  }
  void Start(int w = 1280, int hh = 800) {
    h = testkit::UiHarness::New(w, hh);
    h->snap.Screen = app::ScreenWorlds;
    h->ui().screens[app::ScreenWorlds] = [this](const d& dc) {
      for (const auto& [id, r] : at) {
        h->ui().button(
            dc, id, labels[id], true, [this, id] { h->actions().OpenWorld(id); }, "", r[0], r[1],
            r[2], r[3], 16, 0);
      }
    };
    h->frame();
  }
};

TEST(Focus, GhostPressGuard) {
  struct Case {
    const char* name;
    double second_x;
    std::chrono::milliseconds gap;
    bool sameButton, relabel;
    int w = 1280, h = 800;
    bool counts;
  } cases[] = {
      {"10 units, 500 ms", 110, 500ms, false, false, 1280, 800, false},
      {"10 units, 700 ms", 110, 700ms, false, false, 1280, 800, true},
      {"30 units, 500 ms", 130, 500ms, false, false, 1280, 800, true},
      {"same button twice", 100, 100ms, true, false, 1280, 800, true},
      {"same button relabelled", 100, 100ms, true, true, 1280, 800, false},
      {"s = 2: 20 units is within 48 pixels", 120, 500ms, false, false, 2560, 1600, false},
      {"s = 2: 30 units is beyond", 130, 500ms, false, false, 2560, 1600, true},
  };
  for (const Case& c : cases) {
    Buttons b;
    b.Add("a", 100, 100);
    if (!c.sameButton) b.Add("b", c.second_x, 100);
    b.Start(c.w, c.h);
    ASSERT_TRUE(b.h->click("a"));
    b.h->clock().Advance(c.gap);
    if (c.relabel) b.labels["a"] = "Cancel";
    b.h->frame();
    ASSERT_TRUE(b.h->click(c.sameButton ? "a" : "b"));
    const std::string second = c.sameButton ? "OpenWorld a" : "OpenWorld b";
    EXPECT_EQ(b.h->actions().Take(),
              c.counts ? Lines({"OpenWorld a", second}) : Lines({"OpenWorld a"}))
        << c.name;
  }
}

TEST(Focus, PressWithoutPointerAfterAClickIsAGhost) {
  Buttons b;
  b.Add("a", 100, 100);
  b.Add("b", 600, 100);
  b.Start();
  ASSERT_TRUE(b.h->click("a"));
  b.h->ui().focus = "b";
  b.h->key(gfx::Key::Return);
  EXPECT_EQ(b.h->actions().Take(), Lines({"OpenWorld a"}));
  b.h->clock().Advance(700ms);
  b.h->key(gfx::Key::Return);
  EXPECT_EQ(b.h->actions().Take(), Lines({"OpenWorld b"}));
}

TEST(Focus, TwoClicksInOneFrameRunInIdOrder) {
  Buttons b;
  b.Add("z", 100, 100, 40, 40);
  b.Add("m", 600, 100, 40, 40);
  b.Start();
  {
    testkit::UiHarness::Batch batch(*b.h);
    ASSERT_TRUE(b.h->click("z"));
    ASSERT_TRUE(b.h->click("m"));
  }
  EXPECT_EQ(b.h->actions().Take(), Lines({"OpenWorld m", "OpenWorld z"}));
  EXPECT_FALSE(b.h->ui().shown);
}

TEST(Focus, ClicksHitTheLastAreaAndNothingOffCanvas) {
  Buttons b;
  b.Add("under", 100, 100, 100, 100);
  b.Add("zover", 150, 150, 100, 100);
  b.Start(2560, 1000);  // a canvas 1600 wide, 480 pixels in
  b.h->press(175, 175);
  b.h->release(175, 175);
  EXPECT_EQ(b.h->actions().Take(), Lines({"OpenWorld zover"}));
  b.h->move(120, 120);
  EXPECT_EQ(b.h->cursor(), gfx::Cursor::Hand);
  EXPECT_TRUE(b.h->ui().clicks["under"].hovered);
  EXPECT_FALSE(b.h->ui().clicks["zover"].hovered);
  // Left of the canvas, over the background: nothing.
  b.h->press(-10, 120);
  b.h->release(-10, 120);
  EXPECT_THAT(b.h->actions().Take(), IsEmpty());
  // Pressed on one, released on another: no click.
  b.h->press(120, 120);
  b.h->release(240, 240);
  EXPECT_THAT(b.h->actions().Take(), IsEmpty());
}

TEST(Focus, AnAreaMovingUnderARestingPointerAsksARedraw) {
  Buttons b;
  b.Add("a", 100, 100, 50, 50);
  b.Start();
  b.h->move(120, 120);
  const int before = b.h->redraws();
  b.at["a"] = {300, 300, 50, 50};
  b.h->frame();  // drawn away from the pointer: the hover must go
  EXPECT_EQ(b.h->redraws(), before + 1);
  b.h->frame();
  EXPECT_FALSE(b.h->ui().clicks["a"].hovered);
  EXPECT_EQ(b.h->cursor(), gfx::Cursor::Default);
}

TEST(Focus, HitInRegistration) {
  auto h = testkit::UiHarness::New();
  UI& u = h->ui();
  h->snap.Screen = app::ScreenWorlds;
  bool carry = false;
  u.screens[app::ScreenWorlds] = [&](const d& dc) {
    if (carry) {
      u.carry.it = item{1, 0, "Alex", ""};
      u.carry.byPad = true;
    }
    u.scroll("backups").view = dc.rect(0, 100, 400, 200);
    u.hitIn(
        dc, "in", dc.rect(10, 150, 50, 50), [] {}, "backups", 50, 50);
    u.hitIn(
        dc, "out", dc.rect(10, 400, 50, 50), [] {}, "backups", 300, 50);
    u.hitIn(dc, "drop:3", dc.rect(500, 150, 50, 50), [] {});
    u.tapOnly(dc, "hint:A", dc.rect(600, 150, 50, 50), [] {});
  };
  h->frame();
  ASSERT_EQ(u.targets.size(), 3u);
  EXPECT_FALSE(u.targets[0].hidden);
  EXPECT_TRUE(u.targets[1].hidden);
  EXPECT_EQ(u.targets[1].r, (Rect{10, 400, 60, 450}));     // the unclipped rectangle
  EXPECT_EQ(h->ids(), Lines({"in", "drop:3", "hint:A"}));  // hidden: no click area
  carry = true;
  h->frame();
  ASSERT_EQ(u.targets.size(), 1u);
  EXPECT_EQ(u.targets[0].id, "drop:3");
}

TEST(Focus, AControllerCarryEndsOnOtherClicks) {
  Buttons b;
  b.Add("a", 100, 100, 40, 40);
  b.Start();
  b.h->ui().carry.it = item{1, 0, "Alex", ""};
  b.h->ui().carry.byPad = true;
  ASSERT_TRUE(b.h->click("a"));
  EXPECT_THAT(b.h->actions().Take(), IsEmpty());
  EXPECT_FALSE(b.h->ui().carry.it.has_value());
}

struct BackCase {
  const char* name;
  app::Screen screen;
  std::vector<std::string> trail;
  std::string starting;
  bool adding = false;
  std::string notice;
  int64_t renameGroup = 0;
  bool carry = false;
  Lines want;
  std::string bHint;
};

TEST(Focus, BackTable) {
  const BackCase cases[] = {
      {"world page, trail",
       app::ScreenWorldPage,
       {"w1", "w2"},
       "",
       false,
       "",
       0,
       false,
       {"OpenWorld w2"},
       "Back"},
      {"world page", app::ScreenWorldPage, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"world page, starting",
       app::ScreenWorldPage,
       {"w1"},
       "W",
       false,
       "",
       0,
       false,
       {"CancelStart"},
       "Back"},
      {"new group", app::ScreenNewGroup, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"add a friend", app::ScreenAddFriend, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"friend page", app::ScreenFriendPage, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"connect", app::ScreenConnect, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"new world", app::ScreenNewWorld, {}, "", false, "", 0, false, {"ShowScreen 2"}, "Back"},
      {"new copy", app::ScreenNewCopy, {}, "", false, "", 0, false, {"ShowScreen 3"}, "Back"},
      {"rename copy", app::ScreenRename, {}, "", false, "", 0, false, {"ShowScreen 3"}, "Back"},
      {"rename group", app::ScreenRename, {}, "", false, "", 5, false, {"ShowScreen 2"}, "Back"},
      {"sign-in, adding",
       app::ScreenSignIn,
       {},
       "",
       true,
       "",
       0,
       false,
       {"CancelAddAccount"},
       "Back"},
      {"sign-in", app::ScreenSignIn, {}, "", false, "", 0, false, {}, ""},
      {"main, starting",
       app::ScreenWorlds,
       {},
       "W",
       false,
       "n",
       0,
       false,
       {"CancelStart"},
       "Cancel"},
      {"main, notice", app::ScreenWorlds, {}, "", false, "n", 0, false, {"DismissNotice"}, "Close"},
      {"main, nothing", app::ScreenWorlds, {}, "", false, "", 0, false, {}, ""},
      {"carry", app::ScreenWorlds, {}, "W", false, "", 0, true, {}, "Cancel"},
  };
  for (const BackCase& c : cases) {
    auto h = testkit::UiHarness::New();
    h->snap.Screen = c.screen;
    h->snap.Page.ID = "page";
    h->snap.Starting = c.starting;
    h->snap.Adding = c.adding;
    h->snap.Notice = c.notice;
    h->snap.NoticeAt = h->clock().Now();
    h->snap.Rename.Group = c.renameGroup;
    h->frame();
    UI& u = h->ui();
    u.trail = c.trail;
    u.trailAt = c.trail;
    if (c.carry) u.carry.it = item{0, 9, "Group", ""};
    h->actions().Take();
    EXPECT_EQ(u.bHint(h->snap), c.bHint) << c.name;
    u.back();
    EXPECT_EQ(h->actions().Take(), c.want) << c.name;
    if (c.carry) {
      EXPECT_EQ(u.focus, "group:9");
      EXPECT_FALSE(u.carry.it.has_value());
    }
  }
}

TEST(Focus, BackToChangesNothingUntilRun) {
  auto h = testkit::UiHarness::New();
  h->snap.Screen = app::ScreenWorldPage;
  h->snap.Page.ID = "w3";
  h->frame();
  UI& u = h->ui();
  u.trail = {"w1", "w2"};
  u.trailAt = {"open:a", "open:b"};
  UI::Action go = u.backTo();
  ASSERT_TRUE(go);
  EXPECT_EQ(u.trail.size(), 2u);
  EXPECT_THAT(h->actions().lines(), IsEmpty());
  go();
  EXPECT_THAT(u.trail, ElementsAre("w1"));
  EXPECT_EQ(u.backAt, "open:b");
  EXPECT_EQ(h->actions().Take(), Lines({"OpenWorld w2"}));
}

// A one-field form: the name field and the main button, with Cancel.
void FormScreen(testkit::UiHarness& h, app::Screen screen) {
  h.snap.Screen = screen;
  UI& u = h.ui();
  u.screens[screen] = [&h, &u](const d& dc) {
    u.field(dc, "name", "Name", "", 400, 200, 480);
    if (h.snap.Screen == app::ScreenConnect) u.field(dc, "addr", "Key", "", 400, 300, 480);
    u.main = "add";
    u.button(
        dc, "add", "Make group", true, [&h] { h.actions().MakeGroup(h.ui().nameEd.Text()); }, "",
        400, 420, 300, 56, 18, 0);
    u.button(
        dc, "cancel", "Cancel", false, [&h] { h.actions().ShowScreen(app::ScreenWorlds); }, "", 720,
        420, 160, 56, 16, 0);
  };
  h.frame();
}

TEST(Focus, KeysWithAFieldFocused) {
  auto h = testkit::UiHarness::New();
  FormScreen(*h, app::ScreenNewGroup);
  UI& u = h->ui();
  EXPECT_EQ(u.focus, "name");  // settled on the field being typed in
  EXPECT_EQ(u.edFocus, "name");
  h->type("Cave");
  h->key(gfx::Key::Left);
  h->key(gfx::Key::Left);
  EXPECT_EQ(u.nameEd.caret(), 2u);  // the caret moves, the focus stays
  EXPECT_EQ(u.focus, "name");
  h->type("x");
  EXPECT_EQ(u.nameEd.Text(), "Caxve");
  h->key(gfx::Key::Down);  // the first only shows where the focus is
  EXPECT_EQ(u.focus, "name");
  h->key(gfx::Key::Down);  // Up and Down still move the focus
  EXPECT_EQ(u.focus, "add");
  EXPECT_FALSE(u.nameEd.focused());
  EXPECT_EQ(u.edFocus, "");
  h->key(gfx::Key::Up);
  EXPECT_EQ(u.focus, "name");
  EXPECT_TRUE(u.nameEd.focused());
  h->key(gfx::Key::Return);  // a submit presses "add"
  EXPECT_EQ(h->actions().Take(), Lines({"MakeGroup Caxve"}));
  h->key(gfx::Key::Escape);
  EXPECT_EQ(h->actions().Take(), Lines({"ShowScreen 2"}));
}

TEST(Focus, ReturnInTheConnectNameFieldMovesToTheSecond) {
  auto h = testkit::UiHarness::New();
  FormScreen(*h, app::ScreenConnect);
  UI& u = h->ui();
  h->key(gfx::Key::Return);
  EXPECT_EQ(u.edFocus, "addr");
  EXPECT_TRUE(u.addrEd.focused());
  EXPECT_THAT(h->actions().lines(), IsEmpty());
  h->key(gfx::Key::Return);
  EXPECT_EQ(h->actions().Take(), Lines({"MakeGroup "}));
}

TEST(Focus, SettlingRestoresTheMainScreenFocus) {
  Buttons b;
  b.Add("play:1", 100, 100);
  b.Add("play:2", 100, 300);
  b.Start();
  UI& u = b.h->ui();
  EXPECT_EQ(u.focus, "play:1");
  u.focus = "play:2";
  b.h->snap.Screen = app::ScreenNewGroup;
  b.h->frame();
  b.h->snap.Screen = app::ScreenWorlds;
  b.h->frame();
  EXPECT_EQ(u.focus, "play:2");
  EXPECT_EQ(u.left, "");
}

TEST(Focus, SettlingOnAWorldPageComesBackToWhereItLeft) {
  auto h = testkit::UiHarness::New();
  UI& u = h->ui();
  h->snap.Screen = app::ScreenWorldPage;
  h->snap.Page.ID = "w2";
  u.screens[app::ScreenWorldPage] = [&](const d& dc) {
    scroller& sc = u.scroll("history");
    sc.view = dc.rect(100, 100, 400, 200);
    sc.max = 1000;
    u.backButton(dc);
    for (int i = 0; i < 10; ++i) {
      u.hitIn(
          dc, "m:" + std::to_string(i), dc.rect(100, 100 + i * 100 - sc.off, 400, 80), [] {},
          "history", i * 100, 80);
    }
  };
  u.backAt = "m:7";
  h->frame();
  EXPECT_EQ(u.focus, "m:7");
  EXPECT_EQ(u.backAt, "");
  EXPECT_FLOAT_EQ(u.scroll("history").off, 700 + 80 + 8 - 200);
}

TEST(Focus, PressingAFieldGivesItTheKeyboardAndPlacesTheCaret) {
  auto h = testkit::UiHarness::New();
  FormScreen(*h, app::ScreenConnect);
  UI& u = h->ui();
  u.addrEd.SetText("one two");
  h->frame();
  h->press(410, 350);  // left of the second field's text
  h->release(410, 350);
  EXPECT_EQ(u.edFocus, "addr");
  EXPECT_EQ(u.focus, "addr");
  EXPECT_TRUE(u.addrEd.focused());
  EXPECT_FALSE(u.nameEd.focused());
  EXPECT_EQ(u.addrEd.caret(), 0u);
  EXPECT_TRUE(h->result().textInput);
  h->drag(410, 350, 870, 350);  // across the whole field: all selected
  EXPECT_EQ(u.addrEd.Selected(), "one two");
}

TEST(Focus, Controller) {
  Buttons b;
  b.Add("play:1", 100, 100);
  b.Add("play:2", 100, 300);
  b.Start();
  UI& u = b.h->ui();
  b.h->padOK = false;
  b.h->pad(PadDown);
  EXPECT_THAT(b.h->padLog,
              ElementsAre("controller press 5 ignored (window not in front or game open)"));
  EXPECT_FALSE(u.PadMode);
  EXPECT_FALSE(u.shown);
  b.h->padOK = true;
  b.h->pad(PadStart);  // controller mode, and nothing else
  EXPECT_TRUE(u.PadMode);
  EXPECT_EQ(u.focus, "play:1");
  EXPECT_THAT(b.h->actions().lines(), IsEmpty());
  b.h->pad(9);  // not a press
  EXPECT_EQ(u.focus, "play:1");
  b.h->pad(PadDown);  // shows the focus first
  EXPECT_EQ(u.focus, "play:1");
  b.h->pad(PadDown);
  EXPECT_EQ(u.focus, "play:2");
  b.h->pad(PadA);
  EXPECT_EQ(b.h->actions().Take(), Lines({"OpenWorld play:2"}));
  b.h->key(gfx::Key::Down);  // a key leaves controller mode
  EXPECT_FALSE(u.PadMode);
}

TEST(Focus, WheelScrollsTaggedViewsUnderThePointer) {
  auto h = testkit::UiHarness::New(2560, 1600);
  UI& u = h->ui();
  h->snap.Screen = app::ScreenWorlds;
  u.screens[app::ScreenWorlds] = [&](const d& dc) {
    scroller& sc = u.scroll("backups");
    sc.view = dc.rect(0, 100, 400, 400);
    u.scrollArea(dc, sc, [&] { sc.max = 600; });
    scroller& fits = u.scroll("friends");
    fits.view = dc.rect(500, 100, 400, 400);
    u.scrollArea(dc, fits, [&] { fits.max = 0; });
  };
  h->frame();
  h->frame();               // the areas had something to scroll last frame: tagged
  h->wheel(100, 200, 100);  // 100 pixels at s = 2
  EXPECT_FLOAT_EQ(u.scroll("backups").off, 50);
  h->wheel(100, 200, std::nanf(""));
  h->wheel(100, 200, INFINITY);
  EXPECT_FLOAT_EQ(u.scroll("backups").off, 50);
  h->wheel(100, 200, 1e12);  // cut to 2^20 pixels, then kept within max
  EXPECT_FLOAT_EQ(u.scroll("backups").off, 600);
  h->wheel(600, 200, 100);
  EXPECT_FLOAT_EQ(u.scroll("friends").off, 0);
  EXPECT_FALSE(u.scroll("friends").tag);
  h->wheel(100, 600, -100);  // below the view
  EXPECT_FLOAT_EQ(u.scroll("backups").off, 600);
}

TEST(Focus, GrabSendsPointerEventsToTheTagAlone) {
  Buttons b;
  b.Add("a", 100, 100, 100, 100);
  b.Start();
  UI& u = b.h->ui();
  b.h->press(150, 150);
  u.grab(7);
  b.h->frame();
  EXPECT_TRUE(b.h->result().grab);
  b.h->move(160, 160);
  EXPECT_EQ(u.pointerEvents(7).size(), 1u);
  b.h->release(150, 150);
  EXPECT_THAT(b.h->actions().lines(), IsEmpty());  // the recogniser was cancelled
  EXPECT_FALSE(b.h->result().grab);
}

}  // namespace
}  // namespace ui
