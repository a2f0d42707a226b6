#include "ui/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/ui.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testkit::Drawn;

worldsync::Member Person(int64_t id, const std::string& name, const std::string& state = "") {
  worldsync::Member m;
  m.ID = id;
  m.Name = name;
  m.State = state;
  return m;
}

app::Snapshot Signed() {
  app::Snapshot s;
  s.Accounts = {"Alex"};
  s.Current = "Alex";
  return s;
}

TEST(Happening, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(app::Snapshot&)> set;
    const char* host;
    const char* text;
    int colour;
    bool on, bar;
  } cases[] = {
      {"joining while loading", [](auto& s) { s.Starting = "Castle", s.Loading = 0.4f; }, "Sam",
       "Joining Sam…", accent, true, true},
      {"a host on the playing name",
       [](auto& s) { s.Playing = s.Starting = "Castle", s.Loading = 0.4f; }, "Sam",
       "Opening Minecraft…", accent, true, true},
      {"loading", [](auto& s) { s.Playing = "Castle", s.Loading = 0.02f; }, "",
       "Opening Minecraft…", accent, true, true},
      {"loading while preparing",
       [](auto& s) { s.Starting = "Castle", s.Loading = 0.4f, s.Preparing = true; }, "",
       "Getting Minecraft ready… 0%", accent, true, false},
      {"NaN loading", [=](auto& s) { s.Starting = "Castle", s.Loading = nan; }, "", "Opening…",
       accent, true, false},
      {"playing", [](auto& s) { s.Playing = "Castle"; }, "Sam", "Playing now", accent, true, false},
      {"no accounts before the problem",
       [](auto& s) { s.Starting = "Castle", s.Accounts = {}, s.PrepProblem = "No space."; }, "",
       "Sign in to play", accent, true, false},
      {"problem", [](auto& s) { s.Starting = "Castle", s.PrepProblem = "No space."; }, "",
       "No space.", warn, true, false},
      {"0.995", [](auto& s) { s.Starting = "Castle", s.Preparing = true, s.PrepFraction = 0.995f; },
       "", "Getting Minecraft ready… 100%", accent, true, false},
      {"0.994", [](auto& s) { s.Starting = "Castle", s.Preparing = true, s.PrepFraction = 0.994f; },
       "", "Getting Minecraft ready… 99%", accent, true, false},
      {"NaN fraction",
       [=](auto& s) { s.Starting = "Castle", s.Preparing = true, s.PrepFraction = nan; }, "",
       "Getting Minecraft ready… 0%", accent, true, false},
      {"fraction above 1",
       [=](auto& s) { s.Starting = "Castle", s.Preparing = true, s.PrepFraction = inf; }, "",
       "Getting Minecraft ready… 100%", accent, true, false},
      {"fraction below 0",
       [=](auto& s) { s.Starting = "Castle", s.Preparing = true, s.PrepFraction = -3; }, "",
       "Getting Minecraft ready… 0%", accent, true, false},
      {"joining", [](auto& s) { s.Starting = "Castle"; }, "Sam", "Joining Sam…", accent, true,
       false},
      {"opening", [](auto& s) { s.Starting = "Castle"; }, "", "Opening…", accent, true, false},
      {"saving", [](auto& s) { s.Saving = "Castle"; }, "", "Saving…", accent, true, false},
      {"another world", [](auto& s) { s.Starting = s.Playing = s.Saving = "Farm"; }, "", "", accent,
       false, false},
      {"names are bytes", [](auto& s) { s.Starting = "castle"; }, "", "", accent, false, false},
  };
  for (const Case& c : cases) {
    app::Snapshot s = Signed();
    c.set(s);
    const Happening h = happening("Castle", c.host, s);
    EXPECT_EQ(h.text, c.text) << c.what;
    EXPECT_EQ(h.colour, c.colour) << c.what;
    EXPECT_EQ(h.on, c.on) << c.what;
    EXPECT_EQ(h.bar, c.bar) << c.what;
  }
  // A world without a name is not the game that nothing names.
  EXPECT_FALSE(happening("", "", Signed()).on);
}

