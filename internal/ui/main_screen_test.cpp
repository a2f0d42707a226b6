#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/cards.h"
#include "ui/look.h"
#include "ui/rows.h"
#include "ui/ui.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testkit::Drawn;

app::BackupWorld Row(const std::string& id, const std::string& name = "") {
  app::BackupWorld w;
  w.ID = id;
  w.Name = name.empty() ? "World " + id : name;
  w.Playable = true;
  w.Status = "Backed up just now";
  return w;
}

std::vector<app::BackupWorld> Rows(int n) {
  std::vector<app::BackupWorld> out;
  for (int i = 0; i < n; ++i) out.push_back(Row("r" + std::to_string(i)));
  return out;
}

worldsync::Friend Hosting(int64_t id, const std::string& name, const std::string& world,
                          const std::string& store) {
  worldsync::Friend f;
  f.ID = id;
  f.Name = name;
  f.World = world;
  f.JoinWorld = store;
  f.State = "playing";
  return f;
}

class Main : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  void Make(int w = 1280, int hh = 800) {
    h = testkit::UiHarness::New(w, hh);
    h->snap.Screen = app::ScreenWorlds;
    h->snap.Accounts = {"Alex"};
    h->snap.Current = "Alex";
    h->snap.Now = h->clock().Now();
  }
  std::vector<std::string> TargetIds() {
    std::vector<std::string> out;
    for (const target& t : h->targets()) out.push_back(t.id);
    return out;
  }
  const target* Target(const std::string& id) {
    for (const target& t : h->targets()) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  std::unique_ptr<testkit::UiHarness> h;
};

TEST_F(Main, EmptyState) {
  h->frame();
  Drawn t;
  ASSERT_TRUE(h->text("No Minecraft worlds on this computer yet.", &t));
  EXPECT_EQ(t.box.x0, 56);
  EXPECT_EQ(t.box.y0, 112 + 8);
  EXPECT_EQ(t.role, softInk);
  ASSERT_TRUE(h->text("Your worlds", &t));
  EXPECT_EQ(t.box.y0, 32 + 6);
  ASSERT_TRUE(Target("newworld"));
  EXPECT_EQ(Target("newworld")->r.y0, 112 + 56);
  EXPECT_EQ(Target("newworld")->r.x0, 40);
  EXPECT_TRUE(h->text("New world"));
  EXPECT_TRUE(h->text("Playing as"));
  EXPECT_EQ(h->focus(), "newworld");
  EXPECT_TRUE(h->click("newworld"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"ShowScreen 10"}));
  // The right panel.
  EXPECT_EQ(h->fillsIn(gfx::Box{800, 32, 1240, 768}, panel).size(), 1u);
}

TEST_F(Main, ListHeadFollowsTheCards) {
  struct Case {
    int cards;
    int rows;
    float title, newWorld;
  } cases[] = {
      {0, 0, 38, 168},
      {1, 0, 32 + 116 + 8 + 6, 32 + 116 + 8 + 80 + 16},
      {2, 0, 32 + 232 + 8 + 6, 32 + 232 + 8 + 80 + 16},
      {2, 2, 32 + 232 + 8 + 6, 352 + 184 + 16},
  };
  for (const Case& c : cases) {
    std::vector<worldsync::Friend> friends;
    for (int i = 0; i < c.cards; ++i) {
      friends.push_back(
          Hosting(i + 1, "F", "Island " + std::to_string(i), "s" + std::to_string(i)));
    }
    h->snap.Friends = friends;
    h->snap.Backups = Rows(c.rows);
    h->frame();
    Drawn t;
    ASSERT_TRUE(h->text("Your worlds", &t));
    EXPECT_EQ(t.box.y0, c.title) << c.cards << " " << c.rows;
    EXPECT_EQ(h->text("No Minecraft worlds on this computer yet."), c.cards + c.rows == 0)
        << c.cards << " " << c.rows;
    ASSERT_TRUE(Target("newworld"));
    EXPECT_EQ(Target("newworld")->r.y0, c.newWorld) << c.cards << " " << c.rows;
  }
}

TEST_F(Main, LongListScrollsAndTheNewWorldRowStays) {
  h->snap.Backups = Rows(20);
  h->frame();
  scroller& sc = h->scroller("backups");
  // O = 112, M = 698: 20 rows of 96 less 8 in a view of 586.
  EXPECT_FLOAT_EQ(sc.max, 96 * 20 - 8 - 586);
  EXPECT_EQ(sc.view, (Rect{32, 106, 768, 704}));
  EXPECT_EQ(Target("newworld")->r.y0, 714);
  sc.off = 5000;
  h->frame();
  EXPECT_FLOAT_EQ(sc.off, sc.max);
  h->wheel(400, 300, -100000);
  EXPECT_FLOAT_EQ(sc.off, 0);

  h->ui().PadMode = true;
  h->frame();
  EXPECT_EQ(Target("newworld")->r.y0, 666);
  EXPECT_EQ(sc.view, (Rect{32, 106, 768, 656}));
  EXPECT_FLOAT_EQ(sc.max, 96 * 20 - 8 - 538);

  sc.off = 900;
  h->snap.Backups = Rows(3);  // rows went away: the offset follows
  h->frame();
  EXPECT_FLOAT_EQ(sc.max, 0);
  EXPECT_FLOAT_EQ(sc.off, 0);
  EXPECT_EQ(Target("newworld")->r.y0, 112 + 280 + 16);
}

