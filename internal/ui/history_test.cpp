#include "ui/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/store_side.h"
#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/look.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;
using testkit::Drawn;
using Lines = std::vector<std::string>;

app::Moment Version(int64_t v, base::Time at) {
  app::Moment m;
  m.Version = v;
  m.At = at;
  return m;
}

app::Moment NowMoment(base::Time at) {
  app::Moment m;
  m.Now = true;
  m.At = at;
  return m;
}

app::Moment LiveMoment() {
  app::Moment m;
  m.Live = true;
  return m;
}

app::Moment LocalCopy(int64_t taken) {
  app::Moment m;
  m.Taken = taken;
  m.At = base::FromUnixMillis(taken);
  return m;
}

app::BackupWorld Copy(const std::string& id, int64_t parentVersion, base::Time parentAt) {
  app::BackupWorld w;
  w.ID = id;
  w.Name = "Copy " + id;
  w.StoreID = "own-" + id;
  w.Playable = true;
  w.Info.ParentVersion = parentVersion;
  w.Info.ParentAt = base::UnixMillis(parentAt);
  return w;
}

// A version saved on the world store, as the page's history reads it.
worldsync::VersionInfo Saved(int64_t v, base::Time at,
                             std::vector<worldsync::Member> players = {}) {
  worldsync::VersionInfo out;
  out.Version = v;
  out.ReceivedAt = base::UnixMillis(at);
  out.Players = std::move(players);
  return out;
}

worldsync::Member Person(const std::string& name) {
  worldsync::Member m;
  m.Name = name;
  return m;
}

// Each line as "moment key" or "copy id under line index".
Lines Shape(const std::vector<line>& lines) {
  Lines out;
  for (const line& l : lines) {
    out.push_back(l.copy ? l.copy->ID + " under " + std::to_string(l.from) : app::Key(*l.m));
  }
  return out;
}

