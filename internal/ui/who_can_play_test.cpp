#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/ui.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using testkit::Drawn;
using Lines = std::vector<std::string>;
using Ids = std::vector<int64_t>;

worldsync::Member M(int64_t id, const std::string& name, const std::string& state = "") {
  worldsync::Member m;
  m.ID = id;
  m.Name = name;
  m.State = state;
  return m;
}

worldsync::Friend F(int64_t id, const std::string& name, const std::string& state = "online") {
  worldsync::Friend f;
  f.ID = id;
  f.Name = name;
  f.State = state;
  return f;
}

worldsync::Group G(int64_t id, const std::string& name, Ids people) {
  worldsync::Group g;
  g.ID = id;
  g.Name = name;
  for (int64_t p : people) g.People.push_back(M(p, "Friend " + std::to_string(p)));
  g.All = people;
  return g;
}

// The panel as the world page lays it out: content from x 800, 440 wide,
// top 116 less the offset, in the scroll area "people" (view 812, 116,
// 416 x 636).
//
// The world "Castle" (w1): the player Alex, friend Ann (1, here) and the
// non-friends Robin (20, online) and Kim (21). Friends Ann (1) and Bo (2)
// are in Family (7); Cy (3) is in no group.
//   Family box 120..278 (Ann 164, Bo 218); Cy 286; Robin 340; Kim 394.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.emplace("UTC");
    h = testkit::UiHarness::New();
    app::Snapshot& s = h->snap;
    s.Screen = app::ScreenWorldPage;
    s.Accounts = {"Alex"};
    s.Current = "Alex";
    s.UUIDs = std::map<std::string, std::string>{{"Alex", "0a1b-2c3d"}};
    s.Now = Local(2026, 3, 12, 15);
    s.Friends = std::vector<worldsync::Friend>{F(1, "Ann"), F(2, "Bo"), F(3, "Cy", "")};
    s.Groups = std::vector<worldsync::Group>{G(7, "Family", {1, 2})};
    s.Page.ID = "w1";
    s.Page.World.ID = "w1";
    s.Page.World.Name = "Castle";
    s.Page.World.Mine = true;
    s.Page.World.Playable = true;
    worldsync::Member me = M(99, "Alex");
    me.UUID = "0a1b2c3d";
    me.Maker = true;
    s.Page.World.Info.People = {me, M(1, "Ann", "here"), M(20, "Robin", "online"), M(21, "Kim")};
    s.Page.InvitesOK = true;
    h->ui().screens[app::ScreenWorldPage] = [this](const d& dc) {
      UI& u = h->ui();
      scroller& sc = u.scroll("people");
      sc.view = dc.rect(812, 116, 416, 636);
      if (panel) {
        dc.fill(dc.rect(800, 32, 440, 736), colour(ui::panel), 20);
        dc.text("Who can play", 900, colour(ink), gfx::Align::Start, 1, 836, 58, 250, 26);
      }
      u.scrollArea(dc, sc, [&] {
        const double y = 116 - sc.off;
        height = readOnly ? u.worldPeople(dc, 800, 440, y, u.snap)
                          : u.whoCanPlay(dc, 800, 440, y, u.snap);
      });
      sc.max = std::max(0.0, height - 636);
    };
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
  // The tick box of a row: 'v' ticked, '-' partly, 'o' empty, '?' none.
  char Tick(const std::string& id) {
    const float top = Top(id);
    if (top < 0) return '?';
    const gfx::Box box{1170, top, 1210, top + 45};
    for (const Drawn& p : h->paths(greenInk)) {
      if (p.box.x0 >= box.x0 && p.box.x1 <= box.x1 && p.box.y0 >= box.y0 && p.box.y1 <= box.y1)
        return p.box.y1 - p.box.y0 < 1 ? '-' : 'v';
    }
    return h->strokesIn(box, softInk).empty() ? '?' : 'o';
  }
  std::string Ticks(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += Tick(id);
    return out;
  }
  // The texts of a row of the tree from its click area's top.
  Lines RowTexts(const std::string& id) {
    const float top = Top(id);
    return h->textsIn(gfx::Box{880, top - 3, 1170, top + 51});
  }

  std::optional<Zone> zone_;
  std::unique_ptr<testkit::UiHarness> h;
  double height = 0;
  bool readOnly = false;
  bool panel = false;
};