TEST_F(Main, BackUpLink) {
  h->snap.Backups = Rows(1);
  h->frame();
  ASSERT_TRUE(Target("connect"));
  EXPECT_EQ(Target("connect")->r.y0, 716);
  EXPECT_EQ(Target("connect")->r.x1, 760);
  EXPECT_TRUE(h->click("connect"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"ShowScreen 9"}));

  h->snap.Starting = "New world";  // a new world starting: no link with the mouse
  h->frame();
  EXPECT_FALSE(Target("connect"));
  h->ui().PadMode = true;
  h->frame();
  ASSERT_TRUE(Target("connect"));
  EXPECT_EQ(Target("connect")->r.y0, 728);

  h->snap.Connected = true;
  h->frame();
  EXPECT_FALSE(Target("connect"));
  h->ui().PadMode = false;
  h->snap.Starting.clear();
  h->frame();
  EXPECT_FALSE(Target("connect"));
}

TEST_F(Main, NewWorldRow) {
  h->snap.Backups = Rows(1);
  h->snap.Playing = "World r0";
  h->frame();
  EXPECT_FALSE(Target("newworld"));  // a game runs, nothing about a new world

  h->snap.Playing.clear();
  h->snap.Starting = "New world";
  h->frame();
  ASSERT_TRUE(Target("newworld"));
  EXPECT_EQ(h->ui().labels["newworld"], "Cancel");
  EXPECT_EQ(Target("newworld")->r.x1, 760);
  Drawn t;
  ASSERT_TRUE(h->text("New world · Opening…", &t));
  EXPECT_EQ(t.role, accent);
  EXPECT_TRUE(h->click("newworld"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"CancelStart"}));

  // Named in the form, loading: the status with its bar, no Cancel once playing.
  h->snap.NewWorld.Name = "Skyland";
  h->snap.Starting.clear();
  h->snap.Playing = "Skyland";
  h->snap.Loading = 0.25f;
  h->frame();
  EXPECT_FALSE(Target("newworld"));
  ASSERT_TRUE(h->text("Skyland · Opening Minecraft…", &t));
  const float y = 112 + 88 + 16;
  const std::vector<Drawn> bar = h->fillsIn(gfx::Box{40, y + 40, 760, y + 44});
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[0].box, (gfx::Box{56, y + 40, 760, y + 44}));
  EXPECT_EQ(bar[1].box, (gfx::Box{56, y + 40, 232, y + 44}));
  EXPECT_TRUE(startingNew(h->snap));
  h->snap.Playing.clear();
  EXPECT_FALSE(startingNew(h->snap));
}

TEST_F(Main, RightColumn) {
  struct Case {
    std::vector<std::string> accounts;
    bool again;
    std::vector<std::string> prism;
    const char* title;
  } cases[] = {
      {{"Alex"}, false, {"a", "b"}, "Playing as"},
      {{"Alex"}, true, {}, "Sign in again"},
      {{"Alex"}, true, {"a", "b"}, "Which Minecraft account is yours?"},
      {{}, false, {"a"}, "Sign in with Microsoft"},
      {{}, false, {"a", "b"}, "Which Minecraft account is yours?"},
  };
  for (const Case& c : cases) {
    h->snap.Accounts = c.accounts;
    h->snap.Again = c.again;
    h->snap.PrismNames = c.prism;
    h->frame();
    EXPECT_TRUE(h->text(c.title)) << c.title;
  }
}

