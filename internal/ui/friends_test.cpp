#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/tree.h"
#include "ui/ui.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using testkit::Drawn;
using Lines = std::vector<std::string>;

worldsync::Member M(int64_t id, const std::string& name = "") {
  worldsync::Member m;
  m.ID = id;
  m.Name = name.empty() ? "P" + std::to_string(id) : name;
  return m;
}

worldsync::Friend F(int64_t id, const std::string& name = "") {
  worldsync::Friend f;
  f.ID = id;
  f.Name = name.empty() ? "Friend " + std::to_string(id) : name;
  f.State = "online";
  return f;
}

worldsync::Group G(int64_t id, const std::string& name, std::vector<int64_t> people,
                   std::vector<int64_t> inner = {}, std::vector<int64_t> all = {}) {
  worldsync::Group g;
  g.ID = id;
  g.Name = name;
  for (int64_t p : people) g.People.push_back(M(p, "Friend " + std::to_string(p)));
  g.Groups = std::move(inner);
  g.All = all.empty() ? std::vector<int64_t>(people) : std::move(all);
  return g;
}

// The column with one account; the tree A (1) holds friend 1 and the
// group B (2) with friend 2, C (3) holds friend 3, friend 4 is in none.
//   A box 288..504, header 291; B box 332..436, friend 2 at 376;
//   friend 1 at 444; C box 512..616, friend 3 at 556; friend 4 at 624.
class People : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.emplace("UTC");
    Make();
  }
  void Make(int w = 1280, int hh = 800) {
    h = testkit::UiHarness::New(w, hh);
    h->snap.Screen = app::ScreenWorlds;
    h->snap.Accounts = {"Alex"};
    h->snap.Current = "Alex";
    h->snap.Now = h->clock().Now();
    h->snap.Groups =
        std::vector<worldsync::Group>{G(1, "A", {1}, {2}, {1, 2}), G(2, "B", {2}), G(3, "C", {3})};
    h->snap.Friends = std::vector<worldsync::Friend>{F(1), F(2), F(3), F(4)};
  }
  const target* T(const std::string& id) {
    for (const target& t : h->targets()) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  float Top(const std::string& id) {
    const target* t = T(id);
    return t ? static_cast<float>(t->r.y0) / static_cast<float>(h->scale()) : -1;
  }
  std::vector<std::string> TargetIds() {
    std::vector<std::string> out;
    for (const target& t : h->targets()) out.push_back(t.id);
    return out;
  }
  std::optional<Zone> zone_;
  std::unique_ptr<testkit::UiHarness> h;
};

TEST_F(People, TreeLayout) {
  h->frame();
  EXPECT_EQ(Top("group:1"), 291);
  EXPECT_EQ(Top("group:2"), 335);
  EXPECT_EQ(Top("who:2"), 379);
  EXPECT_EQ(Top("who:1"), 447);
  EXPECT_EQ(Top("group:3"), 515);
  EXPECT_EQ(Top("who:3"), 559);
  EXPECT_EQ(Top("who:4"), 627);
  EXPECT_EQ(T("group:2")->r.x0, 836);  // indented inside A
  EXPECT_TRUE(h->click("group:2"));
  EXPECT_TRUE(h->click("who:4"));
  EXPECT_EQ(h->actions().Take(), (Lines{"OpenRename  2 B", "OpenFriend 4"}));
  // Content height: the tree ends at 678, plus 14.
  EXPECT_FLOAT_EQ(h->scroller("friends").max, 0);
}

