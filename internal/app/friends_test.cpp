#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/changes_fixture_test.h"
#include "base/strings.h"
#include "testing/fake_java.h"

namespace app {
namespace {

using namespace std::chrono_literals;

worldsync::Group G(int64_t id, const std::string& name, std::vector<int64_t> people = {},
                   std::vector<int64_t> groups = {}) {
  worldsync::Group g;
  g.ID = id;
  g.Name = name;
  for (int64_t p : people) {
    worldsync::Member m;
    m.ID = p;
    g.People.push_back(m);
  }
  g.Groups = std::move(groups);
  return g;
}

worldsync::Friend F(int64_t id, const std::string& name) {
  worldsync::Friend f;
  f.ID = id;
  f.Name = name;
  f.UUID = "u" + std::to_string(id);
  return f;
}

TEST_F(ChangesTest, GroupNameTable) {
  hub->update([](Snapshot& s) {
    s.Groups = std::vector<worldsync::Group>{G(1, "Cave Club"), G(2, "Cousins")};
  });
  const std::string e = "\xc3\xa9";  // é, two bytes
  std::string forty, fortyOne;
  for (int i = 0; i < 40; i++) forty += e;
  fortyOne = forty + "a";
  struct Case {
    const char* name;
    std::string in;
    int64_t self;
    std::string clean, problem;
  };
  Case cases[] = {
      {"spaces only", " \t\xc2\xa0 ", 0, "", "Type a name for the group."},
      {"runs inside and around", "  Big \xe3\x80\x80  family ", 0, "Big family", ""},
      {"40 letters with accents", forty, 0, forty, ""},
      {"41", fortyOne, 0, fortyOne, "Names can be 40 letters at most."},
      {"its own name recased", "cave CLUB", 1, "cave CLUB", ""},
      {"another group's, in any case", "COUSINS", 1, "COUSINS",
       "You already have a group called Cousins."},
      {"a new group by a taken name", "cave club", 0, "cave club",
       "You already have a group called Cave Club."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [clean, problem] = world->groupName(c.in, c.self);
    EXPECT_EQ(clean, c.clean);
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(Moved, Table) {
  const std::vector<worldsync::Friend> friends = {F(11, "Bob"), F(12, "Cleo")};
  struct Case {
    const char* name;
    std::vector<worldsync::Group> groups;
    int64_t person, group, to;
    // id -> (people, inner groups, all)
    std::map<int64_t, std::vector<std::vector<int64_t>>> want;
  };
  Case cases[] = {
      {"a person into a group leaves every other",
       {G(1, "Family", {11}), G(2, "Cousins", {12, 11})},
       11,
       0,
       2,
       {{1, {{}, {}, {}}}, {2, {{12, 11}, {}, {11, 12}}}}},
      {"a group to 0 is top level; All around it changes",
       {G(1, "Family", {11}, {2}), G(2, "Cousins", {12})},
       0,
       2,
       0,
       {{1, {{11}, {}, {11}}}, {2, {{12}, {}, {12}}}}},
      {"nested All, each inner group once",
       {G(1, "Family", {}, {2, 3}), G(2, "Cousins", {12}, {3}), G(3, "Kids", {13})},
       11,
       0,
       3,
       {{1, {{}, {2, 3}, {11, 12, 13}}},
        {2, {{12}, {3}, {11, 12, 13}}},
        {3, {{13, 11}, {}, {11, 13}}}}},
      {"a group into its own inner group: a cycle stays finite",
       {G(1, "Family", {11}, {2}), G(2, "Cousins", {12})},
       0,
       1,
       2,
       {{1, {{11}, {2}, {11, 12}}}, {2, {{12}, {1}, {11, 12}}}}},
      {"repeated and unknown inner ids",
       {G(1, "Family", {11}, {2, 2, 99}), G(2, "Cousins", {12}, {1})},
       12,
       0,
       1,
       {{1, {{11, 12}, {2, 2, 99}, {11, 12}}}, {2, {{}, {1}, {11, 12}}}}},
      {"someone not a friend is only taken out",
       {G(1, "Family", {13}), G(2, "Cousins")},
       13,
       0,
       2,
       {{1, {{}, {}, {}}}, {2, {{}, {}, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = c.groups;
    std::vector<worldsync::Group> got = moved(c.groups, friends, c.person, c.group, c.to);
    EXPECT_EQ(c.groups, before);  // copies, never in place
    ASSERT_EQ(got.size(), c.want.size());
    for (const worldsync::Group& g : got) {
      SCOPED_TRACE(g.Name);
      std::vector<int64_t> people;
      for (const auto& m : g.People) people.push_back(m.ID);
      EXPECT_EQ(people, c.want.at(g.ID)[0]);
      EXPECT_EQ(g.Groups, c.want.at(g.ID)[1]);
      EXPECT_EQ(g.All, c.want.at(g.ID)[2]);
    }
  }
  // A friend moved in carries their id, name and UUID.
  auto got = moved({G(1, "Family")}, friends, 12, 0, 1);
  EXPECT_EQ(got[0].People[0].Name, "Cleo");
  EXPECT_EQ(got[0].People[0].UUID, "u12");
}

// Alex (signed in, started) with Bob as a friend.
class FriendsTest : public ChangesTest {
 protected:
  void SetUp() override {
    Start();
    Friends(kAlex, kBob);
    world->refreshFriends(hub->ctx);
    ASSERT_EQ(hub->Snapshot().Friends.size(), 1u);
    store.ClearRequests();
  }
};

TEST_F(FriendsTest, AddFriendAnswers) {
  const std::string cant = "Couldn't ask Zed. Check the internet, then try again.";
  struct Case {
    const char* name;
    std::string typed;
    bool form;  // typed into the Add a friend form
    std::function<void()> setup;
    std::string notice, problem;
    bool event;
    bool toWorlds = false;
  };
  Case cases[] = {
      {"friends now (Cleo had asked)", " Cleo ", true,
       [&] {
         store.With([](testkit::FakeStore::State& s) {
           s.asks.insert({kCleo, kAlex});
           return 0;
         });
       },
       "You and Cleo are friends now.", "", true, true},
      {"asked", "Zed", false, [&] { store.AddAccount("k-zed", "Zed", 13); },
       "Asked Zed. You're friends once they say yes.", "", true},
      {"already friends by id", "bob", false, nullptr, "You and Bob are already friends.", "",
       true},
      {"no such player, but a friend's name", "BOB", true,
       [&] {
         store.FailJson("POST", "/v1/friends", 404, "no_such_player", "No one is called BOB.");
       },
       "You and Bob are already friends.", "", true, true},
      {"a refusal with a message, typed", "Zed", true,
       [&] {
         store.FailJson("POST", "/v1/friends", 404, "no_such_player", "No one is called Zed.");
       },
       "", "No one is called Zed.", false},
      {"a refusal with a message, from a suggestion", "Zed", false,
       [&] { store.FailJson("POST", "/v1/friends", 409, "asked", "You asked them already."); },
       "You asked them already.", "", false},
      {"5xx", "Zed", true,
       [&] { store.FailJson("POST", "/v1/friends", 503, "down", "Down for a moment."); }, cant, "",
       false},
      {"401", "Zed", true,
       [&] { store.FailJson("POST", "/v1/friends", 401, "unauthorized", "Sign in again."); }, cant,
       "", false},
      {"a refusal without a message", "Zed", true,
       [&] { store.FailJson("POST", "/v1/friends", 400, "bad"); }, cant, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to one friend, Bob.
    store.With([](testkit::FakeStore::State& s) {
      s.friendships = {{kAlex, kBob}};
      s.asks.clear();
      return 0;
    });
    world->refreshFriends(hub->ctx);
    hub->update([&](Snapshot& s) {
      s.Screen = c.form ? ScreenAddFriend : ScreenWorlds;
      s.Notice.clear();
      s.FormProblem.clear();
    });
    const size_t events = reports->Named("friend_asked").size();
    if (c.setup) c.setup();
    world->AddFriend(c.typed);
    // Every answer ends in a notice or a problem.
    ASSERT_TRUE(
        Shows([](const Snapshot& s) { return !s.Notice.empty() || !s.FormProblem.empty(); }));
    Snapshot s = hub->Snapshot();
    EXPECT_EQ(s.Notice, c.notice);
    EXPECT_EQ(s.FormProblem, c.problem);
    EXPECT_EQ(reports->Named("friend_asked").size(), events + (c.event ? 1 : 0));
    if (c.toWorlds) {
      EXPECT_EQ(s.Screen, ScreenWorlds);
    }
    if (!c.problem.empty()) {
      EXPECT_EQ(s.Screen, ScreenAddFriend);  // the form stays
    }
  }
  auto e = reports->Named("friend_asked");
  EXPECT_EQ(e.front().fields["now"], true);
  EXPECT_EQ(e.front().fields["typed"], true);

  // Empty and overlong names go nowhere.
  store.ClearRequests();
  world->AddFriend("  ");
  EXPECT_EQ(hub->Snapshot().FormProblem, "Type their Minecraft name.");
  world->AddFriend(std::string(10000, 'a'));
  EXPECT_TRUE(store.Requests("POST", "/v1/friends").empty());
}

TEST_F(FriendsTest, NameFriendAndTheOtherRequests) {
  world->OpenFriend(hub->Snapshot().Friends.get()[0]);
  EXPECT_EQ(hub->Snapshot().Screen, ScreenFriendPage);
  EXPECT_EQ(hub->Snapshot().Friend.Name, "Bob");

  world->NameFriend(std::string(31, 'x'));
  EXPECT_EQ(hub->Snapshot().FormProblem, "Names can be 30 letters at most.");
  world->NameFriend(std::string(10000, 'x'));
  EXPECT_TRUE(store.Requests("PUT", "/v1/friends/11/name").empty());

  // Spaces cleaned; invalid text goes out replaced, never thrown.
  world->NameFriend(
      "  Big   \xff"
      "Bob ");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Screen == ScreenWorlds; }));
  auto sent = store.Requests("PUT", "/v1/friends/11/name");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(base::GetString(sent[0].Json(), "name"),
            "Big \xef\xbf\xbd"
            "Bob");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorlds);
  // After it: friends, the store list.
  EXPECT_FALSE(store.Requests("GET", "/v1/folders").empty());
  // An empty name is sent as it is.
  world->OpenFriend(hub->Snapshot().Friends.get()[0]);
  world->NameFriend("   ");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Screen == ScreenWorlds; }));
  sent = store.Requests("PUT", "/v1/friends/11/name");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(base::GetString(sent[1].Json(), "name"), "");
  EXPECT_EQ(hub->Snapshot().Friends.get()[0].Name, "Bob");

  // A failure keeps the page.
  world->OpenFriend(hub->Snapshot().Friends.get()[0]);
  store.FailJson("PUT", "/v1/friends/11/name", 500, "oops");
  world->NameFriend("Bobby");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return !s.Notice.empty(); }));
  EXPECT_EQ(Notice(), "Couldn't save the name. Check the internet, then try again.");
  EXPECT_EQ(hub->Snapshot().Screen, ScreenFriendPage);

