#include <gtest/gtest.h>

#include "app/store_side.h"
#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/history.h"
#include "ui/look.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

worldsync::VersionInfo Saved(int64_t v, base::Time at,
                             std::vector<worldsync::Member> players = {}) {
  worldsync::VersionInfo out;
  out.Version = v;
  out.ReceivedAt = base::UnixMillis(at);
  out.Players = std::move(players);
  return out;
}

worldsync::Member Person(const std::string& name, int64_t id = 0) {
  worldsync::Member m;
  m.ID = id;
  m.Name = name;
  return m;
}

app::BackupWorld Copy(const std::string& id, const std::string& name, int64_t parentVersion) {
  app::BackupWorld w;
  w.ID = id;
  w.Name = name;
  w.StoreID = "own-" + id;
  w.Playable = true;
  w.Mine = true;
  w.Info.ParentVersion = parentVersion;
  return w;
}

// The world page of "Castle", a world of the player's that plays here,
// with its history as the hub builds it.
class WorldPage : public ::testing::Test {
 public:
  void SetUp() override {
    app::Snapshot& s = h->snap;
    s.Screen = app::ScreenWorldPage;
    s.Current = "Alex";
    s.Accounts = {"Alex"};
    s.Now = T + 1h;
    s.Page.ID = "w1";
    row().ID = "w1";
    row().Name = "Castle";
    row().StoreID = "own-castle";
    row().Playable = true;
    row().Mine = true;
    row().Path = "/saves/Castle";
    row().LastPlayed = T;
    Build({Saved(5, T - 3h), Saved(4, T - 30h)});
  }
  app::BackupWorld& row() { return h->snap.Page.World; }
  void Build(const std::vector<worldsync::VersionInfo>& versions,
             const std::vector<app::CopyTime>& kept = {}) {
    h->snap.Page.Moments = app::moments(versions, kept, row());
  }
  // An own copy of another world.
  void MakeCopy() {
    row().Info.Parent = "own-old";
    row().Info.ParentName = "Old castle";
  }
  const target* Target(const std::string& id) {
    for (const target& t : h->targets()) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  bool Has(const std::string& id) { return Target(id) != nullptr; }
  // A scroll area's view in units.
  double ViewHeight(const std::string& area) {
    return h->scroller(area).view.height() / h->scale();
  }
  std::string Label(const std::string& id) {
    auto it = h->ui().labels.find(id);
    return Has(id) && it != h->ui().labels.end() ? it->second : "";
  }

  Zone z{"UTC"};
  const base::Time T = Local(2026, 12, 17, 12, 0);
  std::unique_ptr<testkit::UiHarness> h = testkit::UiHarness::New();
};

TEST_F(WorldPage, HeaderAndMainButton) {
  struct Case {
    std::string name;
    std::function<void(WorldPage&)> set;
    std::string main;  // the main button's label; empty for none
    bool primary = true;
    bool rename = false;
    bool throwAway = false;
  } cases[] = {
      {"idle", [](WorldPage&) {}, "Play"},
      {"own copy", [](WorldPage& t) { t.MakeCopy(); }, "Play", true, true, true},
      {"busy elsewhere",
       [](WorldPage& t) {
         t.MakeCopy();
         t.h->snap.Starting = "Other world";
       },
       "", true, false, true},
      {"game open",
       [](WorldPage& t) {
         t.MakeCopy();
         t.h->snap.Playing = "Other world";
       },
       "", true, false, true},
      {"in Prism",
       [](WorldPage& t) {
         t.MakeCopy();
         t.h->snap.InPrism = "w1";
       },
       "", true, true, true},
      {"hosted", [](WorldPage& t) { t.row().Host = "Sam"; }, "Join"},
      {"starting",
       [](WorldPage& t) {
         t.MakeCopy();
         t.h->snap.Starting = "Castle";
       },
       "Cancel", false, false, true},
      {"a copy not mine",
       [](WorldPage& t) {
         t.MakeCopy();
         t.row().Mine = false;
       },
       "Play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h = testkit::UiHarness::New();
    SetUp();
    c.set(*this);
    h->frame();
    EXPECT_EQ(h->ui().midX, 780);
    EXPECT_EQ(Label("play:w1"), c.main);
    EXPECT_EQ(h->ui().main, c.main.empty() ? "" : "play:w1");
    if (!c.main.empty()) {
      const target* b = Target("play:w1");
      EXPECT_EQ(b->r.x1, 760);
      EXPECT_GE(b->r.width(), 120);
      EXPECT_EQ(b->r.y0, 30);
      EXPECT_EQ(h->focus(), "play:w1");
      const gfx::Box box{static_cast<float>(b->r.x0), 30, 760, 86};
      EXPECT_EQ(h->fillsIn(box, green).size(), c.primary ? 1u : 0u);
      EXPECT_EQ(h->strokesIn(box, outline).size(), c.primary ? 0u : 1u);
    }
    EXPECT_EQ(Has("rename"), c.rename);
    EXPECT_EQ(Has("throw"), c.throwAway);
    // The history ends 76 higher over Throw away.
    EXPECT_EQ(ViewHeight("history"), c.throwAway ? 590 : 666);
    EXPECT_TRUE(h->text("Who can play"));
  }
}

TEST_F(WorldPage, RenameAndThrowAway) {
  MakeCopy();
  row().Where = "Fabric 1.21";
  h->frame();
  EXPECT_TRUE(h->text("Fabric 1.21"));
  EXPECT_TRUE(h->text("You can bring it back from Old castle's page for 30 days"));
  // Rename sits right after the name.
  testkit::Drawn name;
  ASSERT_TRUE(h->text("Castle", &name));
  EXPECT_NEAR(Target("rename")->r.x0, name.box.x1 + 20, 6);
  EXPECT_TRUE(h->click("rename"));
  EXPECT_EQ(h->actions().Take(), Lines{"OpenRename w1 0 Castle"});
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("throw"));
  EXPECT_EQ(h->actions().Take(), Lines{"ThrowAway w1"});

  // While a request runs the button waits.
  h->snap.Sending = true;
  h->frame();
  EXPECT_EQ(Label("throw"), "One moment…");
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("throw"));
  EXPECT_TRUE(h->actions().Take().empty());