TEST_F(People, HeightsOfEmptyDeepAndCyclicGroups) {
  struct Case {
    const char* name;
    std::vector<worldsync::Group> groups;
    int64_t top;
    float want;
  };
  std::vector<worldsync::Group> chain;
  for (int i = 1; i <= 25; ++i) {
    chain.push_back(G(100 + i, "L" + std::to_string(i), {},
                      i < 25 ? std::vector<int64_t>{101 + i} : std::vector<int64_t>{}));
  }
  const Case cases[] = {
      {"empty", {G(9, "E", {})}, 9, 86},
      {"one friend", {G(9, "E", {5})}, 9, 104},
      // 21 boxes are drawn (depths 0 to 20); the deepest is empty: 86.
      {"chain of 25", chain, 101, 20 * 58 + 86},
      // T holds A, A holds itself twice: only T and A are counted.
      {"repeated cycle", {G(7, "T", {}, {8}), G(8, "A", {}, {8, 8})}, 7, 44 + 8 + 86 + 6},
  };
  for (const Case& c : cases) {
    h->snap.Groups = c.groups;
    h->snap.Friends = std::vector<worldsync::Friend>{F(5)};
    h->frame();
    // Heights are read back from the boxes the frame registered.
    float got = -1;
    for (const place& b : h->ui().carry.boxes) {
      if (b.group == c.top) got = static_cast<float>(b.r.height()) / h->scale();
    }
    EXPECT_FLOAT_EQ(got, c.want) << c.name;
  }
  // The repeated cycle draws two boxes, not 2^19.
  EXPECT_EQ(h->ui().carry.boxes.size(), 2u);
  // No indent from depth 5 on.
  h->snap.Groups = chain;
  h->frame();
  std::map<int64_t, int> x0;
  for (const place& b : h->ui().carry.boxes) x0[b.group] = b.r.x0;
  EXPECT_EQ(x0[102] - x0[101], 8);
  EXPECT_EQ(x0[105] - x0[104], 8);  // depth 4 inside 3
  EXPECT_EQ(x0[106], x0[105]);      // depth 5 inside 4
  EXPECT_FALSE(x0.contains(122));   // depth 21 is not drawn
  EXPECT_TRUE(x0.contains(121));
}

TEST_F(People, JoinRows) {
  worldsync::Friend hosting = F(4), server = F(4), priv = F(4);
  hosting.JoinWorld = "s1";
  server.Server = "play.example.net";
  priv.Server = "192.168.1.20";
  struct Case {
    const char* name;
    worldsync::Friend f;
    std::string playing;
    bool join;
  } cases[] = {
      {"hosting", hosting, "", true},
      {"server", server, "", true},
      {"private address", priv, "", false},
      {"a game is playing", hosting, "Island", false},
      {"none", F(4), "", false},
  };
  // Friends 1 and 2 host worlds that fill both live cards, so that friend
  // 4's server gets none.
  worldsync::Friend one = F(1), two = F(2);
  one.JoinWorld = "w1";
  one.World = "One";
  two.JoinWorld = "w2";
  two.World = "Two";
  for (const Case& c : cases) {
    h->snap.Friends = std::vector<worldsync::Friend>{one, two, F(3), c.f};
    h->snap.Playing = c.playing;
    h->frame();
    EXPECT_FALSE(T("friend:1"));  // on a card already
    ASSERT_EQ(T("friend:4") != nullptr, c.join) << c.name;
    ASSERT_TRUE(T("who:4")) << c.name;
    // A Join button shortens the row, so that it never opens the page.
    const int right = T("who:4")->r.x1;
    if (c.join) {
      EXPECT_LT(right, T("friend:4")->r.x0) << c.name;
      EXPECT_TRUE(h->click("friend:4"));
      EXPECT_EQ(h->actions().Take(), (Lines{"JoinFriend 4"})) << c.name;
    } else {
      EXPECT_EQ(right, 828 + 384) << c.name;
    }
  }
}

TEST_F(People, AJoinOnALiveCardIsNotRepeated) {
  worldsync::Friend f = F(4);
  f.State = "playing";
  f.World = "Island";
  f.JoinWorld = "s1";
  h->snap.Friends = std::vector<worldsync::Friend>{F(1), F(2), F(3), f};
  h->frame();
  // The main screen shows the friend's world as a card: no Join in the row.
  EXPECT_TRUE(h->ui().isLive(f));
  EXPECT_FALSE(T("friend:4"));
}