TEST(History, WhereCopiesHang) {
  const base::Time T = base::FromUnixMillis(1'780'000'000'000);
  const std::vector<app::Moment> moments = {NowMoment(T + 3h), Version(5, T), Version(3, T - 2h)};
  struct Case {
    std::string name;
    app::BackupWorld copy;
    Lines shape;
  } cases[] = {
      // The saved version wins over a moment nearer in time.
      {"version", Copy("a", 3, T), {"now", "5.0", "3.0", "a under 2"}},
      {"9 minutes", Copy("b", 0, T - 9min), {"now", "5.0", "b under 1", "3.0"}},
      {"11 minutes", Copy("c", 0, T - 11min), {"now", "5.0", "3.0", "c under 2"}},
      {"older than all", Copy("d", 0, T - 48h), {"now", "5.0", "3.0", "d under 2"}},
      {"unknown version", Copy("e", 9, T + 1h), {"now", "5.0", "e under 1", "3.0"}},
      {"newer than all", Copy("f", 0, T + 5h), {"now", "f under 0", "5.0", "3.0"}},
      {"zero time", Copy("g", 0, base::FromUnixMillis(0)), {"now", "5.0", "3.0", "g under 2"}},
      {"far future", Copy("h", 0, base::Time::max()), {"now", "h under 0", "5.0", "3.0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shape(history(moments, {c.copy})), c.shape) << c.name;
  }
  // A copied-in moment of the same version is not where a copy hangs.
  app::Moment from = Version(3, T - 30h);
  from.From = "Castle";
  EXPECT_EQ(Shape(history({Version(5, T), from}, {Copy("a", 3, T + 1h)})),
            (Lines{"5.0", "a under 0", "3.0"}));
  // Copies keep their given order under one moment.
  EXPECT_EQ(Shape(history(moments, {Copy("x", 5, T), Copy("y", 0, T)})),
            (Lines{"now", "5.0", "x under 1", "y under 1", "3.0"}));
  // Every moment live: the copy is left out.
  EXPECT_EQ(Shape(history({LiveMoment()}, {Copy("a", 0, T)})), Lines{"live"});
  EXPECT_EQ(Shape(history({LiveMoment(), Version(5, T)}, {Copy("a", 0, T - 48h)})),
            (Lines{"live", "5.0", "a under 1"}));
  EXPECT_TRUE(history({}, {Copy("a", 0, T)}).empty());
}

TEST(History, PickableMomentsAndThePickedKey) {
  const base::Time T = base::FromUnixMillis(1'780'000'000'000);
  app::Moment from = Version(2, T - 40h);
  from.From = "Castle";
  const std::vector<app::Moment> moments = {LiveMoment(), Version(5, T),
                                            LocalCopy(1'770'000'000'000), from};
  const std::vector<line> lines = history(moments, {});
  app::BackupWorld playable;
  playable.Playable = true;
  app::BackupWorld elsewhere;  // cannot be played here: only local copies
  EXPECT_FALSE(pickable(lines[0], playable));
  EXPECT_TRUE(pickable(lines[1], playable));
  EXPECT_FALSE(pickable(lines[1], elsewhere));
  EXPECT_TRUE(pickable(lines[2], elsewhere));
  EXPECT_FALSE(pickable(lines[3], playable));
  EXPECT_TRUE(hasMoment(lines, "0.1770000000000", elsewhere));
  EXPECT_FALSE(hasMoment(lines, "live", playable));
  EXPECT_FALSE(hasMoment(lines, "2.0", playable));

  EXPECT_EQ(pickedKey(lines, "", playable), "5.0");
  EXPECT_EQ(pickedKey(lines, "0.1770000000000", playable), "0.1770000000000");
  EXPECT_EQ(pickedKey(lines, "live", playable), "5.0");
  EXPECT_EQ(pickedKey(lines, "5.0", elsewhere), "0.1770000000000");
  EXPECT_EQ(pickedKey(history({LiveMoment()}, {}), "live", playable), "");
}

class Wording : public ::testing::TestWithParam<const char*> {};

TEST_P(Wording, MomentsAndDates) {
  Zone z(GetParam());
  const base::Time now = Local(2026, 12, 17, 16, 5);  // a Thursday
  EXPECT_EQ(when(Local(2026, 12, 17, 0, 5), now), "Today, 12:05 am");
  EXPECT_EQ(when(Local(2026, 12, 17, 12, 30), now), "Today, 12:30 pm");
  EXPECT_EQ(wasWhen(Local(2026, 12, 17, 16, 5), now), "today, 4:05 pm");
  EXPECT_EQ(when(Local(2026, 12, 16, 23, 59), now), "Yesterday, 11:59 pm");
  EXPECT_EQ(when(Local(2026, 12, 15, 9, 30), now), "Tuesday, 9:30 am");
  EXPECT_EQ(wasWhen(Local(2026, 12, 15, 9, 30), now), "on Tuesday, 9:30 am");
  EXPECT_EQ(when(Local(2026, 3, 5, 14, 0), now), "Mar 5, 2:00 pm");
  EXPECT_EQ(when(Local(2025, 3, 5, 14, 0), now), "Mar 5, 2025, 2:00 pm");
  EXPECT_EQ(wasWhen(Local(2025, 3, 5, 14, 0), now), "on Mar 5, 2025, 2:00 pm");

  // The year only for a day in another year more than 300 days ahead.
  EXPECT_EQ(onDate(Local(2027, 1, 5), now), "on Jan 5");
  EXPECT_EQ(onDate(Local(2027, 11, 1), now), "on Nov 1, 2027");
  EXPECT_EQ(onDate(Local(2026, 12, 31), now), "on Dec 31");
  EXPECT_EQ(onDate(Local(2025, 6, 1), now), "on Jun 1");

  app::Moment m = Version(3, Local(2026, 12, 15, 9, 30));
  EXPECT_EQ(momentName(m, now), "Tuesday, 9:30 am");
  m.From = "Castle";
  EXPECT_EQ(momentName(m, now), "Copied from Castle as it was on Tuesday, 9:30 am");
  EXPECT_EQ(momentName(NowMoment(base::Time{}), now), "Now");
  EXPECT_EQ(momentName(LiveMoment(), now), "Now");
  EXPECT_FALSE(when(base::Time{}, now).empty());  // a zero time still reads as a day
}

INSTANTIATE_TEST_SUITE_P(Zones, Wording, ::testing::Values("UTC", "Pacific/Auckland"));

TEST(History, WhoLine) {
  app::Snapshot snap;
  snap.Current = "Alex";
  app::BackupWorld copy;
  const Lines names = {"Ann", "Bo", "Cy", "Di", "Ed"};
  const Lines want = {"Just you",
                      "Ann and you",
                      "Ann, Bo and you",
                      "Ann, Bo, Cy and you",
                      "Ann, Bo, you and 2 more",
                      "Ann, Bo, you and 3 more"};
  copy.Info.People = {Person("alex")};  // the player is never named
  for (size_t n = 0; n <= names.size(); ++n) {
    if (n > 0) copy.Info.People.push_back(Person(names[n - 1]));
    EXPECT_EQ(whoLine(copy, snap), want[n]) << n;
  }
  copy.Host = "Sam";
  EXPECT_EQ(whoLine(copy, snap), "Sam is playing");
}

// A world page showing only its history, as the page draws it.
class Timeline : public ::testing::Test {
 protected:
  void SetUp() override {
    UI& u = h->ui();
    u.screens[app::ScreenWorldPage] = [&u](const d& dc) { historyArea(u, dc, 776); };
    app::Snapshot& s = h->snap;
    s.Screen = app::ScreenWorldPage;
    s.Current = "Alex";
    s.Accounts = {"Alex"};
    s.Now = T + 1h;
    s.Page.ID = "w1";
    s.Page.World.ID = "w1";
    s.Page.World.Name = "Castle";
    s.Page.World.StoreID = "own-castle";
    s.Page.World.Playable = true;
    s.Page.World.Path = "/saves/Castle";
    s.Page.World.LastPlayed = T;
  }
  // The page's moments as the hub builds them for its row.
  void Build(const std::vector<worldsync::VersionInfo>& versions,
             const std::vector<app::CopyTime>& kept = {}) {
    h->snap.Page.Moments = app::moments(versions, kept, h->snap.Page.World);
  }
  const target* Target(const std::string& id) {
    for (const target& t : h->targets()) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  bool Has(const std::string& id) { return Target(id) != nullptr; }

  Zone z{"UTC"};
  const base::Time T = Local(2026, 12, 17, 12, 0);
  std::unique_ptr<testkit::UiHarness> h = testkit::UiHarness::New();
};

TEST_F(Timeline, PickingMovesTheButtonAndTheFocus) {
  Build({Saved(5, T - 3h), Saved(4, T - 30h)});
  ASSERT_EQ(h->snap.Page.Moments.size(), 3u);
  h->frame();
  // The first pickable moment shows picked: no band of its own, the button.
  EXPECT_FALSE(Has("m:now"));
  EXPECT_TRUE(Has("m:5.0"));
  EXPECT_EQ(h->ui().labels["copy"], "Start a new copy");
  EXPECT_TRUE(h->text("Starts with just you. Castle stays as it is."));
  EXPECT_TRUE(h->click("m:4.0"));
  EXPECT_EQ(h->ui().picked, "4.0");
  EXPECT_EQ(h->focus(), "copy");
  EXPECT_TRUE(Has("m:now"));
  EXPECT_FALSE(Has("m:4.0"));
  EXPECT_TRUE(h->click("copy"));
  EXPECT_EQ(h->actions().Take(), Lines{"OpenCopy w1 4.0"});

  // A moment that went away falls back to the first pickable one; the
  // stored pick stays.
  Build({Saved(5, T - 3h)});
  h->frame();
  EXPECT_EQ(h->ui().picked, "4.0");
  EXPECT_FALSE(Has("m:now"));
}

TEST_F(Timeline, CopyButtonWhileBusy) {
  Build({Saved(5, T - 3h)});
  h->snap.Playing = "Other world";
  h->frame();
  EXPECT_FALSE(Has("copy"));  // a game is open: no copy of a playable world
  EXPECT_TRUE(h->text("Now"));

  h->snap.Copying = "Castle copy";  // but a copy under way shows, even then
  h->frame();
  EXPECT_EQ(h->ui().labels["copy"], "One moment…");
  EXPECT_TRUE(h->click("copy"));
  EXPECT_TRUE(h->actions().Take().empty());

  h->snap.Copying.clear();
  h->snap.Playing.clear();
  h->snap.Starting = "Castle";
  h->frame();
  EXPECT_FALSE(Has("copy"));
  h->snap.Starting.clear();
  h->snap.Restoring = true;
  h->frame();
  EXPECT_EQ(h->ui().labels["copy"], "One moment…");
}

TEST_F(Timeline, AWorldThatDoesNotPlayHere) {
  app::BackupWorld& row = h->snap.Page.World;
  row.Playable = false;
  Build({Saved(5, T - 3h)}, {app::CopyTime{base::UnixMillis(T - 30h), 0}});
  ASSERT_EQ(h->snap.Page.Moments.size(), 3u);
  h->frame();
  EXPECT_FALSE(Has("m:5.0"));  // a store version with no local copy
  EXPECT_EQ(h->ui().labels["copy"], "Bring back");
  EXPECT_TRUE(h->text("It comes back as a new world next to this one."));
  h->snap.Playing = "Other world";  // no start guard on bringing back
  row.Path.clear();
  h->frame();
  EXPECT_EQ(h->ui().labels["copy"], "Bring back");
  EXPECT_FALSE(h->text("It comes back as a new world next to this one."));
  EXPECT_TRUE(h->click("copy"));
  EXPECT_EQ(h->actions().Take(),
            Lines{"OpenCopy w1 0." + std::to_string(base::UnixMillis(T - 30h))});
}

TEST_F(Timeline, LongNamesCountCharacters) {
  Build({});
  const std::string sixteen = "Élodie’s Château";  // 16 code points, 21 bytes
  h->snap.Page.World.Name = sixteen;
  h->frame();
  EXPECT_TRUE(h->text("Starts with just you. " + sixteen + " stays as it is."));
  h->snap.Page.World.Name = sixteen + "x";
  h->frame();
  EXPECT_TRUE(h->text("A new copy starts with just you."));
  h->snap.Page.World.Name = "Castle";
  h->snap.Page.World.Info.Parent = "own-older";  // a copy itself
  h->frame();
  EXPECT_TRUE(h->text("A new copy starts with just you."));
}

TEST_F(Timeline, CopiedFromShowsTheTimeOnlyWhenTheParentWasPlayedSince) {
  app::BackupWorld& row = h->snap.Page.World;
  row.Info.Parent = "own-old";
  row.Info.ParentName = "Old castle";
  row.Info.ParentAt = base::UnixMillis(T - 30h);
  worldsync::VersionInfo copied = Saved(2, T - 20h);
  copied.Kind = "copy";
  Build({copied});
  ASSERT_EQ(h->snap.Page.Moments.size(), 2u);
  EXPECT_EQ(app::Key(h->snap.Page.Moments[1]), "2.0");
  h->frame();
  EXPECT_TRUE(h->text("Copied from Old castle as it was yesterday, 6:00 am"));  // no such row
  app::BackupWorld parent;
  parent.ID = "old";
  parent.StoreID = "own-old";
  parent.LastPlayed = T - 30h + 30s;
  h->snap.Backups = {parent};
  h->frame();
  EXPECT_TRUE(h->text("Copied from Old castle"));
}

TEST_F(Timeline, CopiesOpenPlayAndComeBack) {
  app::BackupWorld hosted = Copy("c1", 5, T), plain = Copy("c2", 5, T), thrown = Copy("c3", 5, T);
  hosted.Host = "Sam";
  plain.Info.People = {Person("Alex"), Person("Ann"), Person("Bo")};
  thrown.ID = "thrown:own-c3";
  thrown.Thrown = true;
  thrown.Playable = false;
  thrown.Info.GoneAt = base::UnixMillis(Local(2027, 1, 16));
  Build({Saved(5, T - 3h)});
  h->snap.Page.Copies = {hosted, plain, thrown};
  h->frame();
  EXPECT_EQ(h->ui().labels["play:c1"], "Join");
  EXPECT_EQ(h->ui().labels["play:c2"], "Play");
  EXPECT_TRUE(h->text("Sam is playing"));
  EXPECT_TRUE(h->text("Ann, Bo and you"));
  EXPECT_TRUE(h->text("Thrown away · Gone for good on Jan 16"));
  EXPECT_EQ(h->ui().labels["bring:own-c3"], "Bring back");
  EXPECT_FALSE(Has("open:thrown:own-c3"));
  EXPECT_FALSE(Has("play:thrown:own-c3"));
  // One branch curving from the spine, two continuing it.
  int branches = 0;
  for (const Drawn& p : h->paths(0)) branches += p.colour == gfx::Colour{255, 255, 255, 153};
  EXPECT_EQ(branches, 3);

  EXPECT_TRUE(h->click("bring:own-c3"));
  EXPECT_EQ(h->actions().Take(), Lines{"BringBackCopy thrown:own-c3"});
  h->snap.Sending = true;
  h->frame();
  EXPECT_EQ(h->ui().labels["bring:own-c3"], "One moment…");
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("bring:own-c3"));
  EXPECT_TRUE(h->actions().Take().empty());

  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("play:c2"));
  EXPECT_EQ(h->actions().Take(), Lines{"PlayBackup c2"});
  h->snap.Starting = "Copy c2";
  h->frame();
  EXPECT_EQ(h->ui().labels["play:c2"], "Cancel");
  EXPECT_FALSE(Has("play:c1"));  // another world is starting
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("play:c2"));
  EXPECT_EQ(h->actions().Take(), Lines{"CancelStart"});
  h->snap.Starting.clear();

  // Opening a copy's page, then Back, lands on its card again.
  h->frame();
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("open:c2"));
  EXPECT_EQ(h->actions().Take(), Lines{"OpenWorld c2"});
  const app::WorldPage before = h->snap.Page;
  h->snap.Page = app::WorldPage{};
  h->snap.Page.ID = "c2";
  h->snap.Page.World = plain;
  h->frame();
  h->key(gfx::Key::Escape);
  EXPECT_EQ(h->actions().Take(), Lines{"OpenWorld w1"});
  h->snap.Page = before;
  h->frame();
  EXPECT_EQ(h->focus(), "open:c2");
}