TEST_F(Panel, TreeFriendsAndPeopleOnTheWorld) {
  h->frame();
  EXPECT_EQ(Top("g:7"), 123);
  EXPECT_EQ(Top("p:1"), 167);
  EXPECT_EQ(Top("p:2"), 221);
  EXPECT_EQ(Top("p:3"), 289);
  EXPECT_EQ(Top("p:20"), 343);
  EXPECT_EQ(Top("p:21"), 397);
  EXPECT_FALSE(T("p:99"));  // the player is not listed
  EXPECT_EQ(T("p:20")->scroll, "people");
  EXPECT_EQ(T("p:20")->r.x0, 824);
  EXPECT_EQ(height, 4 + 166 + 3 * 54);
  EXPECT_EQ(RowTexts("p:1"), (Lines{"Ann", "Playing now"}));
  EXPECT_EQ(RowTexts("p:20"), (Lines{"Robin", "Online"}));
  EXPECT_EQ(RowTexts("p:21"), (Lines{"Kim"}));  // never seen
  Drawn now;
  ASSERT_TRUE(h->text("Playing now", &now));
  EXPECT_EQ(now.role, accent);
  EXPECT_EQ(Ticks({"g:7", "p:1", "p:2", "p:3", "p:20", "p:21"}), "oooooo");
}

TEST_F(Panel, BeforeTheRecordEveryoneOnTheWorldIsTickedAndPressesRetry) {
  h->snap.Page.InvitesOK = false;
  h->snap.Page.Invites = {.People = {3}, .Groups = {}, .Out = {}};
  h->frame();
  // Ann, Robin and Kim are on the world; Cy is invited; Bo is neither.
  EXPECT_EQ(Ticks({"g:7", "p:1", "p:2", "p:3", "p:20", "p:21"}), "-vovvv");
  for (const char* id : {"g:7", "p:1", "p:2", "p:20"}) EXPECT_TRUE(h->click(id)) << id;
  EXPECT_EQ(h->actions().Take(), (Lines(4, "RetryInvites w1")));
  EXPECT_TRUE(h->actions().invites().empty());
  // Once the record is there, a press changes it.
  h->snap.Page.InvitesOK = true;
  h->frame();
  EXPECT_EQ(Ticks({"p:1", "p:3", "p:20"}), "ovo");
  EXPECT_TRUE(h->click("p:20"));
  EXPECT_EQ(h->actions().Take(), (Lines{"SetInvites w1 2 0"}));
}

TEST_F(Panel, PressesSendTheModelsSortedLists) {
  struct Case {
    const char* name;
    worldsync::Invites now;
    const char* press;
    worldsync::Invites want;
  };
  const Case cases[] = {
      {"tick a friend", {{21}, {}, {}}, "p:3", {{3, 21}, {}, {}}},
      {"tick a non-friend", {{21, 3}, {}, {}}, "p:20", {{3, 20, 21}, {}, {}}},
      {"the second member fills the group", {{1, 21}, {}, {}}, "p:2", {{21}, {7}, {}}},
      {"tick the group", {{2, 1}, {}, {}}, "g:7", {{}, {7}, {}}},
      {"untick the group", {{3}, {7}, {}}, "g:7", {{3}, {}, {}}},
      {"untick a member of a ticked group", {{}, {7}, {}}, "p:1", {{2}, {}, {}}},
      // A non-friend on the world is left out, so no group brings them back.
      {"untick a non-friend", {{21, 20}, {}, {}}, "p:21", {{20}, {}, {21}}},
      {"a left-out person comes back", {{}, {}, {21, 20}}, "p:20", {{20}, {}, {21}}},
      {"unknown ids are kept", {{999, 21}, {77}, {555}}, "p:3", {{3, 21, 999}, {77}, {555}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h->snap.Page.Invites = c.now;
    h->frame();
    ASSERT_TRUE(h->click(c.press));
    const std::vector<worldsync::Invites> got = h->actions().invites();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.want);
    const Lines lines = h->actions().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("SetInvites w1 ")) << lines[0];
  }
}