TEST_F(People, GripsOnlyOnHoveredMovableRows) {
  h->frame();
  h->move(900, 650);  // friend 4's row
  EXPECT_EQ(h->fillsIn(gfx::Box{1180, 636, 1204, 668}, softInk).size(), 6u);
  h->move(900, 100);
  EXPECT_TRUE(h->fillsIn(gfx::Box{1180, 636, 1204, 668}, softInk).empty());
  // Alone and with no groups, a friend cannot move: no grip.
  h->snap.Groups = std::vector<worldsync::Group>{};
  h->snap.Friends = std::vector<worldsync::Friend>{F(4)};
  h->frame();
  h->move(900, 315);
  EXPECT_TRUE(T("who:4"));
  EXPECT_TRUE(h->fillsIn(gfx::Box{1180, 300, 1204, 335}, softInk).empty());
}

TEST_F(People, ChangeLine) {
  EXPECT_EQ(changeLine({}, {}), "");
  EXPECT_EQ(changeLine({"Ann"}, {}), "Can now play Ann");
  EXPECT_EQ(changeLine({}, {"Ann", "Bo"}), "Can't play Ann or Bo any more");
  EXPECT_EQ(changeLine({"A", "B", "C"}, {"D", "E", "F", "G"}),
            "Can now play A, B and C. Can't play D, E or 2 more any more");
  // The row shows it in ink.
  h->snap.Changed = std::map<int64_t, app::Change>{{3, app::Change{{"Island"}, {}}}};
  h->frame();
  Drawn t;
  ASSERT_TRUE(h->text("Can now play Island", &t));
  EXPECT_EQ(t.role, ink);
}

