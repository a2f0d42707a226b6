#include "ui/cards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mc/mc.h"
#include "testing/ui_harness.h"
#include "ui/look.h"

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

app::BackupWorld World(const std::string& id, const std::string& host = "",
                       const std::string& store = "") {
  app::BackupWorld w;
  w.ID = id;
  w.Name = "World " + id;
  w.Playable = true;
  w.Host = host;
  w.StoreID = store;
  return w;
}

worldsync::Friend Friend(int64_t id, const std::string& name, const std::string& joinWorld,
                         const std::string& world, const std::string& server = "") {
  worldsync::Friend f;
  f.ID = id;
  f.Name = name;
  f.JoinWorld = joinWorld;
  f.World = world;
  f.Server = server;
  return f;
}

std::vector<std::string> Ids(const std::vector<liveWorld>& cards) {
  std::vector<std::string> out;
  for (const liveWorld& c : cards) out.push_back(c.ID);
  return out;
}

TEST(LiveWorlds, OwnHostedWorldsFirstThenFriendsThenServers) {
  app::Snapshot s;
  s.Backups = {World("a", "Sam"), World("plain"), World("b", "Kim"), World("c", "Lee")};
  s.Friends = {Friend(1, "Ann", "s9", "Island"), Friend(2, "Bo", "", "", "hypixel.net")};
  LiveWorlds lw = liveWorlds(s);
  EXPECT_EQ(Ids(lw.cards), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(lw.rows.size(), 2u);
  EXPECT_EQ(lw.rows[0].ID, "plain");
  EXPECT_EQ(lw.rows[1].ID, "c");
  EXPECT_EQ(lw.rows[1].Host, "Lee");  // its button reads "Join Lee"

  s.Backups = {World("a", "Sam")};
  lw = liveWorlds(s);
  EXPECT_EQ(Ids(lw.cards), (std::vector<std::string>{"a", "friend:s9"}));
  const liveWorld& f = lw.cards[1];
  ASSERT_TRUE(f.friend_);
  EXPECT_EQ(f.friend_->ID, 1);
  EXPECT_EQ(f.Name, "Island");
  EXPECT_EQ(f.StoreID, "s9");
  EXPECT_EQ(f.Host, "Ann");
  EXPECT_TRUE(f.Playable && f.Shared);
  EXPECT_TRUE(f.who.empty());
  EXPECT_EQ(f.playing(), "Ann is playing");

  s.Backups = {};
  lw = liveWorlds(s);
  EXPECT_EQ(Ids(lw.cards), (std::vector<std::string>{"friend:s9", "server:hypixel.net"}));
  const liveWorld& srv = lw.cards[1];
  EXPECT_EQ(srv.server, "hypixel.net");
  EXPECT_EQ(srv.Name, mc::ServerName("hypixel.net", ""));
  EXPECT_EQ(srv.Host, "Bo");
  EXPECT_TRUE(srv.Playable);
  EXPECT_FALSE(srv.Shared);
}

TEST(LiveWorlds, AFriendInAListedWorldHostsTheRow) {
  app::Snapshot s;
  app::BackupWorld listed = World("w1", "", "s1");
  app::BackupWorld unplayable = World("w2", "", "s2");
  unplayable.Playable = false;
  s.Backups = {listed, unplayable};
  s.Friends = {Friend(1, "Sam", "s2", "Farm"), Friend(2, "Ann", "s1", "Castle"),
               Friend(3, "Bo", "s1", "Castle")};
  LiveWorlds lw = liveWorlds(s);
  ASSERT_EQ(Ids(lw.cards), (std::vector<std::string>{"w1"}));  // no friend cards
  EXPECT_EQ(lw.cards[0].Host, "Ann");                          // the first friend in it
  ASSERT_EQ(lw.rows.size(), 1u);
  EXPECT_EQ(lw.rows[0].Host, "Sam");
  // The snapshot's rows stay as they were.
  EXPECT_TRUE(s.Backups[0].Host.empty());
}

TEST(LiveWorlds, WhoIsHereHostFirst) {
  app::Snapshot s;
  app::BackupWorld w = World("w", "Sam");
  worldsync::Member sam = Person(1, "Sam", "here"), kim = Person(2, "Kim", "here"),
                    away = Person(3, "Lee", "online");
  w.Info.People = {away};
  s.Backups = {w};
  EXPECT_EQ(liveWorlds(s).cards[0].line(), "Sam is playing");
  w.Info.People = {kim, away};
  s.Backups = {w};
  EXPECT_EQ(liveWorlds(s).cards[0].who, (std::vector<std::string>{"Sam", "Kim"}));
  w.Info.People = {kim, sam};
  w.Info.Creative = true;
  s.Backups = {w};
  EXPECT_EQ(liveWorlds(s).cards[0].who, (std::vector<std::string>{"Kim", "Sam"}));
  EXPECT_EQ(liveWorlds(s).cards[0].line(), "Kim and Sam are playing · Creative");
}

TEST(LiveWorlds, Servers) {
  app::Snapshot s;
  s.Friends = {Friend(1, "Ann", "", "", "Play.Example.com"),
               Friend(2, "Bo", "", "", "play.example.com:25565"),
               Friend(3, "Cy", "", "", "play.example.com:25566"),
               Friend(4, "Di", "", "", "192.168.1.4"),
               Friend(5, "Ed", "", "", "mc.local"),
               Friend(6, "Fa", "", "", "::::"),
               Friend(7, "Gus", "", "", "[fe80::1]:25565"),
               Friend(8, "Hal", "", "", ""),
               Friend(9, "Ida", "", "", "\xff\xfe:1")};
  LiveWorlds lw = liveWorlds(s);
  ASSERT_EQ(Ids(lw.cards),
            (std::vector<std::string>{"server:play.example.com", "server:play.example.com:25566"}));
  EXPECT_EQ(lw.cards[0].who, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(lw.cards[0].playing(), "Ann and Bo are playing");
  EXPECT_EQ(lw.cards[0].joins(), "Join");
  EXPECT_EQ(lw.cards[1].joins(), "Join Cy");

  // Three hundred friends on one server: one card.
  s.Friends = {};
  std::vector<worldsync::Friend> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(Friend(i + 1, "F" + std::to_string(i), "", "", "mc.example.org"));
  }
  s.Friends = many;
  lw = liveWorlds(s);
  ASSERT_EQ(lw.cards.size(), 1u);
  EXPECT_EQ(lw.cards[0].playing(), "F0, F1 and 298 more are playing");
}

TEST(LiveWorld, Playing) {
  liveWorld c;
  c.Host = "Ann";
  const char* want[] = {
      "Ann is playing",
      "Ann is playing",
      "Ann and Bo are playing",
      "Ann, Bo and Cy are playing",
      "Ann, Bo and 2 more are playing",
      "Ann, Bo and 3 more are playing",
  };
  const char* names[] = {"Ann", "Bo", "Cy", "Di", "Ed"};
  for (size_t n = 0; n <= 5; ++n) {
    c.who.assign(names, names + n);
    EXPECT_EQ(c.playing(), want[n]) << n;
  }
}

TEST(IsLive, ByStoreIdElseByServer) {
  auto h = testkit::UiHarness::New();
  app::Snapshot s;
  s.Backups = {World("w1", "Sam", "s1")};
  s.Friends = {Friend(1, "Ann", "", "", "mc.example.org")};
  h->ui().live = liveWorlds(s).cards;
  const UI& u = h->ui();
  EXPECT_TRUE(u.isLive(Friend(2, "Sam", "s1", "Castle")));
  EXPECT_FALSE(u.isLive(Friend(2, "Sam", "s2", "Castle", "mc.example.org")));  // world first
  EXPECT_TRUE(u.isLive(Friend(3, "Kim", "", "", "MC.example.org:25565")));
  EXPECT_FALSE(u.isLive(Friend(3, "Kim", "", "", "mc.example.org:1")));
  EXPECT_FALSE(u.isLive(Friend(3, "Kim", "", "", "")));
}

// The main screen with one card of the player's list, one friend's world
// and, below, a server card replacing one of them where a test says.
class Cards : public ::testing::Test {
 protected:
  void SetUp() override {
    h = testkit::UiHarness::New();
    h->snap.Screen = app::ScreenWorlds;
    h->snap.Accounts = {"Alex"};
    h->snap.Current = "Alex";
    h->snap.Backups = {World("w1", "Sam")};
    h->snap.Friends = {Friend(7, "Ann", "s9", "Island")};
    h->frame();
  }
  std::vector<std::string> TargetIds() {
    std::vector<std::string> out;
    for (const target& t : h->targets()) out.push_back(t.id);
    return out;
  }
  std::unique_ptr<testkit::UiHarness> h;
};

TEST_F(Cards, JoinOpenAndFriendCards) {
  EXPECT_THAT(TargetIds(), ::testing::IsSupersetOf({"play:w1", "open:w1", "play:friend:s9"}));
  EXPECT_THAT(TargetIds(), ::testing::Not(::testing::Contains("open:friend:s9")));
  EXPECT_EQ(h->ui().labels["play:w1"], "Join");
  Drawn t;
  ASSERT_TRUE(h->text("World w1", &t));
  EXPECT_EQ(t.box.y0, 32 + 20);
  EXPECT_FLOAT_EQ(t.width, 26);
  ASSERT_TRUE(h->text("Island", &t));
  EXPECT_EQ(t.box.y0, 148 + 20);
  ASSERT_TRUE(h->text("Sam is playing", &t));
  EXPECT_EQ(t.role, accent);
  EXPECT_EQ(t.box.y0, 32 + 59);
  // The Join button: (592, 52) 148 x 64, green.
  const std::vector<Drawn> joins = h->fillsIn(gfx::Box{580, 40, 760, 250}, green);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].box, (gfx::Box{592, 52, 740, 116}));
  EXPECT_FLOAT_EQ(joins[0].radius, 16);

  // A chevron after the own card's name only, its middle at y + 38.
  std::vector<Drawn> chevrons = h->paths(softInk);
  std::erase_if(chevrons, [](const Drawn& c) { return c.box.x0 >= 780; });  // the friends column
  ASSERT_EQ(chevrons.size(), 1u);
  EXPECT_FLOAT_EQ((chevrons[0].box.y0 + chevrons[0].box.y1) / 2, 32 + 38);

  EXPECT_TRUE(h->click("play:w1"));
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("open:w1"));
  h->clock().Advance(1s);
  EXPECT_TRUE(h->click("play:friend:s9"));
  EXPECT_EQ(h->actions().Take(),
            (std::vector<std::string>{"PlayBackup w1", "OpenWorld w1", "JoinFriend 7"}));
}