TEST_F(Timeline, OutOfViewLinesRegisterButDrawNothing) {
  std::vector<worldsync::VersionInfo> versions;
  for (int i = 1; i < 300; ++i) versions.push_back(Saved(1000 - i, T - i * 1h));
  Build(versions);
  ASSERT_EQ(h->snap.Page.Moments.size(), 300u);
  h->frame();
  EXPECT_EQ(h->targets().size(), 300u);  // 299 bands and the picked line's "copy"
  EXPECT_TRUE(Has("m:701.0"));
  EXPECT_TRUE(Target("m:701.0")->hidden);
  const size_t texts = h->textsIn(gfx::Box{0, 0, 1280, 800}).size();
  EXPECT_LT(texts, 12u);
  // Scrolling to the end by controller: the last line comes into view.
  h->ui().focus = "m:999.0";
  h->ui().shown = true;
  h->ui().PadMode = true;
  for (int i = 0; i < 299; ++i) h->pad(PadDown);
  EXPECT_EQ(h->focus(), "m:701.0");
  EXPECT_FALSE(Target("m:701.0")->hidden);
  EXPECT_NEAR(h->scroller("history").off, h->scroller("history").max, 4);
}

// A timeline alone: two copies under one moment (one hosted, one with
// people), a thrown copy, a picked moment, players' faces, a copied-in
// moment at the end.
TEST(Golden, Timeline) {
  Zone z("UTC");
  const base::Time T = Local(2026, 12, 17, 12, 0);
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    auto h = testkit::UiHarness::New(w, hh);
    h->heads = {"head-ann"};
    UI& u = h->ui();
    u.screens[app::ScreenWorldPage] = [&u](const d& dc) { historyArea(u, dc, 776); };
    app::Snapshot& s = h->snap;
    s.Screen = app::ScreenWorldPage;
    s.Current = "Alex";
    s.Accounts = {"Alex"};
    s.Now = T + 1h;
    s.Page.ID = "w1";
    s.Page.World.ID = "w1";
    s.Page.World.Name = "Castle";
    s.Page.World.Playable = true;
    s.Page.World.Path = "/saves/Castle";
    worldsync::Member ann = Person("Ann");
    ann.UUID = "head-ann";
    s.Page.World.LastPlayed = T;
    s.Page.World.Info.ParentName = "Old castle";
    s.Page.World.Info.ParentAt = base::UnixMillis(T - 50h);
    worldsync::VersionInfo copied = Saved(2, T - 60h);
    copied.Kind = "copy";
    s.Page.Moments = app::moments(
        {Saved(5, T - 3h, {ann, Person("Bo")}), Saved(4, T - 30h), copied}, {}, s.Page.World);
    app::BackupWorld hosted = Copy("c1", 5, T), plain = Copy("c2", 5, T), thrown = Copy("c3", 4, T);
    hosted.Name = "Castle for Sam";
    hosted.Host = "Sam";
    plain.Name = "Castle two";
    plain.Info.People = {Person("Alex"), ann, Person("Bo")};
    thrown.Name = "Old try";
    thrown.Thrown = true;
    thrown.Playable = false;
    thrown.Info.GoneAt = base::UnixMillis(Local(2027, 1, 16));
    s.Page.Copies = {hosted, plain, thrown};
    h->frame();
    h->clock().Advance(1s);
    EXPECT_TRUE(h->click("m:4.0"));
    h->frame();
    EXPECT_TRUE(testkit::Golden(
        TESTDATA, "timeline-" + std::to_string(w) + "x" + std::to_string(hh), h->png()));
  }
}

}  // namespace
}  // namespace ui