TEST(Fraction, ClampsBeforeUse) {
  EXPECT_EQ(fraction(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(fraction(-std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(fraction(std::numeric_limits<float>::infinity()), 1);
  EXPECT_EQ(fraction(1e30f), 1);
  EXPECT_EQ(fraction(0.25f), 0.25f);
}

TEST(PlayedSince, Table) {
  const base::Time at = base::FromUnixMillis(1'700'000'000'000);
  app::Snapshot s;
  app::BackupWorld parent;
  parent.StoreID = "own-p";
  EXPECT_TRUE(playedSince("own-p", at, s));  // no such row
  parent.LastPlayed = at + 60s;
  s.Backups = {parent};
  EXPECT_FALSE(playedSince("own-p", at, s));
  EXPECT_TRUE(playedSince("", at, s));  // an empty parent matches nothing
  parent.LastPlayed = at + 61s;
  app::BackupWorld other;  // a row without a store id is never the parent
  s.Backups = {other, parent};
  EXPECT_TRUE(playedSince("own-p", at, s));
  EXPECT_FALSE(playedSince("own-p", base::Time::max(), s));  // no overflow past the end
}

TEST(WorldLine, Table) {
  Zone z("Europe/Berlin");
  const base::Time now = Local(2026, 3, 30, 10);  // a Monday
  auto ms = [](base::Time t) { return base::UnixMillis(t); };
  worldsync::Member me = Person(1, "Alex"), sam = Person(2, "Sam");
  app::BackupWorld parent;
  parent.StoreID = "own-parent";
  parent.LastPlayed = Local(2026, 3, 29);
  struct Case {
    const char* what;
    std::function<void(app::BackupWorld&, app::Snapshot&)> set;
    const char* want;
  } cases[] = {
      {"not on deck", [](auto& w, auto&) { w.NotOnDeck = true, w.Where = "Prism"; },
       "Doesn't open on Steam Deck"},
      {"problem", [](auto& w, auto&) { w.Problem = true, w.Where = "Prism · Pack"; },
       "Prism · Pack · Doesn't open on Steam Deck"},
      {"not playable", [](auto& w, auto&) { w.Playable = false; }, "Doesn't open on Steam Deck"},
      {"no accounts", [](auto& w, auto& s) { w.Where = "Bedrock", s.Accounts = {}; },
       "Bedrock · Doesn't open on Steam Deck"},
      {"creative", [](auto& w, auto&) { w.Info.Creative = true; }, "Creative · Played yesterday"},
      {"where", [](auto& w, auto&) { w.Where = "Prism · Pack"; },
       "Prism · Pack · Played yesterday"},
      {"old", [&](auto& w, auto&) { w.LastPlayed = Local(2025, 11, 2); }, "Played on Nov 2, 2025"},
      {"never played", [](auto& w, auto&) { w.LastPlayed = {}; }, ""},
      {"a copy as it was",
       [&](auto& w, auto&) {
         w.Info.ParentAt = ms(Local(2026, 3, 23, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28));
       },
       "Copy of Castle as it was on Mar 23 · Just you"},
      {"a copy as it was on a weekday",
       [&](auto& w, auto&) {
         w.Info.ParentAt = ms(Local(2026, 3, 24, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28));
       },
       "Copy of Castle as it was on Tuesday · Just you"},
      {"parent not played since",
       [&](auto& w, auto& s) {
         w.Info.ParentAt = ms(Local(2026, 3, 24, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28));
         app::BackupWorld p = parent;
         p.LastPlayed = Local(2026, 3, 24, 9, 1);
         s.Backups = {p};
       },
       "Copy of Castle · Just you"},
      {"same day",
       [&](auto& w, auto&) {
         w.Info.ParentAt = ms(Local(2026, 3, 28, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28, 20));
       },
       "Copy of Castle · Just you"},
      {"moment unknown", [&](auto& w, auto&) { w.Info.CreatedAt = ms(Local(2026, 3, 28)); },
       "Copy of Castle · Just you"},
      {"a copy others play",
       [&](auto& w, auto&) {
         w.Info.ParentAt = ms(Local(2026, 3, 24, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28));
         w.Info.People = {me, sam};
       },
       "Copy of Castle · Played yesterday"},
      {"a copy only I play",
       [&](auto& w, auto&) {
         w.Info.ParentAt = ms(Local(2026, 3, 24, 9)), w.Info.CreatedAt = ms(Local(2026, 3, 28));
         w.Info.People = {me};
       },
       "Copy of Castle as it was on Tuesday · Just you"},
  };
  for (const Case& c : cases) {
    app::Snapshot s = Signed();
    s.Now = now;
    s.Backups = {parent};
    app::BackupWorld w;
    w.Playable = true;
    w.Status = "Doesn't open on Steam Deck";
    w.LastPlayed = Local(2026, 3, 29, 18);
    if (std::string_view(c.what).find("cop") != std::string_view::npos ||
        std::string_view(c.what).find("same") != std::string_view::npos ||
        std::string_view(c.what).find("moment") != std::string_view::npos ||
        std::string_view(c.what).find("parent") != std::string_view::npos) {
      w.Info.ParentName = "Castle";
      w.Info.Parent = "own-parent";
    }
    c.set(w, s);
    EXPECT_EQ(worldLine(w, s), c.want) << c.what;
  }
}

// One row at (40, 120), 720 wide, in a "backups" view that shows it.
class Row : public ::testing::Test {
 protected:
  void SetUp() override {
    w = {};
    h = testkit::UiHarness::New();
    h->snap = Signed();
    h->snap.Screen = app::ScreenWorlds;
    UI* u = &h->ui();
    u->screens[app::ScreenWorlds] = [this, u](const d& dc) {
      u->scroll("backups").view = dc.rect(32, 100, 736, 500);
      u->backupRow(dc, 40, 120, 720, 96, w);
    };
    w.ID = "w1";
    w.Name = "Castle";
    w.Playable = true;
    w.Status = "Backed up just now";
  }
  // The row's text end: the button's left edge less 18.
  double O(const std::string& label) {
    gfx::Frame f;
    const d dc{f, *h->ui().th};
    return 40 + 720 - 16 - 18 - (dc.width(label, 900, 17) + 40);
  }
  const target* Target(std::string_view prefix) {
    for (const target& t : h->targets()) {
      if (t.id.starts_with(prefix)) return &t;
    }
    return nullptr;
  }

  std::unique_ptr<testkit::UiHarness> h;
  app::BackupWorld w;
};

TEST_F(Row, ButtonChoice) {
  struct Case {
    const char* what;
    std::function<void(app::BackupWorld&, app::Snapshot&)> set;
    const char* id;  // empty: no button
    const char* label;
    bool primary;
    const char* press;  // what a press asks of the hub
  } cases[] = {
      {"remote restoring", [](auto& w, auto& s) { w.Remote = true, s.Restoring = true; }, "get:w1",
       "One moment…", false, ""},
      {"remote", [](auto& w, auto&) { w.Remote = true, w.Host = "Sam"; }, "get:w1", "Get a copy",
       false, "BringBackRemote w1 Castle"},
      {"starting, while playing", [](auto&, auto& s) { s.Starting = "Castle", s.Playing = "Farm"; },
       "play:w1", "Cancel", false, "CancelStart"},
      {"in prism", [](auto&, auto& s) { s.InPrism = "w1"; }, "", "", false, ""},
      {"hosted", [](auto& w, auto&) { w.Host = "Sam"; }, "play:w1", "Join Sam", true,
       "PlayBackup w1"},
      {"play", [](auto&, auto&) {}, "play:w1", "Play", true, "PlayBackup w1"},
      {"another starting", [](auto&, auto& s) { s.Starting = "Farm"; }, "", "", false, ""},
      {"a game playing", [](auto&, auto& s) { s.Playing = "Farm"; }, "", "", false, ""},
      {"not playable", [](auto& w, auto&) { w.Playable = false; }, "", "", false, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    c.set(w, h->snap);
    h->frame();
    const target* play = Target("play:");
    const target* get = Target("get:");
    const target* b = play ? play : get;
    if (!*c.id) {
      EXPECT_FALSE(b) << c.what;
      EXPECT_TRUE(h->fills(green).empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(b) << c.what;
    EXPECT_EQ(b->id, c.id) << c.what;
    EXPECT_EQ(b->scroll, "backups") << c.what;
    EXPECT_FLOAT_EQ(b->ry, 96 + 22) << c.what;
    EXPECT_EQ(h->ui().labels[b->id], c.label) << c.what;
    EXPECT_TRUE(h->text(c.label)) << c.what;
    EXPECT_EQ(h->fills(green).size(), c.primary ? 1u : 0u) << c.what;
    EXPECT_EQ(h->fills(green).empty() ? 0 : h->fills(green)[0].box.x1, c.primary ? 744 : 0)
        << c.what;
    h->actions().Take();
    EXPECT_TRUE(h->click(c.id)) << c.what;
    const std::vector<std::string> want =
        *c.press ? std::vector<std::string>{c.press} : std::vector<std::string>{};
    EXPECT_EQ(h->actions().Take(), want) << c.what;
  }
}

TEST_F(Row, RemoteHasNoOpenNorPlay) {
  h->frame();
  // The chevron after the name, its middle 15 below the name's top.
  ASSERT_EQ(h->paths(softInk).size(), 1u);
  Drawn name;
  ASSERT_TRUE(h->text("Castle", &name));
  const Drawn chevron = h->paths(softInk)[0];
  EXPECT_FLOAT_EQ((chevron.box.y0 + chevron.box.y1) / 2, name.box.y0 + 15);
  EXPECT_NEAR(chevron.box.x0, name.box.x1 + 3 + 0.35 * 20, 1);

  w.Remote = true;
  w.Playable = true;
  h->frame();
  EXPECT_TRUE(h->paths().empty());
  std::vector<std::string> ids;
  for (const target& t : h->targets()) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"get:w1"}));
}

TEST_F(Row, NameMovesDownWithoutStatus) {
  w.Status.clear();
  w.LastPlayed = {};  // nothing to say
  h->frame();
  Drawn name;
  ASSERT_TRUE(h->text("Castle", &name));
  EXPECT_FLOAT_EQ(name.box.y0, 120 + 32);
  EXPECT_FLOAT_EQ(name.width, 21);
  EXPECT_EQ(h->textsIn(gfx::Box{40, 160, 760, 208}).size(), 0u);  // no status line

  w.Status = "Backed up just now";
  w.Playable = false;
  h->frame();
  ASSERT_TRUE(h->text("Castle", &name));
  EXPECT_FLOAT_EQ(name.box.y0, 120 + 17);
  Drawn status;
  ASSERT_TRUE(h->text("Backed up just now", &status));
  EXPECT_FLOAT_EQ(status.box.y0, 120 + 49);
  EXPECT_EQ(status.role, softInk);
  w.Problem = true;
  w.Status = "Couldn't back up: the disk is full";
  h->frame();
  ASSERT_TRUE(h->text(w.Status, &status));
  EXPECT_EQ(status.role, warn);
}

TEST_F(Row, OpenAreaAndFacesEndAtTheButton) {
  worldsync::Member me = Person(1, "alex"), sam = Person(2, "Sam"), kim = Person(3, "Kim");
  w.Info.People = {sam, me, kim};
  h->frame();
  const double o = O("Play");
  const target* open = Target("open:");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->id, "open:w1");
  EXPECT_EQ(open->r, (Rect{40, 120, static_cast<int>(std::lround(o)), 208}));
  EXPECT_FLOAT_EQ(open->ry, 96);
  EXPECT_FLOAT_EQ(open->rh, 88);
  // Two faces (the player is left out), the last ending at o.
  std::vector<Drawn> faces;
  for (const Drawn& f : h->fills(0)) {
    if (f.box.x1 - f.box.x0 == 34) faces.push_back(f);
  }
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_NEAR(faces[1].box.x1, o, 0.5);
  EXPECT_NEAR(faces[0].box.x0, o - 72, 0.5);
  EXPECT_FLOAT_EQ(faces[0].box.y0, 120 + 44 - 17);
  EXPECT_TRUE(h->click("open:w1"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"OpenWorld w1"}));
}

TEST_F(Row, OpeningInPrism) {
  h->snap.InPrism = "w1";
  h->snap.Starting = "Castle";  // Prism's word comes first
  h->frame();
  Drawn status;
  ASSERT_TRUE(h->text("Opening in Prism…", &status));
  EXPECT_EQ(status.role, accent);
  EXPECT_FALSE(Target("play:") == nullptr);  // Cancel stays for the pending start
  h->snap.Starting.clear();
  h->frame();
  EXPECT_TRUE(Target("play:") == nullptr);
}

TEST_F(Row, BarOnlyWhileLoadingAndNotPreparing) {
  h->snap.Starting = "Castle";
  h->snap.Loading = 0.4f;
  h->frame();
  const double L = O("Cancel") - 16 - 64;
  auto bars = [&] { return h->fillsIn(gfx::Box{40, 190, 760, 204}); };
  ASSERT_EQ(bars().size(), 2u);
  EXPECT_EQ(bars()[0].role, outline);
  EXPECT_FLOAT_EQ(bars()[0].box.y0, 196);
  EXPECT_NEAR(bars()[0].box.x1 - bars()[0].box.x0, L, 1);
  EXPECT_EQ(bars()[1].role, green);
  EXPECT_NEAR(bars()[1].box.x1 - bars()[1].box.x0, L * 0.4, 1);
  EXPECT_TRUE(h->text("Opening Minecraft…"));

  h->snap.Loading = 7;  // out of range: a full bar, no wider
  h->frame();
  EXPECT_NEAR(bars()[1].box.x1 - bars()[1].box.x0, L, 1);
  h->snap.Loading = std::numeric_limits<float>::quiet_NaN();
  h->frame();
  EXPECT_TRUE(bars().empty());
  h->snap.Loading = 0.4f;
  h->snap.Preparing = true;
  h->frame();
  EXPECT_TRUE(bars().empty());
}

TEST_F(Row, HoverFillAndRing) {
  h->frame();
  EXPECT_EQ(h->fillsIn(gfx::Box{40, 120, 760, 208}, tint).size(), 1u);
  h->move(100, 160);
  EXPECT_EQ(h->fillsIn(gfx::Box{40, 120, 760, 208}, tintStrong).size(), 1u);
  EXPECT_TRUE(h->fillsIn(gfx::Box{40, 120, 760, 208}, tint).empty());

  h->ui().PadMode = true;
  h->ui().focus = "open:w1";
  h->ui().shown = true;
  h->frame();
  const std::vector<Drawn> rings = h->strokes(yellow);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].box, (gfx::Box{35, 115, 765, 213}));
  EXPECT_FLOAT_EQ(rings[0].radius, 19);
}