  // In controller mode the bottom moves up.
  h->ui().PadMode = true;
  h->frame();
  EXPECT_EQ(ViewHeight("history"), 712 - 76 - 110);
  EXPECT_EQ(Target("throw")->r.y0, 712 - 76 + 12);
}

TEST_F(WorldPage, SomethingHappening) {
  h->snap.Starting = "Castle";
  h->snap.Loading = 0.5f;
  h->frame();
  EXPECT_TRUE(h->text("Opening Minecraft…"));
  EXPECT_EQ(Label("play:w1"), "Cancel");
  EXPECT_TRUE(h->click("play:w1"));
  EXPECT_EQ(h->actions().Take(), Lines{"CancelStart"});
  // The bar under the status, half filled.
  const double R = Target("play:w1")->r.x0 - 20;
  const auto bar = h->fillsIn(gfx::Box{151, 94, 760, 98}, green);
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_NEAR(bar[0].box.x1 - bar[0].box.x0, (R - 170) / 2, 1);
}

TEST_F(WorldPage, WorldsThatDoNotPlayHere) {
  struct Case {
    std::string name;
    std::function<void(app::BackupWorld&)> set;
    std::string reason;
  } cases[] = {
      {"on a Deck",
       [](app::BackupWorld& w) {
         w.NotOnDeck = true;
         w.Where = "Fabric";
       },
       "It has mods, so play it on a PC or Mac."},
      {"the launcher", [](app::BackupWorld&) {}, "This one opens in the Minecraft Launcher"},
      {"bedrock", [](app::BackupWorld& w) { w.Where = "Bedrock Edition"; },
       "This one opens in Minecraft Bedrock Edition"},
      {"an instance", [](app::BackupWorld& w) { w.Where = "CurseForge · Sky"; },
       "This one opens in CurseForge · Sky"},
      {"no folder",
       [](app::BackupWorld& w) {
         w.Path.clear();
         w.Status = "Backed up yesterday";
       },
       "Backed up yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h = testkit::UiHarness::New();
    SetUp();
    MakeCopy();  // neither Rename nor Throw away on a world that does not play here
    row().Playable = false;
    c.set(row());
    Build({Saved(5, T - 3h)}, {app::CopyTime{base::UnixMillis(T - 30h), 0}});
    h->frame();
    EXPECT_TRUE(h->text(c.reason));
    EXPECT_EQ(h->ui().main, "copy");
    EXPECT_EQ(h->focus(), "copy");
    EXPECT_EQ(Label("copy"), "Bring back");
    EXPECT_FALSE(Has("play:w1"));
    EXPECT_FALSE(Has("rename"));
    EXPECT_FALSE(Has("throw"));
    EXPECT_FALSE(h->text("Who can play"));
    EXPECT_TRUE(h->fills(panel).empty());
    EXPECT_EQ(ViewHeight("history"), 666);
  }
}

TEST_F(WorldPage, PeopleViewShowsWholeRowsOnceItScrolls) {
  row().Mine = false;  // the people on the world, read-only
  row().Shared = true;
  for (int i = 0; i < 20; ++i) row().Info.People.push_back(Person("P" + std::to_string(i), i + 1));
  for (bool pad : {false, true}) {
    SCOPED_TRACE(pad);
    h->ui().PadMode = pad;
    h->frame();
    // The first frame finds it does not fit and asks for another.
    EXPECT_EQ(h->redraw().has_value(), !pad);
    h->frame();
    EXPECT_EQ(ViewHeight("people"), pad ? 544 : 598);
    EXPECT_GT(h->scroller("people").max, 0);
  }
  // Few enough to fit: the whole height.
  row().Info.People.resize(2);
  h->ui().PadMode = false;
  h->frame();
  h->frame();
  EXPECT_EQ(h->scroller("people").max, 0);
  EXPECT_EQ(ViewHeight("people"), 752 - 116);
}

TEST_F(WorldPage, ControllerMovesKeepToTheirSide) {
  worldsync::Friend ann;
  ann.ID = 1;
  ann.Name = "Ann";
  h->snap.Friends = std::vector<worldsync::Friend>{ann};
  h->snap.Page.InvitesOK = true;
  h->ui().PadMode = true;
  h->frame();
  ASSERT_EQ(h->focus(), "play:w1");
  auto side = [&] { return Target(h->focus())->r.x0 >= 780; };
  // Down walks the left side to its end, never into the panel.
  for (int i = 0; i < 6; ++i) {
    h->pad(PadDown);
    EXPECT_FALSE(side()) << h->focus();
  }
  h->pad(PadRight);
  EXPECT_TRUE(side()) << h->focus();
}

TEST_F(WorldPage, OpeningACopyAndComingBack) {
  app::BackupWorld copy = Copy("c2", "Castle two", 5);
  h->snap.Page.Copies = {copy};
  h->frame();
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("open:c2"));
  EXPECT_EQ(h->actions().Take(), Lines{"OpenWorld c2"});
  const app::WorldPage before = h->snap.Page;
  h->snap.Page = app::WorldPage{};
  h->snap.Page.ID = "c2";
  h->snap.Page.World = copy;
  h->frame();
  EXPECT_EQ(h->focus(), "play:c2");
  h->key(gfx::Key::Escape);
  EXPECT_EQ(h->actions().Take(), Lines{"OpenWorld w1"});
  h->snap.Page = before;
  h->frame();
  EXPECT_EQ(h->focus(), "open:c2");
}