TEST_F(People, DragAFriendOrAGroup) {
  struct Case {
    const char* name;
    double x0, y0, x1, y1;
    Lines want;
  } cases[] = {
      {"friend 1 of A over B", 900, 470, 900, 400, {"Move 1 0 2"}},
      {"group C over B", 900, 530, 900, 360, {"Move 0 3 2"}},
      {"friend 1 on empty space", 900, 470, 900, 720, {"Move 1 0 0"}},
      {"friend 3 on not in a group", 900, 580, 900, 705, {"Move 3 0 0"}},
      {"outside the area", 900, 470, 600, 400, {}},
      {"onto its own group", 900, 470, 900, 480, {}},
      {"group B on A, its own group", 900, 350, 900, 420, {}},
      {"9 units", 900, 470, 909, 470, {}},
      {"7 units: the row's own click", 900, 470, 907, 470, {"OpenFriend 1"}},
  };
  for (const Case& c : cases) {
    h->frame();
    h->drag(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(h->actions().Take(), c.want) << c.name;
    EXPECT_FALSE(h->ui().carry.it) << c.name;
    EXPECT_FALSE(h->result().grab) << c.name;
  }
}

TEST_F(People, TheCarriedRowAndTheTargets) {
  h->frame();
  {
    testkit::UiHarness::Batch b(*h);
    h->press(900, 470);
    h->move(900, 440);
    h->move(900, 400);  // over B
  }
  EXPECT_TRUE(h->ui().carry.it);
  EXPECT_TRUE(h->result().grab);
  EXPECT_EQ(h->ui().over(), 2);
  // Only the faded name; no click area for the carried friend.
  EXPECT_FALSE(T("who:1"));
  EXPECT_TRUE(h->text("Not in a group"));
  EXPECT_EQ(h->strokes(green).size(), 1u);  // B's box
  // The chip under the pointer.
  EXPECT_EQ(h->fillsIn(gfx::Box{870, 370, 1100, 430}, boxFill).size(), 1u);
  h->release(900, 400);
  EXPECT_EQ(h->actions().Take(), (Lines{"Move 1 0 2"}));
  EXPECT_FALSE(h->text("Not in a group"));
  // Until the snapshot shows the move nothing is revealed; then friend 1's
  // row is.
  EXPECT_TRUE(h->ui().carry.went);
  h->snap.Groups =
      std::vector<worldsync::Group>{G(1, "A", {}, {2}, {1, 2}), G(2, "B", {2, 1}), G(3, "C", {3})};
  h->frame();
  EXPECT_FALSE(h->ui().carry.went);
  EXPECT_EQ(h->ui().reveal, "");
}

TEST_F(People, AGroupIsNoTargetForItselfOrWhatItHolds) {
  h->frame();
  {
    testkit::UiHarness::Batch b(*h);
    h->press(900, 310);  // A's header
    h->move(900, 330);
    h->move(900, 400);  // over B, inside A
  }
  ASSERT_TRUE(h->ui().carry.it);
  EXPECT_EQ(h->ui().over(), 0);
  EXPECT_TRUE(h->strokes(green).empty());
  h->release(900, 400);
  // Dropped on no group: A leaves nothing (it is in none).
  EXPECT_THAT(h->actions().Take(), IsEmpty());
}

TEST_F(People, AutoScrollStopsAtTheEnd) {
  std::vector<worldsync::Friend> many;
  for (int i = 1; i <= 20; ++i) many.push_back(F(i));
  h->snap.Friends = many;
  h->frame();
  const float max = h->scroller("friends").max;
  ASSERT_GT(max, 40);
  h->scroller("friends").off = max - 30;
  h->frame();
  {
    testkit::UiHarness::Batch b(*h);
    h->press(900, 650);  // friend 4 in no group
    h->move(900, 700);
    h->move(900, 740);  // near the bottom edge (752)
  }
  ASSERT_TRUE(h->ui().carry.it);
  int frames = 0;
  while (h->scroller("friends").off < max && frames < 100) {
    const float before = h->scroller("friends").off;
    ASSERT_TRUE(h->redraw()) << frames;
    h->clock().Advance(16ms);
    h->frame();
    EXPECT_FLOAT_EQ(h->scroller("friends").off, std::min(before + 7, max));
    ++frames;
  }
  EXPECT_FLOAT_EQ(h->scroller("friends").off, max);
  h->clock().Advance(16ms);
  h->frame();
  EXPECT_NE(h->redraw(), h->clock().Now() + 16ms);  // no more steps at the end
  h->release(900, 740);
}

TEST_F(People, ControllerCarry) {
  h->frame();
  h->pad(PadStart);
  UI& u = h->ui();
  u.focus = "who:3";
  h->frame();
  EXPECT_EQ(u.movable().second, true);
  h->pad(PadY);
  EXPECT_EQ(u.focus, "drop:3");
  EXPECT_TRUE(u.padCarry());
  for (const std::string& id : TargetIds()) EXPECT_TRUE(id.starts_with("drop:")) << id;
  EXPECT_THAT(TargetIds(), Contains("drop:0"));
  h->pad(PadUp);
  EXPECT_EQ(u.focus, "drop:2");
  h->pad(PadA);
  EXPECT_EQ(h->actions().Take(), (Lines{"Move 3 0 2"}));
  EXPECT_EQ(u.focus, "who:3");
  EXPECT_FALSE(u.carry.it);

  // B puts it back without a move; so does a change of screen.
  h->pad(PadY);
  EXPECT_TRUE(u.padCarry());
  h->pad(PadDown);
  h->pad(PadB);
  EXPECT_EQ(u.focus, "who:3");
  h->pad(PadY);
  h->snap.Screen = app::ScreenAddFriend;
  h->frame();
  EXPECT_FALSE(u.carry.it);
  EXPECT_THAT(h->actions().Take(), IsEmpty());
}

TEST_F(People, ControllerPickUpOfAnUngroupedFriendStartsAtTheFirstGroup) {
  h->frame();
  h->pad(PadStart);
  h->ui().focus = "who:4";
  h->frame();
  h->pad(PadY);
  EXPECT_EQ(h->ui().focus, "drop:1");
  EXPECT_FALSE(T("drop:0"));  // in no group now: no such place
  h->pad(PadA);
  EXPECT_EQ(h->actions().Take(), (Lines{"Move 4 0 1"}));
}

TEST_F(People, CheckModeStatesAndPresses) {
  // Check mode drawn on a screen of its own.
  std::vector<choice> got;
  h->snap.Screen = app::ScreenWorldPage;
  h->ui().screens[app::ScreenWorldPage] = [&](const d& dc) {
    tree t{h->ui(), dc, h->snap};
    t.x = 100;
    t.w = 400;
    t.y0 = 100;
    t.scroll = "people";
    h->ui().scroll("people").view = dc.rect(100, 100, 400, 600);
    for (const worldsync::Group& g : h->snap.Groups) {
      for (const auto& m : g.People) t.home[m.ID] = g.ID;
    }
    t.checks = newChoices(std::vector<int64_t>{3}, std::vector<int64_t>{2}, std::vector<int64_t>{},
                          h->snap.Groups);
    t.press = [&](const choice& c) { got.push_back(c); };
    t.here[4] = true;
    t.draw(100);
  };
  h->frame();
  // A is partly ticked (B is), B ticked, C ticked through friend 3 but not
  // covered: partly.
  EXPECT_TRUE(T("g:1"));
  EXPECT_TRUE(T("p:4"));
  EXPECT_TRUE(h->text("Playing now"));
  EXPECT_FALSE(h->text("Drag friends here"));
  // The tick boxes, top to bottom: A partly, B ticked, friend 2 ticked,
  // friend 1 empty, C partly (friend 3 alone, C not covered), friend 3
  // ticked, friend 4 empty. A dash is flat, a tick is not.
  std::vector<std::pair<float, char>> boxes;
  for (const Drawn& p : h->paths(greenInk)) {
    if (p.box.x0 >= 456 && p.box.x1 <= 484)
      boxes.push_back({p.box.y0, p.box.y1 - p.box.y0 < 1 ? '-' : 'v'});
  }
  for (const Drawn& st : h->strokes(softInk)) {
    if (st.box.x0 == 456) boxes.push_back({st.box.y0, 'o'});
  }
  std::sort(boxes.begin(), boxes.end());
  std::string states;
  for (const auto& [y, c] : boxes) states += c;
  EXPECT_EQ(states, "-vvo-vo");
  EXPECT_TRUE(h->click("g:1"));
  EXPECT_TRUE(h->click("g:2"));
  EXPECT_TRUE(h->click("p:2"));
  EXPECT_TRUE(h->click("p:4"));
  EXPECT_EQ(
      got,
      (std::vector<choice>{
          {1, 0, true, false}, {2, 0, false, false}, {0, 2, false, false}, {0, 4, true, false}}));
  // Empty check-mode boxes have no hint and 50 units.
  EXPECT_EQ(T("g:1")->r.height(), 40);
}

TEST_F(People, ColumnWithOneTwoAndEightAccounts) {
  h->frame();
  EXPECT_TRUE(T("acct:Alex"));
  EXPECT_FALSE(h->text("Selected"));
  EXPECT_TRUE(h->fillsIn(gfx::Box{824, 106, 1216, 170}, tint).empty());
  EXPECT_TRUE(h->click("acct:Alex"));
  EXPECT_EQ(h->actions().Take(), (Lines{"SwitchAccount Alex"}));
  EXPECT_EQ(Top("addfriend"), 236 + 1);

  h->snap.Accounts = {"Alex", "Sam"};
  h->frame();
  EXPECT_TRUE(h->text("Selected"));
  EXPECT_EQ(h->fillsIn(gfx::Box{824, 106, 1216, 170}, tint).size(), 1u);
  EXPECT_EQ(Top("addfriend"), 306 + 1);
  EXPECT_FLOAT_EQ(h->scroller("friends").view.y0, 358);

  // Eight accounts: everything below "Playing as" scrolls.
  std::vector<std::string> eight;
  for (int i = 0; i < 8; ++i) eight.push_back("Acct" + std::to_string(i));
  h->snap.Accounts = eight;
  h->frame();
  const scroller& sc = h->scroller("friends");
  EXPECT_EQ(sc.view.y0, 106);
  EXPECT_EQ(sc.view.y1, 752);
  EXPECT_GT(sc.max, 0);
  const target* add = T("addfriend");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->scroll, "friends");
  EXPECT_EQ(T("acct:Acct0")->scroll, "friends");
  EXPECT_EQ(T("who:4")->scroll, "friends");
  // Focus on the last friend scrolls it in.
  h->pad(PadStart);
  h->ui().setFocus(*T("who:4"));
  h->frame();
  EXPECT_GT(h->scroller("friends").off, 0);
  EXPECT_FALSE(T("who:4")->hidden);
  // Seven in controller mode already.
  h->snap.Accounts = std::vector<std::string>(eight.begin(), eight.begin() + 7);
  h->frame();
  EXPECT_EQ(h->scroller("friends").view.y0, 106);
  EXPECT_EQ(h->scroller("friends").view.y1, 692);
}

