#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/golden.h"
#include "testing/ui_harness.h"
#include "ui/history.h"
#include "ui/look.h"
#include "ui/zone_test.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testkit::Drawn;
using Lines = std::vector<std::string>;

const std::string kTaken = "That name is taken. Pick another one.";

std::unique_ptr<testkit::UiHarness> Form(app::Screen screen, int w = 1280, int hh = 800) {
  auto h = testkit::UiHarness::New(w, hh);
  h->snap.Screen = screen;
  h->frame();
  return h;
}

app::BackupWorld Row(const std::string& id, const std::string& name) {
  app::BackupWorld w;
  w.ID = id;
  w.Name = name;
  w.Playable = true;
  return w;
}

// Later presses come well after the ghost-press window.
void Later(testkit::UiHarness& h) { h.clock().Advance(1s); }

app::Snapshot Groups(int64_t id, const std::string& name, bool friendIn, bool plays) {
  app::Snapshot s;
  s.Screen = app::ScreenRename;
  s.Rename.Group = id;
  s.Rename.Name = name;
  worldsync::Group g;
  g.ID = id;
  g.Name = name;
  g.All = {7};
  if (plays) g.Plays = {"own-castle"};
  s.Groups = {g};
  if (friendIn) {
    worldsync::Friend f;
    f.ID = 7;
    f.Name = "Ann";
    s.Friends = {f};
  }
  return s;
}

TEST(OneField, SubmitShowsTheProblemOnlyForWhatWasSent) {
  auto h = Form(app::ScreenNewGroup);
  EXPECT_TRUE(h->text("New group"));
  EXPECT_TRUE(h->text("Like “Dovrel”"));  // the placeholder of the empty field
  EXPECT_EQ(h->ui().main, "add");
  EXPECT_EQ(h->ui().mainLabel, "Make group");
  EXPECT_EQ(h->focus(), "name");
  h->type(" Cave  ");
  h->key(gfx::Key::Return);  // Enter presses "add"; the name goes untrimmed
  EXPECT_EQ(h->actions().Take(), Lines{"MakeGroup  Cave  "});
  EXPECT_EQ(h->ui().sent, " Cave  ");

  h->snap.FormProblem = kTaken;
  h->frame();
  Drawn problem;
  ASSERT_TRUE(h->text(kTaken, &problem));
  EXPECT_EQ(problem.role, warn);
  EXPECT_NEAR(problem.box.x0, 376, 1);
  EXPECT_NEAR(problem.box.y0, 380, 2);
  h->type("x");
  EXPECT_FALSE(h->text(kTaken));
  h->key(gfx::Key::Backspace);
  EXPECT_TRUE(h->text(kTaken));
}

TEST(OneField, BusyButtonIgnoresPresses) {
  auto h = Form(app::ScreenNewGroup);
  h->type("Cave");
  EXPECT_TRUE(h->click("add"));
  h->snap.Sending = true;
  h->frame();
  EXPECT_TRUE(h->text("One moment…"));
  EXPECT_EQ(h->ui().mainLabel, "One moment…");
  Later(*h);
  EXPECT_TRUE(h->click("add"));
  Later(*h);
  h->key(gfx::Key::Return);
  EXPECT_EQ(h->actions().Take(), Lines{"MakeGroup Cave"});
}

TEST(OneField, ScreensAndCancel) {
  struct Case {
    app::Screen screen;
    int64_t group;
    std::string title, button, submit, back;
  } cases[] = {
      {app::ScreenNewGroup, 0, "New group", "Make group", "MakeGroup Hi", "ShowScreen 2"},
      {app::ScreenAddFriend, 0, "Add a friend", "Ask to be friends", "AddFriend Hi",
       "ShowScreen 2"},
      {app::ScreenRename, 0, "Rename copy", "Save", "GiveName Hi", "ShowScreen 3"},
      {app::ScreenRename, 4, "Group", "Save", "GiveName Hi", "ShowScreen 2"},
  };
  for (const Case& c : cases) {
    auto h = testkit::UiHarness::New();
    h->snap.Screen = c.screen;
    h->snap.Rename.Group = c.group;
    h->snap.Rename.Name = "Old";
    h->frame();
    EXPECT_TRUE(h->text(c.title)) << c.title;
    EXPECT_EQ(h->ui().labels["add"], c.button);
    EXPECT_EQ(h->ui().nameEd.Text(), c.screen == app::ScreenRename ? "Old" : "");
    h->type("Hi");  // replaces the selected preset
    EXPECT_TRUE(h->click("add"));
    Later(*h);
    EXPECT_TRUE(h->click("cancel"));
    EXPECT_EQ(h->actions().Take(), (Lines{c.submit, c.back})) << c.title;
  }
}