TEST_F(Panel, SomeoneWhoLeavesStaysUntilThePageChanges) {
  h->frame();
  // Robin and Kim leave; Ann (a friend) leaves too.
  app::BackupWorld& w = h->snap.Page.World;
  w.Info.People = {w.Info.People[0]};
  h->frame();
  EXPECT_EQ(Top("p:20"), 343);
  EXPECT_EQ(Top("p:21"), 397);
  // No longer on the world: not playing, not online.
  EXPECT_EQ(RowTexts("p:20"), (Lines{"Robin"}));
  EXPECT_FALSE(h->text("Playing now"));
  EXPECT_EQ(RowTexts("p:1"), (Lines{"Ann", "Online"}));  // the friend's own line

  // Kim becomes a friend: listed once, in the tree.
  h->snap.Friends.edit().push_back(F(21, "Kim"));
  h->frame();
  int kims = 0;
  for (const target& t : h->targets()) kims += t.id == "p:21";
  EXPECT_EQ(kims, 1);
  EXPECT_EQ(Top("p:21"), 343);  // after Cy, in no group
  EXPECT_EQ(Top("p:20"), 397);

  // Another page: Robin is gone; so after leaving the screen.
  h->snap.Page.ID = "w2";
  h->frame();
  EXPECT_FALSE(T("p:20"));
  h->snap.Page.ID = "w1";
  w.Info.People.push_back(M(20, "Robin"));
  h->frame();
  EXPECT_TRUE(T("p:20"));
  w.Info.People.pop_back();
  h->snap.Screen = app::ScreenWorlds;
  h->frame();
  h->snap.Screen = app::ScreenWorldPage;
  h->frame();
  EXPECT_FALSE(T("p:20"));
}

TEST_F(Panel, PeopleOfTheParentWorld) {
  app::WorldPage& pg = h->snap.Page;
  pg.World.Info.ParentName = "Old Castle";
  // Robin is on both worlds; Ann is a friend; Lee twice.
  pg.Original = {M(20, "Robin"), M(1, "Ann"), M(30, "Lee", "here"), M(30, "Lee")};
  h->frame();
  Drawn head;
  ASSERT_TRUE(h->text("More people from Old Castle", &head));
  // Kim (met here) first, then the heading 48 high, then Robin and Lee.
  EXPECT_EQ(Top("p:21"), 343);
  EXPECT_NEAR(head.box.y0, 397 - 3 + 14, 6);
  EXPECT_EQ(Top("p:20"), 445);
  EXPECT_EQ(Top("p:30"), 499);
  int rows = 0;
  for (const target& t : h->targets()) rows += t.id == "p:30" || t.id == "p:20";
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(height, 4 + 166 + 2 * 54 + 48 + 2 * 54);
  // Robin's line is this world's; Lee's "here" is the parent world's.
  EXPECT_EQ(RowTexts("p:20"), (Lines{"Robin", "Online"}));
  EXPECT_EQ(RowTexts("p:30"), (Lines{"Lee"}));
  // Unticking someone of the parent world leaves them out.
  pg.Invites = {.People = {30}, .Groups = {}, .Out = {}};
  h->frame();
  EXPECT_EQ(Tick("p:30"), 'v');
  ASSERT_TRUE(h->click("p:30"));
  EXPECT_EQ(h->actions().invites().back(), (worldsync::Invites{{}, {}, {30}}));
}