TEST_F(People, RequestsAndSuggestions) {
  worldsync::Friend ask = F(9, "Robin");
  h->snap.Asks = std::vector<worldsync::Friend>{ask};
  h->snap.Groups = std::vector<worldsync::Group>{};
  h->snap.Friends = std::vector<worldsync::Friend>{F(4)};
  std::vector<worldsync::Suggestion> sug;
  for (int i = 0; i < 5; ++i) {
    worldsync::Suggestion s;
    s.ID = 20 + i;
    s.Name = "Sug" + std::to_string(i);
    sug.push_back(s);
  }
  sug[0].Where = "at A";
  sug[0].Knows = {"Bo", "Kim"};
  sug[1].Asked = true;
  sug[1].Where = "w1";
  sug[3].Where = "w3";
  sug[2].Knows = {std::string(60, 'x')};  // cannot fit: the part is dropped
  h->snap.Suggested = std::vector<worldsync::Suggestion>(sug.begin(), sug.begin() + 4);
  h->frame();
  EXPECT_TRUE(h->text("Wants to be friends"));
  EXPECT_EQ(Top("who:4"), 288 + 60 + 3);  // the tree below the request
  EXPECT_TRUE(h->text("Met at A · Friends with Bo"));
  EXPECT_TRUE(h->text("You asked"));
  EXPECT_FALSE(T("add:21"));
  EXPECT_TRUE(T("add:23"));
  EXPECT_FALSE(T("moresug"));
  EXPECT_TRUE(h->text("Met in Minecraft"));
  EXPECT_TRUE(h->click("add:20"));
  EXPECT_EQ(h->actions().Take(), (Lines{"AddFriend Sug0"}));

  h->snap.Suggested = sug;
  h->frame();
  EXPECT_TRUE(T("moresug"));
  EXPECT_FALSE(T("add:23"));
  EXPECT_TRUE(h->click("moresug"));
  h->frame();
  EXPECT_TRUE(T("add:23"));
  EXPECT_TRUE(T("add:24"));
  // Until the screen changes.
  h->snap.Screen = app::ScreenAddFriend;
  h->frame();
  h->snap.Screen = app::ScreenWorlds;
  h->frame();
  EXPECT_TRUE(T("moresug"));

  // "Yes" reveals the new friend once the snapshot has them.
  EXPECT_TRUE(h->click("yes:9"));
  EXPECT_EQ(h->actions().Take(), (Lines{"AnswerAsk 9 true"}));
  EXPECT_EQ(h->ui().reveal, "who:9");
  h->frame();
  EXPECT_EQ(h->ui().reveal, "who:9");
  h->snap.Asks = std::vector<worldsync::Friend>{};
  h->snap.Friends = std::vector<worldsync::Friend>{F(4), ask};
  h->frame();
  EXPECT_EQ(h->ui().reveal, "");
}