TEST(GroupCard, TwoPressDeleteAndItsNote) {
  const std::string kShort = "Everyone in it stays your friend.";
  const std::string kLong = "Everyone in it stays your friend and can still play the same worlds.";
  struct Case {
    std::string name;
    bool friendIn, plays;
    std::string armed, note;
  } cases[] = {
      {"Tenletters", true, false, "Delete Tenletters?", kShort},
      {"Élevenchars", true, true, "Delete it?", kLong},  // 11 code points, 12 bytes
      {"Caves", false, true, "Delete Caves?", ""},
  };
  for (const Case& c : cases) {
    auto h = testkit::UiHarness::New();
    h->snap = Groups(9, c.name, c.friendIn, c.plays);
    h->frame();
    EXPECT_EQ(h->ui().labels["dropgroup"], "Delete group");
    EXPECT_TRUE(h->click("dropgroup"));
    EXPECT_EQ(h->ui().dropping, 9);
    EXPECT_EQ(h->ui().labels["dropgroup"], c.armed) << c.name;
    EXPECT_EQ(static_cast<bool>(h->text(kShort)), c.note == kShort) << c.name;
    EXPECT_EQ(static_cast<bool>(h->text(kLong)), c.note == kLong) << c.name;
    EXPECT_TRUE(h->actions().Take().empty());
    Later(*h);
    EXPECT_TRUE(h->click("dropgroup"));
    EXPECT_EQ(h->actions().Take(), Lines{"DropGroup 9"});
  }
}

TEST(GroupCard, InertWhileSendingOrUnknown) {
  auto h = testkit::UiHarness::New();
  h->snap = Groups(9, "Caves", true, false);
  h->snap.Sending = true;
  h->frame();
  EXPECT_TRUE(h->click("dropgroup"));
  EXPECT_EQ(h->ui().dropping, 0);
  h->snap = Groups(9, "Caves", true, false);
  h->snap.Rename.Group = 3;  // not among the groups: an empty group 0
  h->frame();
  Later(*h);
  EXPECT_TRUE(h->click("dropgroup"));
  EXPECT_EQ(h->ui().dropping, 0);
  EXPECT_TRUE(h->actions().Take().empty());
  // Leaving the screen disarms.
  h->snap = Groups(9, "Caves", true, false);
  h->frame();
  Later(*h);
  EXPECT_TRUE(h->click("dropgroup"));
  EXPECT_EQ(h->ui().dropping, 9);
  h->snap.Screen = app::ScreenWorlds;
  h->frame();
  EXPECT_EQ(h->ui().dropping, 0);
}

// The panel fill of the card, its height in units.
double CardHeight(testkit::UiHarness& h) {
  for (const Drawn& f : h.fills(panel)) return f.box.y1 - f.box.y0;
  return 0;
}

