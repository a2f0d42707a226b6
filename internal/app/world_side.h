// What the hub asks of its world side: the worlds list, backups, sharing,
// presence and friends, which work on the same App. The hub calls every
// operation without holding its mutex. The default, NoWorldSide, does
// nothing and keeps the hub usable on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/records.h"
#include "base/context.h"
#include "base/error.h"
#include "worldstore/client.h"
#include "worldstore/hosting.h"

namespace app {

// The claim of a shared world this computer hosts, with its heartbeat.
struct HostingRun {
  std::string World;  // store id
  std::string Claim;  // empty: no claim (a join address was given)
  base::Time ClaimedAt{};
  // Guarded by App::mu: the heartbeat (none until started, or without a
  // claim or a client) and an address given before it started, handed to it
  // when it does.
  std::shared_ptr<worldsync::Keeper> Keeper;
  std::string Address;
  bool Ended = false;  // under App::mu: the game's end was seen; no heartbeat starts
};

// The plan for playing a shared world: join a host, host it here, or a
// problem for the player.
struct SharedPlan {
  std::string Host = {};                     // the host's person
  std::string Address = {};                  // where to join
  std::shared_ptr<HostingRun> Hosting = {};  // set when this computer hosts
  std::string Problem = {};
};

// The world side's waits and limits, kept in one place so tests can shorten
// them (App::Times).
struct WorldTimes {
  base::Duration Request = std::chrono::seconds(20);  // one plain store call or sign-in
  base::Duration List = std::chrono::seconds(20);     // the store world list
  // Shared play: the list refresh before a check, the claim attempts and
  // their pace, fetches and saves, the release, and the pace of a final save
  // waiting for another save of its world.
  base::Duration Check = std::chrono::seconds(8);
  base::Duration Claiming = std::chrono::seconds(120);
  base::Duration ClaimEvery = std::chrono::seconds(3);
  base::Duration Transfer = std::chrono::minutes(30);
  base::Duration Release = std::chrono::seconds(15);
  base::Duration SaveBusy = std::chrono::seconds(5);
  // How long a waiting game's "/go" question is held before it hears "wait".
  base::Duration Go = std::chrono::seconds(50);
  // Making a copy: the store's copy with its fetch, and throwing a half-made
  // copy away again.
  base::Duration Copy = std::chrono::hours(1);
  base::Duration Throw = std::chrono::seconds(30);
  // A thrown-away copy's folder here is deleted this long after the store
  // threw it away.
  base::Duration KeepThrown = std::chrono::days(30);
  // How long the per-person message after group moves shows, and the pace
  // of the wait for the change queue at close (50 checks).
  base::Duration Moved = std::chrono::seconds(12);
  base::Duration FinishStep = std::chrono::milliseconds(100);
  // The world store loop: its pace, how often it refreshes the store list
  // and retries pending saves with a backup pass, and the extra wait after
  // a failed sign-in. The friends loop: its pace and how often it posts
  // presence unasked.
  base::Duration Round = std::chrono::seconds(10);
  base::Duration ListEvery = std::chrono::seconds(30);
  base::Duration BackUpEvery = std::chrono::seconds(180);
  base::Duration SignInBack = std::chrono::seconds(60);
  base::Duration FriendsRound = std::chrono::seconds(20);
  base::Duration PresenceEvery = std::chrono::seconds(120);
};

// One of my store worlds as the worlds list shows it: its row name and the
// member ids of who may play it.
struct playable {
  std::string name;
  std::set<int64_t> people;

  bool operator==(const playable&) const = default;
};

// A store key and the account name it belongs to.
struct StoreKey {
  std::string Key;
  std::string Name;
};

// The shared-play plan's answer to the companion mod's "/go" question:
// given once by the plan, read by the listener's "/go" handler.
class GoAnswer {
 public:
  explicit GoAnswer(base::Duration wait = std::chrono::seconds(50)) : wait_(wait) {}
  // The first answer counts; later ones are dropped.
  void give(std::string answer);
  // Waits up to the wait (50 s unless given; or until the context ends) for
  // the answer; "wait" when none came, so the mod asks again.
  std::string get(const base::Context& ctx);

 private:
  const base::Duration wait_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> answer_;
};

class WorldSide {
 public:
  virtual ~WorldSide() = default;

