// Presence posts, the players near, and joining a friend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/shared_fixture_test.h"
#include "base/json.h"
#include "pmc/pmc.h"

namespace app {
namespace {

using base::Json;
using namespace std::chrono_literals;

class Presence : public SharedPlayTest {
 protected:
  // The body of the last presence post; null when none was made.
  Json Last() {
    auto posts = store.Requests("POST", "/v1/presence");
    return posts.empty() ? Json() : posts.back().Json();
  }
  static Json Body(const std::string& state, const std::string& world, const std::string& server) {
    return {{"state", state}, {"world", world}, {"server", server}};
  }
};

TEST_F(Presence, WhatIsPostedFollowsTheGame) {
  struct Case {
    const char* name;
    std::string what;           // the game's kind
    std::string playing;        // the label shown
    std::string shared;         // the shared world played
    std::string address, text;  // a server the game reported
    Json want;
  };
  const Case cases[] = {
      {"no game", "", "", "", "", "", Body("online", "", "")},
      {"a world here", "world", "Home", "", "", "", Body("playing", "", "")},
      {"a shared world", "shared_host", "Castle", "Castle", "", "", Body("playing", "Castle", "")},
      {"a shared world's relay", "shared_join", "Castle", "Castle", "play.example.org", "Castle",
       Body("playing", "Castle", "")},
      {"a public server", "server", "Cool", "", "play.example.org", "§aCool Server",
       Body("playing", "Cool Server", "play.example.org")},
      {"a bare address", "server", "8.8.8.8", "", "8.8.8.8", "", Body("playing", "", "8.8.8.8")},
      {"a LAN server", "server", "Home", "", "192.168.1.5", "Home", Body("playing", "", "")},
      {"a LAN server, nothing shown", "world", "", "", "box.local", "", Body("online", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(hub->mu);
      hub->gameWhat = c.what;
      hub->snap.Playing = c.playing;
      hub->playingShared = c.shared;
      // A report replaces what an earlier one left.
      hub->gameServer = c.address.empty() ? "" : "old.example.org";
      hub->gameServerName = c.address.empty() ? "" : "Old";
    }
    if (!c.address.empty()) side->onServer(c.address, c.text);
    side->sayOn();
    EXPECT_EQ(Last(), c.want);
  }
}

TEST_F(Presence, ClosingWithAGameOpenLeavesItThenAClearIsTheLastPost) {
  side->sayOn();
  std::shared_ptr<pmc::Game> game = pmc::Adopt(getpid());  // reads /proc: not under mu
  {
    std::lock_guard lock(hub->mu);
    hub->game = game;
  }
  side->sayOff();
  EXPECT_EQ(store.Requests("POST", "/v1/presence").size(), 1u);
  {
    std::lock_guard lock(hub->mu);
    hub->game.reset();
  }
  game.reset();
  side->sayOff();
  EXPECT_EQ(Last(), Body("", "", ""));
  side->sayOn();  // a post after the window closed would undo the clear
  EXPECT_EQ(store.Requests("POST", "/v1/presence").size(), 2u);
}

TEST_F(Presence, NoKeyNoPost) {
  {
    std::lock_guard lock(hub->mu);
    hub->set.WorldKeys.clear();
  }
  side->sayOn();
  side->sayOff();
  side->onNear({{"Bo", 3}});
  EXPECT_TRUE(store.Requests().empty());
}

// --- Joining a friend --------------------------------------------------------

worldsync::Friend Pal(const std::string& name, const std::string& world = "",
                      const std::string& join = "", const std::string& server = "") {
  worldsync::Friend f;
  f.ID = static_cast<int64_t>(name.size());
  f.Name = name;
  f.World = world;
  f.JoinWorld = join;
  f.Server = server;
  return f;
}

TEST_F(Presence, JoinAFriend) {
  auto starting = [&] { return hub->Snapshot().Starting; };
  auto reset = [&] {
    hub->CancelStart();
    std::lock_guard lock(hub->mu);
    hub->queued = nullptr;
  };

  // A host of a world not in the list: a row made from the friend's record.
  const worldsync::Friend bob = Pal("Bob", "Castle", "w-castle");
  side->JoinFriend(bob);
  EXPECT_EQ(starting(), "Castle");
  OwnWorlds own = side->loadOwnWorlds();
  ASSERT_EQ(own.Worlds.count("Castle"), 1u);
  EXPECT_EQ(own.Worlds.at("Castle"), (OwnWorld{.ID = "w-castle", .From = "Bob"}));
  reset();

  // A world of the list: its own row and folder.
  hub->update([](Snapshot& s) {
    World first, last;
    first.ID = last.ID = "w-castle";
    first.Folder = "Old";
    first.Name = "Old name";
    last.Folder = "Castle";
    last.Name = "Our Castle";
    s.Worlds = {first, last};
  });
  side->JoinFriend(bob);
  EXPECT_EQ(starting(), "Our Castle");
  EXPECT_EQ(side->loadOwnWorlds(), own);
  reset();

  // A world without a name of its own is named after its host.
  side->JoinFriend(Pal("Hu", "", "w-other"));
  EXPECT_EQ(starting(), "Hu's world");
  reset();

  // No world hosted: the friend's public server, under its name.
  side->JoinFriend(Pal("Cy", "Cool Server", "", "play.example.org"));
  EXPECT_EQ(starting(), "Cool Server");
  reset();

  // Nowhere to join: nothing.
  for (const worldsync::Friend& f : {Pal("Di", "", "", "192.168.1.5"), Pal("Ed"),
                                     Pal("Fi", "", "../../x"), Pal("Gu", "", "w/1")}) {
    side->JoinFriend(f);
    EXPECT_EQ(starting(), "") << f.Name;
  }
  own.Worlds["Hu's world"] = {.ID = "w-other", .From = "Hu"};
  EXPECT_EQ(side->loadOwnWorlds(), own);
  EXPECT_TRUE(Logged("join Fi: \"../../x\" is no world id"));
}

// --- A started hub -----------------------------------------------------------

class PresenceStarted : public StartedHubTest {
 protected:
  void SetUp() override {}  // each test starts the hub itself
};

TEST_F(PresenceStarted, ThePlayersNearGoUpWithWhereTheGameIs) {
  ASSERT_TRUE(hub->Start().ok());
  {
    std::lock_guard lock(hub->mu);
    hub->playingShared = "Castle";
  }
  side->onNear({{"Bo", 12}, {"Cy", 3}});
  ASSERT_TRUE(Eventually([&] { return !store.Near().empty(); }));
  Json got = store.Near().at(0);
  EXPECT_EQ(got["where"], "in Castle");
  EXPECT_EQ(got["secs"], (Json{{"Bo", 12}, {"Cy", 3}}));

  store.FailJson("POST", "/v1/near", 500, "oops");
  {
    std::lock_guard lock(hub->mu);
    hub->gameServerName = "Cool Server";
  }
  side->onNear({});
  ASSERT_TRUE(Eventually([&] { return Logged("near: "); }));
  EXPECT_EQ(store.Requests("POST", "/v1/near").back().Json()["where"], "on Cool Server");
}

TEST_F(PresenceStarted, CloseCutsAHeldPostShortAndClearsLast) {
  auto gate = store.Block("POST", "/v1/presence");
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(gate->WaitArrived(10s));  // the friends loop's first post
  const auto began = std::chrono::steady_clock::now();
  hub->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  gate->Let();
  auto posts = store.Requests("POST", "/v1/presence");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Json()["state"], "online");
  EXPECT_EQ(posts[1].Json(), (Json{{"state", ""}, {"world", ""}, {"server", ""}}));
}

TEST_F(PresenceStarted, AServerReportPostsAtOnce) {
  ASSERT_TRUE(hub->Start().ok());
  ASSERT_TRUE(Eventually([&] { return store.Requests("POST", "/v1/presence").size() == 1; }));
  {
    std::lock_guard lock(hub->mu);
    hub->gameWhat = "server";
  }
  side->onServer("play.example.org", "Cool Server");
  ASSERT_TRUE(Eventually([&] { return store.Requests("POST", "/v1/presence").size() == 2; }));
  EXPECT_EQ(store.Requests("POST", "/v1/presence").back().Json(),
            (Json{{"state", "playing"}, {"world", "Cool Server"}, {"server", "play.example.org"}}));
}

}  // namespace
}  // namespace app