TEST_F(WorldPage, BadInputDrawsWithoutFailing) {
  MakeCopy();
  row().Info.ParentName.clear();  // a copy whose parent's name is unknown: not one to rename
  row().Name = std::string(400, 'W');
  row().Where = std::string(300, 'x');
  row().LastPlayed = base::Time{};
  h->snap.Page.Invites.People = {424242, -1};
  h->snap.Page.Invites.Groups = {777};
  std::vector<worldsync::VersionInfo> versions;
  for (int i = 0; i < 1000; ++i) versions.push_back(Saved(2000 - i, base::Time{} + i * 1s));
  Build(versions);
  for (int i = 0; i < 1000; ++i) {
    app::BackupWorld c = Copy("c" + std::to_string(i), std::string(200, 'c'), 2000 - i);
    c.Info.ParentAt = 0;
    h->snap.Page.Copies.push_back(c);
  }
  h->frame();
  EXPECT_FALSE(Has("rename"));
  EXPECT_FALSE(Has("throw"));
  EXPECT_TRUE(Has("play:w1"));
  EXPECT_TRUE(Has("open:c999"));
  ASSERT_TRUE(Has("open:c0"));  // under the oldest moment, far below the view
  EXPECT_TRUE(Target("open:c0")->hidden);
}

// The world page of an own copy: two copies under one moment (one hosted,
// one with people), a thrown copy, a picked moment, players' faces, and
// who can play with ticks; and a world that opens elsewhere.
TEST(Golden, WorldPage) {
  Zone z("UTC");
  const base::Time T = Local(2026, 12, 17, 12, 0);
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = "-" + std::to_string(w) + "x" + std::to_string(hh);
    {
      auto h = testkit::UiHarness::New(w, hh);
      h->heads = {"head-ann"};
      app::Snapshot& s = h->snap;
      s.Screen = app::ScreenWorldPage;
      s.Current = "Alex";
      s.Accounts = {"Alex"};
      s.Now = T + 1h;
      worldsync::Member ann = Person("Ann", 1), bo = Person("Bo", 2), cy = Person("Cy", 3);
      ann.UUID = "head-ann";
      std::vector<worldsync::Friend> friends;
      for (const worldsync::Member& m : {ann, bo, cy}) {
        worldsync::Friend f;
        f.ID = m.ID;
        f.Name = m.Name;
        f.UUID = m.UUID;
        f.LastSeen = base::UnixMillis(T - 26h);
        friends.push_back(f);
      }
      friends[1].State = "online";
      s.Friends = friends;
      worldsync::Group family;
      family.ID = 10;
      family.Name = "Family";
      family.People = {ann, bo};
      family.All = {1, 2};
      s.Groups = std::vector<worldsync::Group>{family};
      s.Page.ID = "w1";
      app::BackupWorld& row = s.Page.World;
      row.ID = "w1";
      row.Name = "Summer castle";
      row.StoreID = "own-castle";
      row.Playable = true;
      row.Mine = true;
      row.Path = "/saves/Castle";
      row.LastPlayed = T;
      row.Info.Parent = "own-old";
      row.Info.ParentName = "Old castle";
      row.Info.ParentAt = base::UnixMillis(T - 50h);
      worldsync::Member here = Person("Dee", 4);
      here.State = "here";
      row.Info.People = {Person("Alex", 9), ann, here};
      s.Page.InvitesOK = true;
      s.Page.Invites.People = {3};
      s.Page.Invites.Groups = {10};
      s.Page.Invites.Out = {2};
      worldsync::VersionInfo copied = Saved(2, T - 60h);
      copied.Kind = "copy";
      s.Page.Moments =
          app::moments({Saved(5, T - 3h, {ann, Person("Bo")}), Saved(4, T - 30h), copied}, {}, row);
      app::BackupWorld hosted = Copy("c1", "Castle for Sam", 5),
                       plain = Copy("c2", "Castle two", 5), thrown = Copy("c3", "Old try", 4);
      hosted.Host = "Sam";
      plain.Info.People = {Person("Alex"), ann, Person("Bo")};
      thrown.Thrown = true;
      thrown.Playable = false;
      thrown.Info.GoneAt = base::UnixMillis(Local(2027, 1, 16));
      s.Page.Copies = {hosted, plain, thrown};
      h->frame();
      h->clock().Advance(1s);
      EXPECT_TRUE(h->click("m:4.0"));
      h->frame();
      EXPECT_TRUE(testkit::Golden(TESTDATA, "world-page" + size, h->png()));
    }
    {
      auto h = testkit::UiHarness::New(w, hh);
      app::Snapshot& s = h->snap;
      s.Screen = app::ScreenWorldPage;
      s.Current = "Alex";
      s.Accounts = {"Alex"};
      s.Now = T + 1h;
      s.Page.ID = "w2";
      app::BackupWorld& row = s.Page.World;
      row.ID = "w2";
      row.Name = "Island";
      row.Where = "Bedrock Edition";
      row.Path = "/bedrock/Island";
      row.LastPlayed = T - 2h;
      s.Page.Moments = app::moments({},
                                    {app::CopyTime{base::UnixMillis(T - 30h), 0},
                                     app::CopyTime{base::UnixMillis(T - 80h), 0}},
                                    row);
      h->frame();
      EXPECT_TRUE(testkit::Golden(TESTDATA, "world-page-elsewhere" + size, h->png()));
    }
  }
}

}  // namespace
}  // namespace ui