TEST_F(Panel, OddInputDraws) {
  app::WorldPage& pg = h->snap.Page;
  const std::string longName(300, 'W');
  pg.World.Info.ParentName = "";
  pg.Original = {M(40, longName)};
  pg.World.Info.People.push_back(M(41, std::string(120, 'x') + " é " + longName));
  pg.World.Info.People.push_back(M(0, ""));
  pg.Invites = {.People = {-5, 0, 123456789012}, .Groups = {-1, 7, 7}, .Out = {41}};
  h->snap.Groups.edit().push_back(G(8, longName, {40, 41}));
  h->frame();
  EXPECT_TRUE(h->text("More people from "));
  EXPECT_TRUE(T("p:40"));
  EXPECT_TRUE(T("p:41"));
  EXPECT_TRUE(T("p:0"));
  EXPECT_TRUE(h->click("p:41"));
  // Kim (21) joins the invited ids as they stand.
  EXPECT_EQ(h->actions().invites().back(),
            (worldsync::Invites{{-5, 0, 41, 123456789012}, {-1, 7}, {}}));
  readOnly = true;
  h->frame();
  EXPECT_EQ(height, 4 + 6 * 64);
}

TEST_F(Panel, JustYou) {
  struct Case {
    const char* name;
    bool readOnly;
    double want;
  };
  h->snap.Friends = std::vector<worldsync::Friend>{};
  h->snap.Groups = std::vector<worldsync::Group>{};
  h->snap.Page.World.Info.People.resize(1);  // the player alone
  for (const Case& c : {Case{"who can play", false, 120}, Case{"people", true, 68}}) {
    SCOPED_TRACE(c.name);
    readOnly = c.readOnly;
    h->frame();
    EXPECT_EQ(height, c.want);
    EXPECT_TRUE(h->text("Just you"));
    EXPECT_FALSE(T("p:99"));
    EXPECT_EQ(static_cast<bool>(T("addfriend")), !c.readOnly);
  }
  readOnly = false;
  h->frame();
  EXPECT_EQ(Top("addfriend"), 180);
  EXPECT_EQ(T("addfriend")->scroll, "people");
  EXPECT_TRUE(h->click("addfriend"));
  EXPECT_EQ(h->actions().Take(), (Lines{"ShowScreen 5"}));

  // Someone met on the world, even once gone, is more than just you.
  h->snap.Page.World.Info.People.push_back(M(20, "Robin"));
  h->frame();
  h->snap.Page.World.Info.People.resize(1);
  h->frame();
  EXPECT_FALSE(h->text("Just you"));
  EXPECT_EQ(Top("p:20"), 123);
  EXPECT_EQ(height, 4 + 54);
}

TEST_F(Panel, WorldPeopleStatuses) {
  readOnly = true;
  struct Row {
    worldsync::Member m;
    Lines want;
    int role = softInk;
  };
  worldsync::Member maker = M(5, "Mara", "");
  maker.Maker = true;
  worldsync::Member hereMaker = M(6, "Hal", "here");
  hereMaker.Maker = true;
  worldsync::Member me = M(99, "alex");  // by name, any case
  worldsync::Member seen = M(8, "Sid");
  seen.LastSeen = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Local(2026, 3, 10, 9).time_since_epoch())
                      .count();
  worldsync::Member awayFriend = M(3, "Cy");
  awayFriend.LastSeen = seen.LastSeen;
  h->snap.UUIDs = std::map<std::string, std::string>{};
  h->snap.Friends =
      std::vector<worldsync::Friend>{F(1, "Ann", "playing"), F(2, "Bo", ""), F(3, "Cy", "")};
  h->snap.Friends.edit()[0].World = "Island";
  const std::vector<Row> rows = {
      {maker, {"Mara", "Made this world"}},
      {hereMaker, {"Hal", "Playing now"}, accent},
      {me, {"alex"}},
      {M(20, "Robin", "online"), {"Robin", "Online"}},
      {M(1, "Ann", "online"), {"Ann", "Playing Island"}},  // the friend's own line
      {M(2, "Bo", "online"), {"Bo", "Online"}},            // the friend says nothing
      {seen, {"Sid", "Last on Tuesday"}},
      {awayFriend, {"Cy", "Last on Tuesday"}},
      {M(21, "Kim"), {"Kim"}},
  };
  std::vector<worldsync::Member> people;
  for (const Row& r : rows) people.push_back(r.m);
  h->snap.Page.World.Info.People = people;
  h->frame();
  EXPECT_EQ(height, 4 + 64.0 * rows.size());
  EXPECT_TRUE(h->ui().targets.empty());  // nothing to press
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].want[0]);
    const float top = 120 + 64 * static_cast<float>(i);
    EXPECT_EQ(h->textsIn(gfx::Box{890, top, 1240, top + 64}), rows[i].want);
    if (rows[i].want.size() > 1) {
      Drawn line;
      for (const Drawn& t : h->drawn()) {
        if (t.kind == Drawn::Text && t.text == rows[i].want[1] && t.box.y0 >= top) line = t;
      }
      EXPECT_EQ(line.role, rows[i].role);
    }
  }
  // A copy's maker made the copy.
  h->snap.Page.World.Info.ParentName = "Old Castle";
  h->frame();
  EXPECT_EQ(h->textsIn(gfx::Box{890, 120, 1240, 184}), (Lines{"Mara", "Made this copy"}));
}