TEST_F(Cards, HoverShadeOnlyOnOwnCards) {
  auto cardFills = [&](double y) {
    return h->fillsIn(gfx::Box{40, static_cast<float>(y), 760, static_cast<float>(y + 104)});
  };
  h->move(200, 60);
  std::vector<Drawn> f = cardFills(32);
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[0].role, tintStrong);
  EXPECT_EQ(f[1].role, tint);
  EXPECT_EQ(f[1].box, (gfx::Box{40, 32, 760, 136}));
  h->move(200, 180);
  f = cardFills(148);
  ASSERT_GE(f.size(), 1u);
  EXPECT_EQ(f[0].role, tintStrong);
  EXPECT_TRUE(h->fillsIn(gfx::Box{40, 148, 760, 252}, tint).empty());
}

TEST_F(Cards, CancelWhileStartingAndNoneWhilePlaying) {
  h->snap.Starting = "World w1";
  h->frame();
  EXPECT_EQ(h->ui().labels["play:w1"], "Cancel");
  EXPECT_THAT(TargetIds(), ::testing::Not(::testing::Contains("play:friend:s9")));
  EXPECT_TRUE(h->text("Joining Sam…"));
  EXPECT_TRUE(h->text("Cancel"));
  EXPECT_TRUE(h->click("play:w1"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"CancelStart"}));

  h->snap.Starting.clear();
  h->snap.Playing = "World w1";
  h->frame();
  for (const std::string& id : TargetIds()) EXPECT_FALSE(id.starts_with("play:")) << id;
  EXPECT_TRUE(h->text("Playing now"));
}