  // Waits (about 5 s at most) until the change queue is idle.
  virtual void finishChanges() = 0;
  // Clears the player's presence, when a store connection can be made.
  virtual void sayOff() = 0;
  // Posts the player's presence.
  virtual void sayOn() = 0;
  // Gives worlds borrowed from other launchers back, when nothing plays.
  virtual void giveBackAll() = 0;
  // Rebuilds the worlds list and publishes it.
  virtual void refreshBackups() = 0;
  // Long tasks: each ends with the context.
  virtual void watchBackups(const base::Context& ctx) = 0;
  virtual void watchHosting(const base::Context& ctx) = 0;
  virtual void watchFriends(const base::Context& ctx) = 0;
  // One pass over the thrown-away copies.
  virtual void dropThrown(const base::Context& ctx) = 0;
  // The local rows with the store's fields filled in.
  virtual std::vector<World> decorate(std::vector<World> rows) = 0;
  // The listener's handlers.
  virtual void onHosting(const std::string& address) = 0;
  virtual void onServer(const std::string& address, const std::string& name) = 0;
  virtual void onNear(const std::map<std::string, int64_t>& near) = 0;
  // A world store connection for the current account; none without a token.
  virtual std::shared_ptr<worldsync::Client> worldClient() = 0;
  virtual base::Error worldSignIn(const base::Context& ctx) = 0;
  virtual base::Result<StoreKey> storeSignIn(const base::Context& ctx,
                                             const std::string& token) = 0;
  virtual void tieToAccount(const std::string& key, const std::string& name) = 0;
  virtual void checkHosting(const base::Context& ctx) = 0;
  virtual void refreshWorldList(const base::Context& ctx) = 0;
  virtual SharedPlan sharedPlan(const base::Context& ctx, const What& what) = 0;
  virtual void startHosting(std::shared_ptr<HostingRun> run, const std::string& label) = 0;
  virtual void hostStopped(std::shared_ptr<HostingRun> run, base::Duration played,
                           const What& what) = 0;
  virtual void release(std::shared_ptr<worldsync::Client> client,
                       std::shared_ptr<HostingRun> run) = 0;
  virtual void backUpWorlds(const base::Context& ctx) = 0;
  // The cleaned name and a problem text (empty when the name will do).
  virtual std::pair<std::string, std::string> worldName(const std::string& name,
                                                        const std::string& skip) = 0;
};

// The text rules of a world name: white space runs become one blank, the
// ends are trimmed, and it must be 1 to 40 characters.
std::pair<std::string, std::string> NameRules(const std::string& name);

// Does nothing: rows pass through, there is never a store connection.
class NoWorldSide : public WorldSide {
 public:
  void finishChanges() override {}
  void sayOff() override {}
  void sayOn() override {}
  void giveBackAll() override {}
  void refreshBackups() override {}
  void watchBackups(const base::Context&) override {}
  void watchHosting(const base::Context&) override {}
  void watchFriends(const base::Context&) override {}
  void dropThrown(const base::Context&) override {}
  std::vector<World> decorate(std::vector<World> rows) override { return rows; }
  void onHosting(const std::string&) override {}
  void onServer(const std::string&, const std::string&) override {}
  void onNear(const std::map<std::string, int64_t>&) override {}
  std::shared_ptr<worldsync::Client> worldClient() override { return nullptr; }
  base::Error worldSignIn(const base::Context&) override;
  base::Result<StoreKey> storeSignIn(const base::Context&, const std::string&) override;
  void tieToAccount(const std::string&, const std::string&) override {}
  void checkHosting(const base::Context&) override {}
  void refreshWorldList(const base::Context&) override {}
  SharedPlan sharedPlan(const base::Context&, const What&) override;
  void startHosting(std::shared_ptr<HostingRun>, const std::string&) override {}
  void hostStopped(std::shared_ptr<HostingRun>, base::Duration, const What&) override {}
  void release(std::shared_ptr<worldsync::Client>, std::shared_ptr<HostingRun>) override {}
  void backUpWorlds(const base::Context&) override {}
  std::pair<std::string, std::string> worldName(const std::string& name,
                                                const std::string&) override {
    return NameRules(name);
  }
};

}  // namespace app