TEST_F(Main, TargetOrderAndDefaultFocus) {
  app::BackupWorld hosted = Row("w1");
  hosted.Host = "Sam";
  app::BackupWorld remote = Row("own-x", "Far away");
  remote.Remote = true;
  remote.Playable = false;
  h->snap.Backups = {hosted, Row("r1"), remote};
  h->snap.Accounts = {};
  h->snap.SignInProblem = "Couldn't reach Microsoft. Check the internet, then try again.";
  h->frame();
  EXPECT_THAT(TargetIds(), ElementsAre("play:w1", "open:w1", "connect", "open:r1", "play:r1",
                                       "get:own-x", "newworld", "retry"));
  EXPECT_EQ(h->focus(), "retry");

  struct Case {
    const char* what;
    std::function<void(app::Snapshot&)> set;
    const char* focus;
  } cases[] = {
      {"first play", [](auto&) {}, "play:w1"},
      {"first row play",
       [](auto& s) {
         s.Backups = {Row("r1"), Row("r2")};
       },
       "play:r1"},
      {"first open", [](auto& s) { s.Backups = Rows(2), s.Starting = "Elsewhere"; }, "open:r0"},
      {"new world", [](auto& s) { s.Backups = {}; }, "newworld"},
  };
  for (const Case& c : cases) {
    Make();
    h->snap.Backups = {hosted, Row("r1"), remote};
    c.set(h->snap);
    h->frame();
    EXPECT_EQ(h->focus(), c.focus) << c.what;
  }
}

TEST_F(Main, VerticalMovesKeepToTheirSide) {
  h->snap.Accounts = {};
  h->snap.SignInProblem = "Sign-in was cancelled. Try again.";
  h->snap.Backups = Rows(6);
  h->frame();
  EXPECT_DOUBLE_EQ(h->ui().midX, 780);
  ASSERT_EQ(h->focus(), "retry");
  h->pad(PadDown);  // shows the focus
  h->pad(PadDown);
  EXPECT_EQ(h->focus(), "retry");  // nothing below it on the right
  h->pad(PadUp);
  EXPECT_EQ(h->focus(), "retry");
  h->pad(PadLeft);
  EXPECT_THAT(h->focus(), ::testing::StartsWith("play:r"));
  const std::string left = h->focus();
  for (int i = 0; i < 10; ++i) h->pad(PadDown);
  EXPECT_EQ(h->focus(), "connect");  // the link sits lowest on the left
  for (int i = 0; i < 12; ++i) h->pad(PadUp);
  EXPECT_THAT(h->focus(), ::testing::StartsWith("play:r0"));

  Make(2560, 1600);
  h->frame();
  EXPECT_DOUBLE_EQ(h->ui().midX, 1560);
}

// Goldens: the screen with two cards and rows in each state, the rows
// while a world starts, the empty screen, and controller mode with hints.
app::Snapshot Showcase(base::Time now) {
  app::Snapshot s;
  s.Screen = app::ScreenWorlds;
  s.Accounts = {"Alex"};
  s.Current = "Alex";
  s.Now = now;
  auto person = [](int64_t id, const std::string& name, const std::string& uuid = "") {
    worldsync::Member m;
    m.ID = id;
    m.Name = name;
    m.UUID = uuid;
    return m;
  };
  app::BackupWorld castle = Row("castle", "Castle");
  castle.Host = "Sam";
  castle.StoreID = "own-castle";
  castle.Shared = true;
  castle.Info.People = {person(1, "Alex"), person(2, "Sam", "head-sam"), person(3, "Kim")};
  castle.Info.People[1].State = "here";
  castle.Info.People[2].State = "here";
  castle.Info.Creative = true;

  app::BackupWorld farm = Row("farm", "Farm");
  farm.Where = "Prism · Farming pack";
  farm.LastPlayed = now - 26h;
  farm.Info.People = {person(2, "Sam", "head-sam"), person(3, "Kim"), person(4, "Lee"),
                      person(5, "Ann"), person(6, "Bo")};
  app::BackupWorld lake = Row("lake", "Lake");
  lake.Host = "Lee";
  lake.StoreID = "own-lake";
  app::BackupWorld copy = Row("copy", "Castle copy");
  copy.Info.ParentName = "Castle";
  copy.Info.Parent = "own-castle";
  copy.Info.ParentAt = base::UnixMillis(now - 9 * 24h);
  copy.Info.CreatedAt = base::UnixMillis(now - 3 * 24h);
  castle.LastPlayed = now - 1h;
  app::BackupWorld broken = Row("broken", "Old world with a very long name that will not fit");
  broken.Problem = true;
  broken.Where = "Bedrock";
  broken.Status = "Couldn't back up: the disk is full, so nothing was copied this time";
  app::BackupWorld gone = Row("gone", "Gone world");
  gone.Playable = false;
  gone.Status = "Not on this computer any more";
  gone.Copies = 3;
  app::BackupWorld remote = Row("own-remote", "Laptop world");
  remote.Remote = true;
  remote.Playable = false;
  remote.Status = "From another computer";
  app::BackupWorld hill = Row("hill", "Hill");
  hill.Host = "Kim";
  app::BackupWorld prism = Row("prism", "Modded");
  prism.Where = "Prism · Create";
  app::BackupWorld saving = Row("saving", "Desert");
  s.Backups = {castle, lake, farm, hill, prism, saving, remote, broken, copy, gone};
  s.InPrism = "prism";
  s.Saving = "Desert";
  s.Friends = {Hosting(9, "Ann", "Ann's island", "s-ann")};
  return s;
}

