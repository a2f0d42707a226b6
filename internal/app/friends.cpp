// Friends and groups: the reload of friends, requests, suggestions and
// groups, and what the window asks of them. Group moves go through the
// change queue and show at once; every other request goes through `send`.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/app.h"
#include "app/store_side.h"
#include "base/strings.h"
#include "worldstore/client.h"

namespace app {
namespace {

constexpr size_t kGroupLetters = 40;
constexpr size_t kFriendLetters = 30;
// A Minecraft name is far shorter; this only keeps a pasted page from
// going out as a request.
constexpr size_t kAskLetters = 40;

bool SameText(std::string_view a, std::string_view b) {
  return base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

std::string Why(const std::string& sentence) {
  return sentence + " Check the internet, then try again.";
}

}  // namespace

// --- The reload ----------------------------------------------------------------------------

void StoreSide::refreshFriends(const base::Context& ctx) {
  auto client = worldClient();
  if (!client) return;
  std::string account;
  int64_t no, asked;
  {
    std::lock_guard lock(app_.mu);
    account = app_.set.Account;
    no = app_.changeNo;
    asked = ++app_.friendsAsked;
  }
  base::Context call = ctx.WithTimeout(app_.Times.Request);
  auto friends = client->Friends(call);
  call.Cancel();
  if (!friends) {
    app_.logf("friends: %s", friends.error().text().c_str());
    return;
  }
  // The friends answer carries no groups: the store lists them apart.
  call = ctx.WithTimeout(app_.Times.Request);
  auto groups = client->Groups(call);
  call.Cancel();
  if (!groups) app_.logf("groups: %s", groups.error().text().c_str());
  app_.update([&](Snapshot& s) {
    if (app_.set.Account != account) return;  // an answer for the account before a switch
    // The queue's reload and a loop's can overlap: the later-begun one wins.
    if (asked < app_.friendsShown) return;
    app_.friendsShown = asked;
    s.Friends = std::move(friends->Friends);
    s.Asks = std::move(friends->Asks);
    s.Suggested = std::move(friends->Suggested);
    // A move shown but not yet confirmed is not overwritten by an older answer.
    if (groups && !app_.changing && app_.changeNo == no) s.Groups = std::move(*groups);
  });
}

// --- Groups ----------------------------------------------------------------------------------

std::pair<std::string, std::string> StoreSide::groupName(const std::string& name, int64_t self) {
  std::string clean = base::SingleSpaced(name);
  if (clean.empty()) return {clean, "Type a name for the group."};
  if (base::CodePoints(clean) > kGroupLetters) return {clean, "Names can be 40 letters at most."};
  std::lock_guard lock(app_.mu);
  for (const worldsync::Group& g : app_.snap.Groups) {
    if (g.ID != self && SameText(g.Name, clean))
      return {clean, "You already have a group called " + g.Name + "."};
  }
  return {clean, ""};
}

std::vector<worldsync::Group> moved(const std::vector<worldsync::Group>& groups,
                                    const std::vector<worldsync::Friend>& friends, int64_t person,
                                    int64_t group, int64_t to) {
  std::vector<worldsync::Group> out = groups;
  for (worldsync::Group& g : out) {
    if (group == 0) std::erase_if(g.People, [&](const auto& m) { return m.ID == person; });
    if (group != 0) std::erase(g.Groups, group);
  }
  if (to != 0) {
    for (worldsync::Group& g : out) {
      if (g.ID != to) continue;
      if (group != 0) {
        g.Groups.push_back(group);
        continue;
      }
      for (const worldsync::Friend& f : friends)
        if (f.ID == person) {
          worldsync::Member m;
          m.ID = f.ID;
          m.Name = f.Name;
          m.UUID = f.UUID;
          g.People.push_back(std::move(m));
        }
    }
  }
  // Everybody in each group, through inner groups: each visited once, so
  // repeated ids and cycles end; ids of unknown groups are passed over.
  std::unordered_map<int64_t, const worldsync::Group*> byID;
  for (const worldsync::Group& g : out) byID.emplace(g.ID, &g);
  std::vector<std::vector<int64_t>> all(out.size());
  for (size_t i = 0; i < out.size(); i++) {
    std::set<int64_t> people, seen;
    std::vector<const worldsync::Group*> todo = {&out[i]};
    seen.insert(out[i].ID);
    while (!todo.empty()) {
      const worldsync::Group* g = todo.back();
      todo.pop_back();
      for (const worldsync::Member& m : g->People) people.insert(m.ID);
      for (int64_t inner : g->Groups) {
        auto it = byID.find(inner);
        if (it != byID.end() && seen.insert(inner).second) todo.push_back(it->second);
      }
    }
    all[i].assign(people.begin(), people.end());
  }
  for (size_t i = 0; i < out.size(); i++) out[i].All = std::move(all[i]);
  return out;
}

void StoreSide::MakeGroup(const std::string& name) {
  auto [clean, problem] = groupName(name, 0);
  if (!problem.empty()) {
    app_.update([&](Snapshot& s) { s.FormProblem = problem; });
    return;
  }
  auto made = std::make_shared<int64_t>(0);
  send(
      "new group", "Couldn't make the group. Check the internet, then try again.",
      [clean, made](const base::Context& ctx, const worldsync::Client& client) {
        auto id = client.MakeGroup(ctx, clean);
        if (!id) return id.error();
        *made = *id;
        return base::Error();
      },
      [this, made] {
        refreshFriends(app_.ctx);
        app_.update([&](Snapshot& s) {
          s.Screen = ScreenWorlds;
          s.NewGroup = *made;
        });
      });
}

void StoreSide::Move(int64_t person, int64_t group, int64_t to) {
  if (person == 0 && group == 0) return;  // nothing to move
  const Snapshot snap = app_.Snapshot();
  {
    std::map<std::string, playable> picture = whoPlays(snap);
    std::lock_guard lock(app_.mu);
    // A run of moves is compared with the picture from before its first.
    if (app_.before.empty()) app_.before = std::move(picture);
  }
  std::string name = "them";
  if (person != 0)
    for (const worldsync::Friend& f : snap.Friends)
      if (f.ID == person) name = f.Name;
  if (group != 0)
    for (const worldsync::Group& g : snap.Groups)
      if (g.ID == group) name = g.Name;
  later(
      "move", Why("Couldn't move " + name + "."),
      [person, group, to](Snapshot& s) {
        s.Groups = moved(s.Groups, s.Friends, person, group, to);
        s.Changed = {};
      },
      [this, person, group, to](const base::Context& ctx, const worldsync::Client& client) {
        base::Context call = ctx.WithTimeout(app_.Times.Request);
        base::Error err = client.Move(call, person, group, to);
        call.Cancel();
        return err;
      });
}

void StoreSide::DropGroup(int64_t id) {
  send(
      "delete group", "Couldn't change the group. Check the internet, then try again.",
      [id](const base::Context& ctx, const worldsync::Client& client) {
        return client.DropGroup(ctx, id);
      },
      [this] {
        refreshFriends(app_.ctx);
        refreshWorldList(app_.ctx);
        refreshBackups();
        app_.update([](Snapshot& s) {
          s.Screen = ScreenWorlds;
          s.NewGroup = 0;
        });
      });
}

// --- Friends ---------------------------------------------------------------------------------

void StoreSide::AddFriend(const std::string& typedName) {
  const std::string name(base::TrimSpace(typedName));
  bool typed;
  {
    std::lock_guard lock(app_.mu);
    typed = app_.snap.Screen == ScreenAddFriend;
  }
  auto problemIs = [this, typed](const std::string& problem) {
    if (typed) {
      app_.update([&](Snapshot& s) { s.FormProblem = problem; });
    } else {
      app_.Notify(problem);
    }
  };
  if (name.empty()) {
    app_.update([](Snapshot& s) { s.FormProblem = "Type their Minecraft name."; });
    return;
  }
  if (base::CodePoints(name) > kAskLetters) return problemIs("Names can be 40 letters at most.");

  struct Asked {
    bool done = false;  // the request counts as done
    bool now = false;   // friends now
    int64_t id = 0;
    std::string name, problem;
  };
  auto asked = std::make_shared<Asked>();
  asked->name = name;
  send(
      "add friend", Why("Couldn't ask " + name + "."),
      [this, asked](const base::Context& ctx, const worldsync::Client& client) {
        auto got = client.AskFriend(ctx, asked->name);
        if (got) {
          asked->done = true;
          asked->now = got->Friends;
          asked->id = got->Friend.ID;
          if (!got->Friend.Name.empty()) asked->name = got->Friend.Name;
          return base::Error();
        }
        const auto* answer = got.error().As<worldsync::HTTPError>();
        if (!answer || answer->Message.empty() || answer->Status >= 500 || answer->Status == 401)
          return got.error();
        // The store's own sentence for the person.
        asked->done = true;
        asked->problem = answer->Message;
        if (answer->Code == "no_such_player") {
          // A friend's own name for someone need not be a Minecraft name.
          std::lock_guard lock(app_.mu);
          for (const worldsync::Friend& f : app_.snap.Friends) {
            if (!SameText(f.Name, asked->name)) continue;
            asked->problem.clear();
            asked->id = f.ID;
            asked->name = f.Name;
            asked->now = true;
            break;
          }
        }
        return base::Error();
      },
      [this, asked, typed, problemIs] {
        if (!asked->problem.empty()) return problemIs(asked->problem);
        app_.event("friend_asked", {{"now", asked->now}, {"typed", typed}});
        bool already = false;
        {
          std::lock_guard lock(app_.mu);
          for (const worldsync::Friend& f : app_.snap.Friends) already |= f.ID == asked->id;
        }
        refreshFriends(app_.ctx);
        if (typed) app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
        const std::string& who = asked->name;
        app_.Notify(already      ? "You and " + who + " are already friends."
                    : asked->now ? "You and " + who + " are friends now."
                                 : "Asked " + who + ". You're friends once they say yes.");
      });
}

void StoreSide::OpenFriend(const worldsync::Friend& f) {
  app_.update([&](Snapshot& s) {
    s.Screen = ScreenFriendPage;
    s.Friend = f;
    s.FormProblem.clear();
  });
}

void StoreSide::NameFriend(const std::string& name) {
  worldsync::Friend f;
  {
    std::lock_guard lock(app_.mu);
    f = app_.snap.Friend;
  }
  const std::string clean = base::SingleSpaced(name);
  if (base::CodePoints(clean) > kFriendLetters) {
    app_.update([](Snapshot& s) { s.FormProblem = "Names can be 30 letters at most."; });
    return;
  }
  // An empty name goes as it is: the store shows the friend's own again.
  send(
      "name friend", "Couldn't save the name. Check the internet, then try again.",
      [id = f.ID, clean](const base::Context& ctx, const worldsync::Client& client) {
        return client.NameFriend(ctx, id, clean);
      },
      [this] {
        refreshFriends(app_.ctx);
        refreshWorldList(app_.ctx);
        checkHosting(app_.ctx);
        refreshBackups();
        app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
      });
}

void StoreSide::RemoveFriend() {
  worldsync::Friend f;
  {
    std::lock_guard lock(app_.mu);
    f = app_.snap.Friend;
  }
  send(
      "remove friend", Why("Couldn't remove " + f.Name + "."),
      [id = f.ID](const base::Context& ctx, const worldsync::Client& client) {
        return client.Unfriend(ctx, id);
      },
      [this] {
        refreshFriends(app_.ctx);
        refreshWorldList(app_.ctx);
        refreshBackups();
        app_.update([](Snapshot& s) { s.Screen = ScreenWorlds; });
      });
}

void StoreSide::AnswerAsk(const worldsync::Friend& f, bool yes) {
  send(
      "answer", Why("Couldn't answer " + f.Name + "."),
      [id = f.ID, yes](const base::Context& ctx, const worldsync::Client& client) {
        return client.AnswerAsk(ctx, id, yes);
      },
      [this] { refreshFriends(app_.ctx); });
}

}  // namespace app