TEST_F(People, NewGroupIsRevealedOnceDrawn) {
  std::vector<worldsync::Friend> many;
  for (int i = 1; i <= 20; ++i) many.push_back(F(i));
  h->snap.Friends = many;
  auto groups = h->snap.Groups.get();
  for (int i = 10; i < 16; ++i) groups.push_back(G(i, "G" + std::to_string(i), {i}));
  h->snap.Groups = groups;
  h->frame();
  h->snap.NewGroup = 77;
  h->frame();
  EXPECT_EQ(h->ui().reveal, "group:77");
  EXPECT_FLOAT_EQ(h->scroller("friends").off, 0);
  auto gs = h->snap.Groups.get();
  gs.push_back(G(77, "New", {}));
  h->snap.Groups = gs;
  h->frame();
  EXPECT_EQ(h->ui().reveal, "");
  EXPECT_GT(h->scroller("friends").off, 0);
  EXPECT_TRUE(h->redraw());
  h->frame();
  EXPECT_FALSE(T("group:77")->hidden);
}

class Page : public People {
 protected:
  // The top of the friend's name as drawn on the card.
  float Name() {
    for (const Drawn& t : h->drawn()) {
      if (t.kind == Drawn::Text && t.text == h->snap.Friend.Name && t.box.x0 >= 467 &&
          t.box.x0 <= 470) {
        return t.box.y0;
      }
    }
    return -1;
  }
  void SetUp() override {
    People::SetUp();
    h->snap.Screen = app::ScreenFriendPage;
    worldsync::Friend f = F(5, "Jo");
    f.Minecraft = "jo_mc";
    h->snap.Friend = f;
  }
};