TEST_F(Row, ALongHostCutsTheButtonLabel) {
  w.Host = std::string(300, 'H');
  h->frame();
  const std::vector<Drawn> button = h->fills(green);
  ASSERT_EQ(button.size(), 1u);
  EXPECT_EQ(button[0].box.x1, 744);
  EXPECT_EQ(button[0].box.x0, 744 - 352);
  Drawn label;
  ASSERT_TRUE(h->text("Join " + w.Host, &label));
  EXPECT_LE(label.box.x1 - label.box.x0, 352);
  ASSERT_TRUE(h->text(w.Host + " is playing", &label));
  EXPECT_LE(label.box.x1, 744 - 352 - 18 - 16);
}

TEST_F(Row, LongTextsStayOnTheirLines) {
  w.Name = std::string(300, 'W');
  w.Where = std::string(200, 'P');
  w.Problem = true;
  w.Status = std::string(400, 'x');
  h->frame();
  for (const Drawn& t : h->drawn()) {
    if (t.kind != Drawn::Text || t.text == "Play") continue;
    EXPECT_LE(t.box.x1, O("Play") + 1) << t.text.substr(0, 20);
    EXPECT_LE(t.box.y1 - t.box.y0, 30) << t.text.substr(0, 20);  // one line
  }
}

}  // namespace
}  // namespace ui