TEST_F(Panel, RowsOutOfViewRegisterAndDrawNothing) {
  app::BackupWorld& w = h->snap.Page.World;
  for (int i = 0; i < 40; ++i) w.Info.People.push_back(M(100 + i, "Guest " + std::to_string(i)));
  h->frame();
  // Kim ends at 448; guests follow 54 apart: guest 5 at 721 is cut by the
  // view's end, guest 6 lies below it.
  EXPECT_TRUE(h->text("Guest 5"));
  EXPECT_FALSE(h->text("Guest 6"));
  const target* last = T("p:139");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->hidden);
  EXPECT_EQ(height, 4 + 166 + 43 * 54);

  readOnly = true;
  h->frame();
  EXPECT_EQ(height, 4 + 44 * 64);
  // Guest 5's row is the tenth (696..760), guest 6's starts below the view.
  EXPECT_TRUE(h->text("Guest 5"));
  EXPECT_FALSE(h->text("Guest 6"));
  h->scroller("people").off = 64 * 30;
  h->frame();
  EXPECT_FALSE(h->text("Guest 24"));
  EXPECT_TRUE(h->text("Guest 25"));
  EXPECT_TRUE(h->text("Guest 30"));
}

TEST_F(Panel, Golden) {
  panel = true;
  app::Snapshot& s = h->snap;
  std::vector<worldsync::Friend>& friends = s.Friends.edit();
  friends[0].UUID = "1111";
  friends[1].UUID = "2222";
  app::WorldPage& pg = s.Page;
  pg.World.Info.People[1].UUID = "1111";
  pg.World.Info.People[2].UUID = "3333";
  pg.World.Info.ParentName = "Old Castle";
  worldsync::Member lee = M(30, "Lee");
  lee.LastSeen = std::chrono::duration_cast<std::chrono::milliseconds>(
                     Local(2026, 3, 10, 9).time_since_epoch())
                     .count();
  pg.Original = {lee};
  // Family is invited but Bo left out; Robin one by one.
  pg.Invites = {.People = {20}, .Groups = {7}, .Out = {2}};
  h->heads = {"1111", "2222", "3333"};
  h->frame();
  EXPECT_EQ(Ticks({"g:7", "p:1", "p:2", "p:3", "p:20", "p:21", "p:30"}), "-voovoo");
  EXPECT_TRUE(testkit::Golden(TESTDATA, "who-can-play-1280x800", h->png()));
  // The same world's people, read-only.
  readOnly = true;
  pg.World.Info.People[3].LastSeen = lee.LastSeen;
  h->frame();
  EXPECT_TRUE(testkit::Golden(TESTDATA, "world-people-1280x800", h->png()));
}

}  // namespace
}  // namespace ui