TEST_F(Page, TwoPressRemove) {
  struct Case {
    std::string name;
    const char* armed;
  } cases[] = {
      {"Jo", "Remove Jo?"},
      {"Ábcdefghij", "Remove Ábcdefghij?"},  // 10 code points
      {"Ábcdefghijk", "Remove them?"},       // 11
  };
  for (const Case& c : cases) {
    h->clock().Advance(1s);
    h->snap.Screen = app::ScreenWorlds;
    h->frame();
    h->snap.Screen = app::ScreenFriendPage;
    h->snap.Friend.Name = c.name;
    h->frame();
    EXPECT_TRUE(h->text("Remove friend")) << c.name;
    EXPECT_TRUE(h->click("unfriend"));
    EXPECT_TRUE(h->text(c.armed)) << c.name;
    EXPECT_THAT(h->actions().lines(), IsEmpty());
    h->snap.Sending = true;
    h->clock().Advance(1s);
    EXPECT_TRUE(h->click("unfriend"));
    EXPECT_THAT(h->actions().lines(), IsEmpty());
    h->snap.Sending = false;
    h->frame();
    h->clock().Advance(1s);
    EXPECT_TRUE(h->click("unfriend"));
    EXPECT_EQ(h->actions().Take(), (Lines{"RemoveFriend"})) << c.name;
  }
}

TEST_F(Page, NoteOfOwnWorldsTheFriendCanPlay) {
  auto row = [](const std::string& name, bool mine, std::vector<int64_t> people) {
    app::BackupWorld w;
    w.ID = name;
    w.Name = name;
    w.Mine = mine;
    for (int64_t p : people) w.Info.People.push_back(M(p));
    return w;
  };
  h->snap.Backups =
      std::vector<app::BackupWorld>{row("Island", true, {5, 6}), row("Theirs", false, {5}),
                                    row("Cave", true, {6}), row("Hill", true, {5})};
  h->frame();
  EXPECT_FALSE(h->text("Jo can still play Island and Hill."));
  EXPECT_TRUE(h->click("unfriend"));
  EXPECT_TRUE(h->text("Jo can still play Island and Hill."));
  h->snap.FormProblem = "Couldn't remove";
  h->frame();
  EXPECT_FALSE(h->text("Jo can still play Island and Hill."));
}