  // Answering: Cleo asked.
  store.With([](testkit::FakeStore::State& s) {
    s.asks.insert({kCleo, kAlex});
    return 0;
  });
  world->refreshFriends(hub->ctx);
  ASSERT_EQ(hub->Snapshot().Asks.size(), 1u);
  world->AnswerAsk(hub->Snapshot().Asks.get()[0], true);
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Asks.empty(); }));
  EXPECT_EQ(hub->Snapshot().Friends.size(), 2u);
  EXPECT_TRUE(hub->Snapshot().Asks.empty());

  // Removing Bob.
  world->OpenFriend(hub->Snapshot().Friends.get()[0]);
  world->RemoveFriend();
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Screen == ScreenWorlds; }));
  EXPECT_EQ(hub->Snapshot().Friends.size(), 1u);
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorlds);
  store.FailJson("DELETE", "/v1/friends/12", 500, "oops");
  world->OpenFriend(hub->Snapshot().Friends.get()[0]);
  world->RemoveFriend();
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Notice.starts_with("Couldn't remove"); }));
  EXPECT_EQ(Notice(), "Couldn't remove Cleo. Check the internet, then try again.");

  // Groups: made, then deleted.
  world->MakeGroup("  ");
  EXPECT_EQ(hub->Snapshot().FormProblem, "Type a name for the group.");
  world->MakeGroup("Family");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.NewGroup != 0; }));
  const int64_t id = hub->Snapshot().NewGroup;
  ASSERT_NE(id, 0);
  ASSERT_EQ(hub->Snapshot().Groups.size(), 1u);
  world->DropGroup(id);
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.NewGroup == 0; }));
  EXPECT_EQ(hub->Snapshot().NewGroup, 0);
  EXPECT_TRUE(hub->Snapshot().Groups.empty());
  EXPECT_EQ(hub->Snapshot().Screen, ScreenWorlds);
  store.FailJson("DELETE", "/v1/groups/.*", 500, "oops");
  world->DropGroup(5);
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.Notice.starts_with("Couldn't change"); }));
  EXPECT_EQ(Notice(), "Couldn't change the group. Check the internet, then try again.");

  // A move of nothing sends nothing; a group's name in the notice.
  store.ClearRequests();
  world->Move(0, 0, 3);
  EXPECT_FALSE(hub->Snapshot().Sending);
  {
    std::lock_guard lock(hub->mu);
    EXPECT_FALSE(hub->changing);
  }
  Group(7, "Kids");
  Group(8, "Pals");
  world->refreshFriends(hub->ctx);
  store.FailJson("POST", "/v1/groups/move", 409, "cycle", "A group can't go inside itself.");
  world->Move(0, 7, 8);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Notice(), "Couldn't move Kids. Check the internet, then try again.");
  EXPECT_EQ(store.Requests("POST", "/v1/groups/move").size(), 1u);
}

