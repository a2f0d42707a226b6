// A world side for tests of the hub: every call is recorded as a line
// ("decorate 3", "onServer a.example:25565 Name", "watchHosting"), answers
// are scripted, and a delay makes a call wait, ending early with its
// context where it has one.
//
//   auto side = std::make_shared<testkit::FakeWorldSide>();
//   side->Delay("sharedPlan", 2s);
//   side->plan = {.Problem = "no"};
//   hub.World = side;
//   EXPECT_TRUE(side->WaitFor("watchFriends"));
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/world_side.h"

namespace testkit {

class FakeWorldSide : public app::WorldSide {
 public:
  // Scripted answers; set them before the hub runs.
  std::function<std::vector<app::World>(std::vector<app::World>)> decorateRows;  // none: as given
  std::shared_ptr<worldsync::Client> client;
  base::Error signInError;
  base::Result<app::StoreKey> storeKey = app::StoreKey{};
  app::SharedPlan plan;
  std::pair<std::string, std::string> name;  // worldName's answer; empty: the name as given

  // Calls of that operation wait d first.
  void Delay(const std::string& op, base::Duration d);

  std::vector<std::string> Calls();
  // How many calls start with `prefix`.
  int Count(const std::string& prefix);
  // Waits up to `within` (stretched by SlowFactor) for a call that starts
  // with `prefix`.
  bool WaitFor(const std::string& prefix, base::Duration within = std::chrono::seconds(10));

  void finishChanges() override;
  void sayOff() override;
  void sayOn() override;
  void giveBackAll() override;
  void refreshBackups() override;
  void watchBackups(const base::Context& ctx) override;
  void watchHosting(const base::Context& ctx) override;
  void watchFriends(const base::Context& ctx) override;
  void dropThrown(const base::Context& ctx) override;
  std::vector<app::World> decorate(std::vector<app::World> rows) override;
  void onHosting(const std::string& address) override;
  void onServer(const std::string& address, const std::string& name) override;
  void onNear(const std::map<std::string, int64_t>& near) override;
  std::shared_ptr<worldsync::Client> worldClient() override;
  base::Error worldSignIn(const base::Context& ctx) override;
  base::Result<app::StoreKey> storeSignIn(const base::Context& ctx,
                                          const std::string& token) override;
  void tieToAccount(const std::string& key, const std::string& name) override;
  void checkHosting(const base::Context& ctx) override;
  void refreshWorldList(const base::Context& ctx) override;
  app::SharedPlan sharedPlan(const base::Context& ctx, const app::What& what) override;
  void startHosting(std::shared_ptr<app::HostingRun> run, const std::string& label) override;
  void hostStopped(std::shared_ptr<app::HostingRun> run, base::Duration played,
                   const app::What& what) override;
  void release(std::shared_ptr<worldsync::Client> client,
               std::shared_ptr<app::HostingRun> run) override;
  void backUpWorlds(const base::Context& ctx) override;
  std::pair<std::string, std::string> worldName(const std::string& name,
                                                const std::string& skip) override;

 private:
  // Records the call and waits its delay: on the context when given, else
  // on the clock.
  void call(const std::string& op, const std::string& args = "",
            const base::Context* ctx = nullptr);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::map<std::string, base::Duration> delays_;
};

}  // namespace testkit