TEST_F(Cards, LoadingBarUnderTheStatus) {
  h->snap.Starting = "World w1";
  h->snap.Loading = 0.5f;
  h->frame();
  // e = 740 - 160 = 580; the track runs from 64 to 568.
  const std::vector<Drawn> bar = h->fillsIn(gfx::Box{40, 120, 760, 126});
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[0].role, outline);
  EXPECT_EQ(bar[0].box, (gfx::Box{64, 122, 568, 126}));
  EXPECT_EQ(bar[1].role, green);
  EXPECT_EQ(bar[1].box, (gfx::Box{64, 122, 316, 126}));
}

TEST_F(Cards, ALabelChangeIsAGhostPress) {
  EXPECT_TRUE(h->click("play:w1"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"PlayBackup w1"}));
  h->snap.Starting = "World w1";
  h->frame();
  h->clock().Advance(300ms);
  EXPECT_TRUE(h->click("play:w1"));  // the button turned into Cancel under the pointer
  EXPECT_TRUE(h->actions().Take().empty());
  h->clock().Advance(400ms);
  EXPECT_TRUE(h->click("play:w1"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"CancelStart"}));
}

TEST_F(Cards, ServerCard) {
  h->snap.Backups = {};
  h->snap.Friends = {Friend(4, "Bo", "", "", "hypixel.net"),
                     Friend(5, "Cy", "", "", "Hypixel.net")};
  h->frame();
  EXPECT_EQ(TargetIds().front(), "play:server:hypixel.net");
  EXPECT_THAT(TargetIds(), ::testing::Not(::testing::Contains("open:server:hypixel.net")));
  EXPECT_TRUE(h->text("Bo and Cy are playing"));
  EXPECT_TRUE(h->click("play:server:hypixel.net"));
  EXPECT_EQ(h->actions().Take(), (std::vector<std::string>{"JoinFriend 4"}));
  EXPECT_TRUE(h->ui().isLive(Friend(5, "Cy", "", "", "HYPIXEL.NET")));
}

}  // namespace
}  // namespace ui