TEST_F(Page, NameField) {
  h->frame();
  EXPECT_EQ(Name(), 186);
  EXPECT_TRUE(h->text("jo_mc in Minecraft"));
  EXPECT_TRUE(h->text("What you call them"));
  EXPECT_EQ(h->ui().nameEd.Text(), "Jo");
  h->ui().nameEd.SelectAll();
  h->type("Joanna ");
  h->frame();
  EXPECT_TRUE(h->click("add"));
  EXPECT_EQ(h->actions().Take(), (Lines{"NameFriend Joanna "}));  // untrimmed
  h->snap.FormProblem = "That name is taken.";
  h->frame();
  EXPECT_TRUE(h->text("That name is taken."));
  h->key(gfx::Key::Backspace);
  EXPECT_FALSE(h->text("That name is taken."));
  h->type(" ");
  h->frame();
  EXPECT_TRUE(h->text("That name is taken."));
  h->snap.Sending = true;
  h->frame();
  EXPECT_TRUE(h->text("One moment…"));
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("add"));
  EXPECT_THAT(h->actions().lines(), IsEmpty());
  h->snap.Sending = false;
  h->frame();
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("cancel"));
  EXPECT_EQ(h->actions().Take(), (Lines{"ShowScreen 2"}));
}

TEST_F(Page, WithoutAGameNameTheNameIsCentred) {
  h->snap.Friend.Minecraft = "";
  h->frame();
  EXPECT_NEAR(Name(), 218 - 19, 3);  // centred on 218
  EXPECT_EQ(h->ui().nameEd.Text(), "");
}

// The column with two accounts, a request, nested groups, a Join and a
// change line; Sam's head is known.
void Showcase(testkit::UiHarness& h) {
  h.heads = {"head-sam"};
  app::Snapshot& s = h.snap;
  s.Screen = app::ScreenWorlds;
  s.Accounts = {"Alex", "Sam"};
  s.Current = "Alex";
  s.UUIDs = std::map<std::string, std::string>{{"Sam", "head-sam"}};
  s.Now = h.clock().Now();
  app::BackupWorld w;
  w.ID = "w1";
  w.Name = "Island";
  w.Playable = true;
  w.Mine = true;
  w.Status = "Backed up just now";
  w.Info.People = {M(1, "Ann")};
  s.Backups = std::vector<app::BackupWorld>{w};
  s.Asks = std::vector<worldsync::Friend>{F(9, "Robin")};
  worldsync::Friend ann = F(1, "Ann"), bo = F(2, "Bo"), cy = F(3, "Cy");
  ann.State = "playing";
  ann.JoinWorld = "s1";
  cy.State = "";
  cy.LastSeen =
      std::chrono::duration_cast<std::chrono::milliseconds>((s.Now - 26h).time_since_epoch())
          .count();
  s.Friends = std::vector<worldsync::Friend>{ann, bo, cy};
  s.Groups = std::vector<worldsync::Group>{G(1, "Family", {1}, {2}, {1, 2}), G(2, "Kids", {2})};
  s.Changed = std::map<int64_t, app::Change>{{2, app::Change{{"Island"}, {}}}};
}

TEST(Golden, People) {
  Zone z("UTC");
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(hh);
    auto render = [&](const std::function<void(testkit::UiHarness&)>& set) {
      auto h = testkit::UiHarness::New(w, hh);
      Showcase(*h);
      h->frame();
      set(*h);
      h->frame();
      return h->png();
    };
    EXPECT_TRUE(testkit::Golden(TESTDATA, "people-" + size, render([](auto&) {})));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "people-drag-" + size, render([](auto& h) {
                                  testkit::UiHarness::Batch b(h);
                                  h.press(900, 665);  // Cy
                                  h.move(900, 640);
                                  h.move(900, 520);  // over Kids
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "people-carry-" + size, render([](auto& h) {
                                  h.pad(PadStart);
                                  h.ui().focus = "who:3";
                                  h.frame();
                                  h.pad(PadY);
                                  h.pad(PadUp);
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "friend-page-" + size, render([](auto& h) {
                                  worldsync::Friend f = h.snap.Friends[0];
                                  f.Minecraft = "ann_mc";
                                  h.snap.Friend = f;
                                  h.snap.Screen = app::ScreenFriendPage;
                                  h.frame();
                                  EXPECT_TRUE(h.click("unfriend"));
                                })));
  }
}

}  // namespace
}  // namespace ui