// A send's mark clears once its request has been answered: a press while
// the reloads after it run is sent, not dropped.
TEST_F(FriendsTest, APressDuringTheReloadsAfterASendCounts) {
  hub->ShowScreen(ScreenNewGroup);
  auto reload = store.Block("GET", "/v1/friends");
  world->MakeGroup("Pals");
  ASSERT_TRUE(reload->WaitArrived(testkit::Slow(5s)));
  EXPECT_TRUE(Eventually([&] { return !hub->Snapshot().Sending; }));
  world->MakeGroup("Cave club");
  EXPECT_TRUE(Eventually([&] { return store.Requests("POST", "/v1/groups").size() == 2; }));
  reload->Let();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Shows([](const Snapshot& s) { return s.Groups.size() == 2; }));
}

TEST_F(FriendsTest, PeopleAnswersThatDoNotDecodeAreNotShown) {
  store.Route("GET", "/v1/friends", [](testkit::FakeStore::Call& c) {
    c.Reply(200, {{"friends", {{{"id", "eleven"}, {"name", "Bob"}}}}});
  });
  hub->update([](Snapshot& s) { s.Friends = {}; });
  world->refreshFriends(hub->ctx);
  EXPECT_TRUE(hub->Snapshot().Friends.empty());
  EXPECT_TRUE(Notice().empty());
}