codec::Image Render(int w, int hh, const std::function<void(testkit::UiHarness&)>& set) {
  auto h = testkit::UiHarness::New(w, hh);
  h->heads = {"head-sam"};
  h->snap = Showcase(h->clock().Now());
  set(*h);
  h->frame();
  h->frame();  // the settled focus shows
  return h->png();
}

TEST(Golden, MainScreen) {
  Zone z("UTC");
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(hh);
    EXPECT_TRUE(testkit::Golden(TESTDATA, "main-" + size, Render(w, hh, [](auto&) {})));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "main-starting-" + size, Render(w, hh, [](auto& h) {
                                  // The states further down, no cards.
                                  const std::vector<app::BackupWorld>& b = h.snap.Backups;
                                  h.snap.Backups = {b[2], b[6], b[7], b[8], b[9]};
                                  h.snap.Starting = "Farm";
                                  h.snap.Loading = 0.4f;
                                  h.snap.Friends = {};
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "main-empty-" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Backups = {};
                                  h.snap.Friends = {};
                                  h.snap.InPrism.clear();
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "main-controller-" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Backups = Rows(12);
                                  h.pad(PadDown);
                                  h.pad(PadDown);
                                  h.pad(PadDown);
                                })));
  }
}

TEST_F(Main, PlayStartLoadPlay) {
  app::BackupWorld castle = Row("w1", "Castle");
  h->snap.Backups = {castle, Row("r2")};
  h->frame();
  EXPECT_TRUE(h->click("play:w1"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"PlayBackup w1"}));

  // The hub starts it: Cancel, "Opening…", and a redraw every 500 ms.
  h->snap.Starting = "Castle";
  h->clock().Advance(1s);
  h->frame();
  EXPECT_EQ(h->ui().labels["play:w1"], "Cancel");
  EXPECT_FALSE(Target("play:r2"));
  EXPECT_TRUE(h->text("Opening…"));
  ASSERT_TRUE(h->redraw());
  EXPECT_EQ(*h->redraw(), h->clock().Now() + 500ms);

  h->snap.Loading = 0.4f;
  h->frame();
  EXPECT_TRUE(h->text("Opening Minecraft…"));
  const std::vector<Drawn> bar = h->fillsIn(gfx::Box{40, 112 + 74, 760, 112 + 82});
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_NEAR(bar[1].box.x1 - bar[1].box.x0, 0.4 * (bar[0].box.x1 - bar[0].box.x0), 1);

  h->snap.Starting.clear();
  h->snap.Loading = 0;
  h->snap.Playing = "Castle";
  h->frame();
  EXPECT_TRUE(h->text("Playing now"));
  for (const std::string& id : TargetIds()) {
    EXPECT_FALSE(id.starts_with("play:") || id == "newworld") << id;
  }
  h->frame();  // the focus settled: no more timed redraws
  EXPECT_FALSE(h->redraw());
}

TEST_F(Main, JoinAFriendsHostedWorld) {
  h->snap.Backups = Rows(2);
  h->frame();
  h->snap.Friends = {Hosting(42, "Ann", "Ann's island", "s-ann")};
  h->frame();
  EXPECT_TRUE(h->text("Ann's island"));
  EXPECT_TRUE(h->text("Ann is playing"));
  EXPECT_EQ(TargetIds().front(), "play:friend:s-ann");
  EXPECT_TRUE(h->click("play:friend:s-ann"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"JoinFriend 42"}));
  EXPECT_TRUE(h->ui().isLive(h->snap.Friends[0]));
}

TEST_F(Main, ControllerThroughTwoHundredRows) {
  h->snap.Backups = Rows(200);
  h->frame();
  EXPECT_EQ(h->focus(), "play:r0");
  h->pad(PadDown);  // controller mode; the focus shows where it is
  EXPECT_TRUE(h->padMode());
  EXPECT_EQ(h->focus(), "play:r0");
  scroller& sc = h->scroller("backups");
  for (int i = 1; i < 200; ++i) {
    h->pad(PadDown);
    ASSERT_EQ(h->focus(), "play:r" + std::to_string(i));
    const target* t = Target(h->focus());
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->hidden) << i;  // scrolled into view
  }
  EXPECT_GT(sc.off, sc.max - 96);
  EXPECT_TRUE(h->text("World r199"));
  EXPECT_FALSE(h->text("World r0"));  // scrolled away, not drawn
  h->pad(PadDown);
  EXPECT_EQ(h->focus(), "connect");
  h->pad(PadUp);
  EXPECT_EQ(h->focus(), "play:r199");
  h->pad(PadY);
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"OpenWorld r199"}));
}

}  // namespace
}  // namespace ui
