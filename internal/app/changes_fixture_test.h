// A started hub with the real world side over a fake world store that
// knows Alex (10, this hub's account), Bob (11) and Cleo (12), with short
// waits; helpers for groups, friends and the store's requests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/backup_fixture_test.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/fake_home.h"

namespace app {

class ChangesTest : public BackupFixture {
 protected:
  static constexpr int64_t kAlex = 10, kBob = 11, kCleo = 12;

  ChangesTest() {
    store.AddAccount("k-alex", "Alex", kAlex);
    store.AddAccount("k-bob", "Bob", kBob);
    store.AddAccount("k-cleo", "Cleo", kCleo);
    store.AddAccount("seed", "Seeder", 99);  // saves the worlds set up
    hub->Times.Moved = 400ms;
    hub->Times.FinishStep = 10ms;
    hub->Times.Round = 50ms;
    // Set before the start: the hub's tasks call it too.
    hub->Changed = [app = hub.get(), drawn = drawn_, self = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == self && drawn->on) drawn->snap = app->Snapshot();
    };
  }
  ~ChangesTest() override { drawn_->on = false; }  // the hub closes after this

  // Starts the hub signed in as Alex (the start reads the settings afresh)
  // and waits for the store loop's first round: it restores the store's
  // worlds into an empty "saves" and backs up what is there, so the worlds
  // a test makes afterwards stay where the test puts them.
  void Start() {
    dir.Put("data/portablemc_msa.json", R"({"accounts": [{"username": "Alex"}]})");
    ASSERT_TRUE(hub->Start().ok());
    SignIn("Alex", "k-alex");
    // The start's account check shows the worlds once; tests set screens after it.
    ASSERT_TRUE(Eventually([&] { return hub->Snapshot().Screen == ScreenWorlds; }));
    // Each round asks for the hosts first: a second ask ends the first round.
    ASSERT_TRUE(Eventually([&] { return store.Requests("GET", "/v1/hosts").size() >= 2; }));
  }

  // A group of Alex's on the store with these people and inner groups.
  int64_t Group(int64_t id, const std::string& name, std::vector<int64_t> people = {},
                std::vector<int64_t> groups = {}) {
    store.With([&](testkit::FakeStore::State& s) {
      s.groups[id] = {.id = id,
                      .owner = kAlex,
                      .name = name,
                      .people = std::move(people),
                      .groups = std::move(groups)};
      return 0;
    });
    return id;
  }
  void Friends(int64_t a, int64_t b) {
    store.With([&](testkit::FakeStore::State& s) {
      s.friendships.insert({std::min(a, b), std::max(a, b)});
      return 0;
    });
  }
  // The store's groups as a person sees them: name -> direct people.
  std::map<std::string, std::vector<int64_t>> StoreGroups() {
    return store.With([](testkit::FakeStore::State& s) {
      std::map<std::string, std::vector<int64_t>> out;
      for (const auto& [id, g] : s.groups) out[g.name] = g.people;
      return out;
    });
  }
  // The shown groups: name -> direct people.
  std::map<std::string, std::vector<int64_t>> ShownGroups() {
    std::map<std::string, std::vector<int64_t>> out;
    for (const worldsync::Group& g : hub->Snapshot().Groups) {
      auto& people = out[g.Name];
      for (const worldsync::Member& m : g.People) people.push_back(m.ID);
    }
    return out;
  }
  // The bodies of the group moves the store got, as "person group to".
  std::vector<std::string> Moves() {
    std::vector<std::string> out;
    for (const auto& r : store.Requests("POST", "/v1/groups/move")) {
      base::Json j = r.Json();
      out.push_back(std::to_string(base::GetInt(j, "person")) + " " +
                    std::to_string(base::GetInt(j, "group")) + " " +
                    std::to_string(base::GetInt(j, "to")));
    }
    return out;
  }
  // "METHOD path" of every request from the n-th on.
  std::vector<std::string> Calls(size_t from = 0) {
    std::vector<std::string> out;
    auto all = store.Requests();
    for (size_t i = from; i < all.size(); i++) out.push_back(all[i].method + " " + all[i].path);
    return out;
  }
  bool Idle() {
    std::lock_guard lock(hub->mu);
    return !hub->changing && !hub->snap.Sending;
  }
  bool Settle() {
    return Eventually([&] { return Idle(); });
  }
  // Sending clears before a request's after-steps run: tests wait for what
  // those steps show.
  bool Shows(const std::function<bool(const Snapshot&)>& pred) {
    return Eventually([&] { return pred(hub->Snapshot()); });
  }
  int Count(const std::string& line) {
    std::lock_guard lock(log_mu);
    int n = 0;
    for (const std::string& l : log) n += l.find(line) != std::string::npos;
    return n;
  }
  // The snapshot as the test's own thread last redrew it: what a change
  // shows at once, before its task starts (which may fail and reload the
  // stored state before the test could look).
  const Snapshot& Drawn() const { return drawn_->snap; }
  // A store world of Alex's with one version.
  void Castle(const std::string& id = "own-castle", const std::string& name = "Castle") {
    Seed(store, id, base::Json{{"name", name}}, false, kAlex);
    store.With([&](testkit::FakeStore::State& s) {
      s.folders[id].invites["people"] = base::Json::array();
      return 0;
    });
  }

 private:
  // Touched on the test's thread only.
  struct Drawing {
    bool on = true;
    Snapshot snap;
  };
  std::shared_ptr<Drawing> drawn_ = std::make_shared<Drawing>();
};

}  // namespace app