TEST(NewWorldCard, PlayAndMoreOptionsSendWhatIsTyped) {
  auto h = testkit::UiHarness::New();
  h->snap.Backups = {Row("a", "new world")};
  h->snap.Screen = app::ScreenNewWorld;
  h->frame();
  EXPECT_EQ(h->ui().nameEd.Text(), "New World 2");
  EXPECT_DOUBLE_EQ(CardHeight(*h), 560);
  EXPECT_EQ(h->ui().main, "add");
  EXPECT_EQ(h->ui().modeOn, "mode:survival");
  h->type("Hills");
  h->key(gfx::Key::Return);  // to the mod field
  EXPECT_EQ(h->ui().edFocus, "addr");
  h->type("https://example.org/pack");
  EXPECT_TRUE(h->click("mode:creative"));
  EXPECT_EQ(h->ui().mode, "creative");
  Later(*h);
  EXPECT_TRUE(h->click("more"));
  Later(*h);
  {
    // Typed and Enter in one frame: the typed text goes with it.
    testkit::UiHarness::Batch b(*h);
    h->type("/x");
    h->key(gfx::Key::Return);
  }
  EXPECT_EQ(h->actions().Take(),
            (Lines{"StartNewWorld Hills creative https://example.org/pack true",
                   "StartNewWorld Hills creative https://example.org/pack/x false"}));
  EXPECT_EQ(h->ui().sent, "Hills");
  EXPECT_EQ(h->ui().sentLink, "https://example.org/pack/x");
}

TEST(NewWorldCard, ProblemsBelongToWhatWasSent) {
  auto h = testkit::UiHarness::New();
  h->snap.Screen = app::ScreenNewWorld;
  h->snap.NewWorld = {"Hills", "creative", "bad-link", "That mod link doesn't work."};
  h->snap.FormProblem = kTaken;
  h->frame();
  // Refilled from the hub, so both problems show at once.
  EXPECT_EQ(h->ui().mode, "creative");
  EXPECT_TRUE(h->text("That mod link doesn't work."));
  EXPECT_TRUE(h->text(kTaken));
  EXPECT_DOUBLE_EQ(CardHeight(*h), 590);
  EXPECT_TRUE(h->click("addr"));
  h->type("s");
  EXPECT_FALSE(h->text("That mod link doesn't work."));
  EXPECT_DOUBLE_EQ(CardHeight(*h), 560);
  EXPECT_TRUE(h->text(kTaken));
  h->key(gfx::Key::Backspace);
  EXPECT_DOUBLE_EQ(CardHeight(*h), 590);
}

TEST(NewWorldCard, OnASteamDeck) {
  auto h = testkit::UiHarness::New();
  h->snap.DeckMode = true;
  h->snap.Screen = app::ScreenNewWorld;
  h->snap.NewWorld = {"Hills", "survival", "", "A link problem a Deck never shows"};
  h->frame();
  EXPECT_DOUBLE_EQ(CardHeight(*h), 450);
  EXPECT_FALSE(h->centre("addr"));
  EXPECT_FALSE(h->text("Mod (optional)"));
  EXPECT_FALSE(h->text("A link problem a Deck never shows"));
  h->ui().addrEd.SetText("left over");
  h->key(gfx::Key::Return);  // no second field to go to: Enter presses Play
  EXPECT_EQ(h->actions().Take(), Lines{"StartNewWorld Hills survival  false"});
  EXPECT_EQ(h->ui().edFocus, "name");
}

TEST(NewWorldCard, NoModeChosen) {
  auto h = testkit::UiHarness::New();
  h->snap.Screen = app::ScreenNewWorld;
  h->frame();
  EXPECT_EQ(h->fillsIn(gfx::Box{376, 350, 904, 402}, ink).size(), 1u);  // survival, preset
  h->ui().mode = "";
  h->frame();
  EXPECT_TRUE(h->fillsIn(gfx::Box{376, 350, 904, 402}, ink).empty());  // neither option filled
  EXPECT_EQ(h->ui().modeOn, "mode:");
  EXPECT_TRUE(h->click("add"));
  EXPECT_EQ(h->actions().Take(), Lines{"StartNewWorld New World   false"});
}

TEST(Connect, ItsOwnButtons) {
  auto h = Form(app::ScreenConnect);
  EXPECT_TRUE(h->text("Paste it here"));
  EXPECT_EQ(h->ui().main, "");
  h->type("veltrin://join/abc");
  h->key(gfx::Key::Return);  // to the key field
  EXPECT_EQ(h->ui().edFocus, "addr");
  h->type("s3cret");
  h->key(gfx::Key::Return);
  EXPECT_EQ(h->actions().Take(), Lines{"Connect veltrin://join/abc s3cret"});
  EXPECT_FALSE(h->ui().labels.contains("add"));  // nothing of it is kept for press reports

  h->snap.Connecting = true;
  h->snap.ConnectProblem = "Couldn't reach that server.";
  h->frame();
  EXPECT_TRUE(h->text("One moment…"));
  EXPECT_TRUE(h->text("Couldn't reach that server."));
  Later(*h);
  EXPECT_TRUE(h->click("add"));
  Later(*h);
  EXPECT_TRUE(h->click("cancel"));
  EXPECT_EQ(h->actions().Take(), Lines{"ShowScreen 2"});
}