// Two hubs on one store: Alex asks Bob, he says yes; she makes Family,
// lets it play Castle and moves Bob in; Bob's list shows Castle and Alex
// is told he gained it, until the message's time is up.
TEST_F(ChangesTest, AskMakeAGroupShareAndMoveEndToEnd) {
  Start();
  Castle();
  App bob;
  bob.Data = dir.Join("bob/data");
  bob.GameDir = dir.Join("bob/game");
  bob.Log = hub->Log;
  bob.DriverImage = FakeDriverBytes();
  bob.Endpoints = hub->Endpoints;
  bob.Env = std::map<std::string, std::string>{};
  auto bobSide = std::make_shared<StoreSide>(bob);
  bob.World = bobSide;
  dir.Put("bob/data/settings.json",
          base::Json{{"account", "Bob"}, {"worldKeys", {{"Bob", "k-bob"}}}}.dump());
  dir.Put("bob/data/portablemc_msa.json", R"({"accounts": [{"username": "Bob"}]})");
  ASSERT_TRUE(bob.Start().ok());
  auto bobIdle = [&] {
    return Eventually([&] {
      std::lock_guard lock(bob.mu);
      return !bob.changing && !bob.snap.Sending;
    });
  };

  world->AddFriend("Bob");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return !s.Notice.empty(); }));
  EXPECT_EQ(Notice(), "Asked Bob. You're friends once they say yes.");
  bobSide->refreshFriends(bob.ctx);
  ASSERT_EQ(bob.Snapshot().Asks.size(), 1u);
  bobSide->AnswerAsk(bob.Snapshot().Asks.get()[0], true);
  ASSERT_TRUE(bobIdle());
  ASSERT_TRUE(Eventually([&] { return bob.Snapshot().Friends.size() == 1; }));

  world->refreshFriends(hub->ctx);
  ASSERT_EQ(hub->Snapshot().Friends.size(), 1u);
  world->MakeGroup("Family");
  ASSERT_TRUE(Shows([](const Snapshot& s) { return s.NewGroup != 0; }));
  const int64_t family = hub->Snapshot().NewGroup;
  ASSERT_NE(family, 0);

  world->refreshWorldList(hub->ctx);
  world->refreshBackups();
  std::optional<BackupWorld> castle;
  for (const BackupWorld& r : hub->Snapshot().Backups)
    if (r.Name == "Castle") castle = r;
  ASSERT_TRUE(castle);
  world->SetInvites(*castle, {.People = {}, .Groups = {family}, .Out = {}});
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Notice().find("Asked") == 0) << Notice();  // nothing failed

  world->Move(kBob, 0, family);
  ASSERT_TRUE(Eventually([&] { return !hub->Snapshot().Changed.empty(); }));
  EXPECT_EQ(hub->Snapshot().Changed, (std::map<int64_t, Change>{{kBob, {{"Castle"}, {}}}}));

  bobSide->refreshWorldList(bob.ctx);
  bobSide->refreshBackups();
  bool shows = false;
  for (const BackupWorld& r : bob.Snapshot().Backups) shows |= r.Name == "Castle" && !r.Mine;
  EXPECT_TRUE(shows);

  ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Changed.empty(); }));
  bob.Close();
}

}  // namespace
}  // namespace app