TEST(NewCopyPage, FromAMomentWithItsMode) {
  Zone z("Europe/Berlin");
  auto h = testkit::UiHarness::New();
  h->snap.Now = Local(2026, 3, 12, 18, 0);
  h->snap.Screen = app::ScreenNewCopy;
  h->snap.NewCopy.World = Row("w1", "Castle");
  h->snap.NewCopy.Moment.At = Local(2026, 3, 10, 9, 30);
  h->snap.NewCopy.Moment.Version = 4;
  h->snap.NewCopy.Name = "Castle copy";
  h->snap.NewCopy.Mode = "creative";
  h->frame();
  EXPECT_TRUE(h->text("New copy of Castle"));
  EXPECT_TRUE(h->text("As it was on Tuesday, 9:30 am"));
  EXPECT_EQ(h->ui().mode, "creative");
  EXPECT_EQ(h->ui().nameEd.Text(), "Castle copy");
  h->key(gfx::Key::Return);
  EXPECT_EQ(h->actions().Take(), Lines{"StartCopy w1 4.0 Castle copy creative"});

  h->snap.Copying = "Castle copy";  // a copy under way counts as sending
  h->frame();
  EXPECT_EQ(h->ui().mainLabel, "One moment…");
  Later(*h);
  h->key(gfx::Key::Return);
  EXPECT_TRUE(h->actions().Take().empty());
  Later(*h);
  EXPECT_TRUE(h->click("cancel"));
  EXPECT_EQ(h->actions().Take(), Lines{"ShowScreen 3"});

  h->snap.Screen = app::ScreenWorldPage;
  h->frame();
  h->snap.Screen = app::ScreenNewCopy;
  h->snap.NewCopy.Moment = app::Moment{};
  h->snap.NewCopy.Moment.Now = true;
  h->frame();
  EXPECT_TRUE(h->text("As it is now"));
}

// Goldens of each form at both sizes.
codec::Image Render(int w, int hh, const std::function<void(testkit::UiHarness&)>& set) {
  auto h = testkit::UiHarness::New(w, hh);
  set(*h);
  h->frame();
  h->frame();  // the settled focus shows
  return h->png();
}

TEST(Golden, Forms) {
  Zone z("UTC");
  for (auto [w, hh] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = "-" + std::to_string(w) + "x" + std::to_string(hh);
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-rename" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Screen = app::ScreenRename;
                                  h.snap.Rename.World = Row("w1", "Castle copy");
                                  h.snap.Rename.Name = "Castle copy";
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-group" + size, Render(w, hh, [](auto& h) {
                                  h.snap = Groups(9, "Cousins", true, true);
                                  h.frame();
                                  h.ui().dropping = 9;
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-connect" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Screen = app::ScreenConnect;
                                  h.snap.ConnectProblem =
                                      "Couldn't reach that server. Check the address and the "
                                      "internet, then try again.";
                                  h.frame();
                                  h.type("backup.example.org");
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-newworld" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Screen = app::ScreenNewWorld;
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-newworld-deck" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Screen = app::ScreenNewWorld;
                                  h.snap.DeckMode = true;
                                  h.frame();
                                  h.pad(PadDown);
                                })));
    EXPECT_TRUE(testkit::Golden(TESTDATA, "form-newworld-link" + size, Render(w, hh, [](auto& h) {
                                  h.snap.Screen = app::ScreenNewWorld;
                                  h.snap.NewWorld = {"Hills", "creative", "https://example.org/x",
                                                     "That link isn't a mod we can use. Check "
                                                     "it, or leave the field empty."};
                                })));
  }
}

}  // namespace
}  // namespace ui
