// A household of three computers on one fake world store: the fakestore
// program and three hubs, each a hubwatch process with its own home, data
// and game folder, the fake driver signed in with a game token the store
// knows, and the fake game. The steps follow one family's day: backups,
// friends, sharing, a shared game hosted and joined, saves that lose a race
// or wait for the store, a new computer getting its worlds back, copies
// thrown away and brought back, and a backup server joined by its link.
//
// Deadlines stretch by VELTRIN_TEST_SLOW (sanitizer runs); the hubs' paces
// (--timing fast) never do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "finder/finder.h"
#include "nbt/nbt.h"
#include "proc/proc.h"
#include "testing/fake_java.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "testing/world_tree.h"

namespace hubwatch {
namespace {

using base::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testkit::Slow;  // deadlines, stretched for slow (sanitizer) builds

// Standard error as it comes.
class Collected : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string str() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::string tail(size_t lines) {
    const std::string all = str();
    size_t at = all.size();
    for (size_t n = 0; at > 0 && n <= lines; n++) {
      at = all.rfind('\n', at - 1);
      if (at == std::string::npos) return all;
    }
    return all.substr(at + 1);
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// The sanitizers' options the children run with: the environment's, with a
// report ending the process (so it fails the test by its exit).
std::vector<std::string> SanitizerEnv() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* v = std::getenv(name);
    std::string value = v ? v : "";
    out.push_back(std::string(name) + "=" + value + (value.empty() ? "" : ":") + "halt_on_error=1");
  }
  return out;
}

// What a sanitizer or a failed check writes.
bool Reported(const std::string& err) {
  for (const char* mark :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
        "runtime error:", "Check failed", "lock order", "blocking call"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// One program the test started, in a process group of its own, its output
// read a line at a time.
class Child {
 public:
  virtual ~Child() { Stop(); }

  void Start(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env) {
    name_ = name;
    proc::Options opts;
    opts.env = std::move(env);
    for (std::string& e : SanitizerEnv()) opts.env.push_back(std::move(e));
    proc::Streams streams;
    streams.on_line = [this](std::string_view line) { OnLine(std::string(line)); };
    streams.err = &err_;
    streams.write_input = true;
    auto run = proc::Process::Start(base::Context::Background(), argv, opts, std::move(streams));
    ASSERT_TRUE(run) << name << ": " << run.error().text();
    run_ = std::move(*run);
    ended_ = false;
    waiter_ = std::thread([this] {
      base::Error exit = run_->Wait();
      std::lock_guard lock(mu_);
      exit_ = exit;
      ended_ = true;
      cv_.notify_all();
    });
  }

  void Write(const std::string& line) {
    ASSERT_TRUE(run_) << name_;
    base::Error err = run_->Write(line + "\n");
    ASSERT_TRUE(err.ok()) << name_ << ": " << line << ": " << err.text() << "\n" << err_.tail(30);
  }

  // Ends the input and waits for a clean exit; then nothing of its group may
  // be left.
  void Quit(const std::string& line, std::chrono::milliseconds within) {
    if (!line.empty()) Write(line);
    run_->CloseInput();
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, within, [this] { return ended_; })) {
        lock.unlock();
        ADD_FAILURE() << name_ << " did not end within " << within.count() << " ms\n"
                      << err_.tail(40);
        Stop();
        return;
      }
      EXPECT_TRUE(exit_.ok()) << name_ << ": " << exit_.text() << "\n" << err_.tail(40);
    }
    waiter_.join();
    EXPECT_FALSE(Reported(err_.str())) << name_ << "\n" << err_.str();
    if (::kill(-run_->pid(), 0) == 0) {
      ADD_FAILURE() << name_ << " left a process of its group behind";
      ::kill(-run_->pid(), SIGKILL);
    }
    run_.reset();
  }

  // Kills what is left of the group.
  void Stop() {
    if (run_) {
      ::kill(-run_->pid(), SIGKILL);
      run_->Kill();
    }
    if (waiter_.joinable()) waiter_.join();
    run_.reset();
  }

  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::string Tail(size_t lines = 40) { return err_.tail(lines); }
  std::string Err() { return err_.str(); }
  const std::string& name() const { return name_; }
  std::mutex& mu() { return mu_; }
  // SIGTERM, then a clean exit within the limit.
  void Terminate(std::chrono::milliseconds within) {
    if (!run_) return;
    ASSERT_TRUE(proc::Kill(run_->pid(), SIGTERM).ok());
    Quit("", within);
  }

 protected:
  virtual void OnLine(std::string line) = 0;

  std::string name_;
  Collected err_;
  std::unique_ptr<proc::Process> run_;
  std::thread waiter_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = true;
  base::Error exit_;
};

// The fakestore program: control lines asked one at a time.
class Store : public Child {
 public:
  std::string Url() {
    std::lock_guard lock(mu_);
    return url_;
  }

  Json Ask(const std::string& line) {
    std::lock_guard ask(ask_mu_);
    Write(line);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, Slow(10s), [this] { return !answers_.empty() || ended_; });
    if (answers_.empty()) {
      ADD_FAILURE() << "fakestore did not answer " << line << "\n" << err_.tail(20);
      return Json::object();
    }
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    auto j = base::ParseJson(answer);
    EXPECT_TRUE(j && j->is_object()) << line << " -> " << answer;
    return j ? *j : Json::object();
  }
  // The requests of that method whose path matches.
  Json Requests(const std::string& method, const std::string& regex, const std::string& token = "-",
                const std::string& pc = "-") {
    Json r = Ask("requests " + method + " " + regex + " " + token + " " + pc)["requests"];
    return r.is_array() ? r : Json::array();
  }
  Json World(const std::string& id) { return Ask("world " + id); }

 protected:
  void OnLine(std::string line) override {
    std::lock_guard lock(mu_);
    if (url_.empty() && line.starts_with("http://")) {
      url_ = line;
    } else {
      answers_.push_back(std::move(line));
    }
    cv_.notify_all();
  }

 private:
  std::mutex ask_mu_;
  std::string url_;  // the first line
  std::deque<std::string> answers_;
};

// One computer: a hubwatch process whose lines are merged into the last
// snapshot; usage events, early uploads and refused actions kept apart.
class Hub : public Child {
 public:
  std::string root, data, game, home;

  std::string Saves(const std::string& rel = "") const {
    return game + "/saves" + (rel.empty() ? "" : "/" + rel);
  }

  // Waits until pred holds for the snapshot (under the lock); on a miss
  // says what the step waited for, the last snapshot and the log's tail.
  bool Until(const std::string& what, std::chrono::milliseconds limit,
             const std::function<bool(Hub&)>& pred) {
    std::unique_lock lock(mu_);
    const bool ok =
        cv_.wait_for(lock, Slow(limit), [&] { return pred(*this) || ended_; }) && pred(*this);
    if (!ok) {
      ADD_FAILURE() << name_ << ": waited " << Slow(limit).count() << " ms for " << what
                    << (ended_ ? " (it ended)" : "") << "\nlast snapshot: " << base::DumpJson(snap)
                    << "\nrefused: " << refused << "\nlog:\n"
                    << err_.tail(60);
    }
    return ok;
  }

  // Reading under the lock.
  template <class F>
  auto Read(F f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }
  Json Snap() {
    return Read([](Hub& h) { return h.snap; });
  }
  std::string Refused() {
    return Read([](const Hub& h) { return base::DumpJson(h.refused); });
  }
  size_t Soons() {
    return Read([](Hub& h) { return h.soons; });
  }

  // Whether a usage event of that name (with those fields) came.
  bool HadEvent(const std::string& name, const Json& fields = Json::object()) const {
    for (const Json& e : events) {
      if (base::GetString(e, "event") != name) continue;
      bool all = true;
      for (const auto& [k, v] : fields.items()) all = all && e["fields"].value(k, Json()) == v;
      if (all) return true;
    }
    return false;
  }
  bool Noticed(const std::string& text) const { return notices.contains(text); }
  bool Said(const std::string& key, const Json& value) const {
    for (const Json& l : history)
      if (l.contains(key) && l[key] == value) return true;
    return false;
  }

  // Under mu_.
  Json snap = Json::object();
  std::vector<Json> history;  // every snapshot line since the start
  std::vector<Json> events;
  std::set<std::string> notices;
  size_t soons = 0;
  Json refused = Json::array();
  std::vector<std::string> bad;  // lines that are no JSON object

 protected:
  void OnLine(std::string line) override {
    auto j = base::ParseJson(line);
    std::lock_guard lock(mu_);
    if (!j || !j->is_object()) {
      bad.push_back(line);
    } else if (j->contains("event")) {
      events.push_back(*j);
    } else if (j->contains("soon")) {
      soons++;
    } else if (j->contains("error")) {
      refused.push_back((*j)["error"]);
    } else {
      for (const auto& [k, v] : j->items()) snap[k] = v;
      if (j->contains("Notice") && (*j)["Notice"].is_string())
        notices.insert((*j)["Notice"].get<std::string>());
      history.push_back(std::move(*j));
    }
    cv_.notify_all();
  }
};

// The files of a world folder by path and hash, without the game's lock and
// level.dat (which the hub renames in).
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> out;
  IGNORE_ERROR(base::Walk(root, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_regular() && rel != "session.lock" && !rel.starts_with("level.dat"))
      out[rel] = codec::Sha256Hex(base::ReadFile(root + "/" + rel).value_or("?"));
    return base::WalkStep::kContinue;
  }));
  return out;
}

Json ReadJsonFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return Json();
  auto j = base::ParseJson(*text);
  return j ? *j : Json();
}

class Household : public ::testing::Test {
 protected:
  static constexpr int64_t kAlice = 10, kBob = 11;

  void SetUp() override {
    started_ = Clock::now();
    ASSERT_TRUE(testkit::FakeJavaHome(dir.Join("jdk")).ok());
    dir.Put(
        "store/accounts.json",
        Json::array(
            {{{"token", "k-alice"}, {"name", "alice"}, {"id", kAlice}, {"gameToken", "g-alice"}},
             {{"token", "k-bob"}, {"name", "bob"}, {"id", kBob}, {"gameToken", "g-bob"}}})
            .dump());
    // The backup server's world: a copy from a computer gone, under a join
    // code's key.
    auto island =
        testkit::WorldTree::Make(dir.Join("store/island"), {.oddities = false, .name = "Island"});
    ASSERT_TRUE(island) << island.error().text();
    dir.Put("store/seed.json",
            Json{{"joins", Json::array({{{"code", "home7"},
                                         {"key", "k-home"},
                                         {"name", "Home"},
                                         {"worlds", Json::array({{{"id", kIsland},
                                                                  {"name", "Island"},
                                                                  {"versions", {"island"}}}})}}})}}
                .dump());
    store.Start("fakestore",
                {FAKESTORE_PROGRAM, "--accounts", dir.Join("store/accounts.json"), "--seed",
                 dir.Join("store/seed.json"), "--port-file", dir.Join("store/port")},
                {});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(testkit::Within(Slow(5000ms), [&] { return base::Exists(dir.Join("store/port")); }))
        << "no port file after 5 s\n"
        << store.Tail();
    ASSERT_TRUE(testkit::Within(Slow(5000ms), [&] { return !store.Url().empty(); }));
  }

  void TearDown() override {
    for (Hub* h : {&a, &b, &c}) h->Stop();
    store.Stop();
    // Nothing the run started may live on.
    auto list = proc::ListProcesses();
    if (list) {
      for (const proc::ProcessEntry& p : *list) {
        if (p.pid == getpid()) continue;
        for (const std::string& arg : p.argv) {
          if (arg.find(dir.path()) == std::string::npos) continue;
          ADD_FAILURE() << "left behind: " << p.pid << " " << p.name << " " << arg;
          ::kill(p.pid, SIGKILL);
          break;
        }
      }
    }
  }

  // Prepares a computer's folders: the player signed in with the driver,
  // the fake game as its Java.
  void Make(Hub& h, const std::string& name, const std::string& player) {
    h.root = dir.Join(name);
    h.data = h.root + "/data";
    h.game = h.root + "/game";
    h.home = h.root + "/home";
    ASSERT_TRUE(base::MakeDirs(h.home).ok());
    ASSERT_TRUE(base::MakeDirs(h.Saves()).ok());
    dir.Put(name + "/data/portablemc_msa.json",
            Json{{"accounts", Json::array({{{"username", player},
                                            {"uuid", "00000001-0000-0002-0000-0003000000" +
                                                         std::to_string(player.size() + 10)},
                                            {"access_token", "g-" + player}}})}}
                .dump());
    dir.Put(name + "/data/settings.json", Json{{"account", player}}.dump());
    dir.Put(name + "/data/minecraft/fakedriver.json",
            Json{{"java", dir.Join("jdk/bin/java")}}.dump());
    Script(h, Json::object(), "");
  }

  void Run(Hub& h, const std::string& offset = "") {
    std::vector<std::string> argv = {HUBWATCH_PROGRAM, "--fakes", "--timing", "fast",
                                     "--data",         h.data,    "--game",   h.game};
    if (!offset.empty()) argv.insert(argv.end(), {"--clock-offset", offset});
    {
      std::lock_guard lock(h.mu());
      h.snap = Json::object();
      h.history.clear();
      h.events.clear();
      h.notices.clear();
      h.soons = 0;
    }
    h.Start(h.root.substr(h.root.rfind('/') + 1), argv,
            {"HOME=" + h.home, "SKERROW_WORLDS_SERVER=" + store.Url()});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        testkit::Within(Slow(5000ms), [&] { return base::Exists(h.data + "/running.port"); }))
        << h.name() << ": no running.port after 5 s\n"
        << h.Tail();
    ASSERT_TRUE(h.Until("the hub ready and signed in", 30s, [](Hub& x) {
      return base::GetBool(x.snap, "Ready") && !base::GetString(x.snap, "Current").empty();
    }));
  }

  void Quit(Hub& h) {
    h.Quit("quit", Slow(30s));
    EXPECT_TRUE(h.bad.empty()) << h.name() << " printed a line that is no JSON: " << h.bad[0]
                               << "\n"
                               << h.Err();
  }

  // The fake game's script on that computer: files it changes, and the cue
  // file that ends it.
  void Script(Hub& h, const Json& writes, const std::string& cue, int64_t host_delay_ms = 0) {
    Json s = {{"writes", writes}, {"hostDelayMs", host_delay_ms}};
    if (!cue.empty()) s["until"] = cue;
    ASSERT_TRUE(base::WriteFileAtomic(h.game + "/fakegame.json", s.dump()).ok());
  }
  void Cue(const std::string& path) { ASSERT_TRUE(base::WriteFileAtomic(path, "end").ok()); }

  // A step: its time is printed; a failure names it.
  void Step(const std::string& name, const std::function<void()>& body) {
    if (HasFailure()) return;  // each step builds on the ones before
    SCOPED_TRACE(name);
    const auto begun = Clock::now();
    body();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    std::printf("[ step ] %-44s %6lld ms%s\n", name.c_str(), static_cast<long long>(ms.count()),
                HasFailure() ? "  FAILED" : "");
    std::fflush(stdout);
    if (HasFailure()) {
      std::string shown;
      for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        Json last = store.Requests(method, ".*");
        for (size_t i = last.size() > 12 ? last.size() - 12 : 0; i < last.size(); i++)
          shown += base::DumpJson(last[i], base::JsonStyle::kCompact).substr(0, 400) + "\n";
      }
      ADD_FAILURE() << "after step " << name << ", the store's last requests:\n" << shown;
    }
  }

  std::string RowID(const Hub& h, const std::string& folder) {
    return finder::World{.Path = h.Saves(folder)}.ID();
  }

  static constexpr const char* kIsland = "own-0123456789abcdef01234567";
  testkit::TempDir dir;
  Store store;
  Hub a, b, c;
  Clock::time_point started_;
};

// Polls a condition of files or the store; on a miss says what was awaited.
#define POLL(hub, what, limit, cond)                                                   \
  ASSERT_TRUE(testkit::Within(Slow(limit), [&] { return static_cast<bool>(cond); }))   \
      << (hub).name() << ": waited for " << (what) << "\nrefused: " << (hub).Refused() \
      << "\nlog:\n"                                                                    \
      << (hub).Tail(30)

int Count(const Hub& h, const std::string& event, const Json& fields) {
  int n = 0;
  for (const Json& e : h.events) {
    if (base::GetString(e, "event") != event) continue;
    bool all = true;
    for (const auto& [k, v] : fields.items()) all = all && e["fields"].value(k, Json()) == v;
    n += all;
  }
  return n;
}

TEST_F(Household, ThreeComputersOnOneStore) {
  Make(a, "a", "alice");
  Make(b, "b", "bob");
  Make(c, "c", "alice");
  ASSERT_FALSE(HasFailure());
  // Alice's computer holds two worlds of one name.
  ASSERT_TRUE(testkit::WorldTree::Make(a.Saves("Castle"),
                                       {.oddities = false, .seed = 1, .name = "Castle"}));
  ASSERT_TRUE(testkit::WorldTree::Make(a.Saves("Castle-old"),
                                       {.oddities = false, .seed = 2, .name = "Castle"}));
  const std::string row = RowID(a, "Castle");
  std::string castle, old;  // their store ids

  Step("1 A signs in and backs up both worlds", [&] {
    Run(a);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(a.Until("both worlds sent", 30s, [](Hub& h) {
      return Count(h, "world_backup", {{"ok", true}, {"new", true}}) >= 2;
    }));
    Json own;
    POLL(a, "both recorded, alice marked restored", 10s,
         (own = ReadJsonFile(a.data + "/own-worlds.json"), own.is_object()) &&
             base::GetBool(own["restored"], "alice") && own["worlds"].size() == 2 &&
             own["worlds"].contains("Castle-old"));
    castle = base::GetString(own["worlds"]["Castle"], "id");
    old = base::GetString(own["worlds"]["Castle-old"], "id");
    EXPECT_TRUE(castle.starts_with("own-")) << own;
    EXPECT_TRUE(old.starts_with("own-")) << own;
    EXPECT_NE(castle, old);
    for (const std::string& id : {castle, old}) {
      Json w = store.World(id);
      EXPECT_EQ(w["world"]["name"], "Castle") << w;
      EXPECT_EQ(w["world"]["head"], 1) << w;
      EXPECT_EQ(w["world"]["owner"], kAlice) << w;
    }
  });

  Step("2 A and B become friends; A invites bob", [&] {
    Run(b);
    ASSERT_FALSE(HasFatalFailure());
    a.Write("add-friend bob");
    ASSERT_TRUE(b.Until("alice asks", 10s, [](Hub& h) { return h.snap["Asks"] == 1; }));
    b.Write("answer " + std::to_string(kAlice) + " yes");
    for (Hub* h : {&a, &b})
      ASSERT_TRUE(h->Until("a friend", 10s, [](Hub& x) { return x.snap["Friends"] == 1; }));
    a.Write("open-world " + row);
    ASSERT_TRUE(a.Until("Castle's page", 10s, [&](Hub& h) { return h.snap["Page"] == row; }));
    a.Write("invite " + row + " people=" + std::to_string(kBob));
    ASSERT_TRUE(a.Until("bob on the page", 10s, [](Hub& h) {
      return h.snap["PageInvites"]["People"] == Json::array({kBob});
    }));
    const std::string people = "/v1/folders/" + castle + "/people";
    POLL(a, "the invite sent", 10s, store.Requests("PUT", people).size() == 1);
    Json put = store.Requests("PUT", people)[0]["body"];
    EXPECT_EQ(put["people"], Json::array({kBob})) << put;
    EXPECT_EQ(put["groups"], Json::array()) << put;
    EXPECT_EQ(put["out"], Json::array()) << put;
    EXPECT_EQ(store.Requests("PUT", people).size(), 1u) << "one PUT of the three lists";
  });

  const std::string shared = "shared:" + castle;
  const std::string cueB1 = dir.Join("b-ends-1"), cueA1 = dir.Join("a-ends-1");
  Step("3 B plays the shared world as its host", [&] {
    // Its address comes late (slow builds start the other game slower too).
    Script(b, {{"region/bob.dat", "built by bob"}}, cueB1, Slow(3000ms).count());
    ASSERT_TRUE(b.Until("the shared row", 15s, [&](Hub& h) {
      for (const Json& r : h.snap["Backups"])
        if (r["ID"] == shared) return true;
      return false;
    }));
    b.Write("play-backup " + shared);
    ASSERT_TRUE(b.Until("bob hosts", 30s, [](Hub& h) {
      return Count(h, "shared_plan", {{"role", "host"}}) == 1;
    }));
    EXPECT_TRUE(store.World(castle)["claim"].is_string());
    // Fetched into saves/Castle, its level named as the store names it.
    auto level = nbt::ReadFile(b.Saves("Castle/level.dat"));
    ASSERT_TRUE(level) << level.error().text();
    EXPECT_EQ(level->root.GetCompound("Data").String("LevelName"), "Castle");
    ASSERT_TRUE(
        b.Until("the game in Castle", 20s, [](Hub& h) { return h.snap["Playing"] == "Castle"; }));
    // Told "world Castle", the game opened the world.
    POLL(b, "the game in the world", 10s, b.Err().find("game stage world") != std::string::npos);
  });

  Step("4 A joins bob's game", [&] {
    Script(a, Json::object(), cueA1);
    a.Write("play-backup " + row);
    ASSERT_TRUE(a.Until("bob's game still opening", 10s, [](Hub& h) {
      return h.Said("Host", "bob") && Count(h, "shared_plan", Json::object()) == 0;
    }));
    ASSERT_TRUE(a.Until("joined", 30s, [](Hub& h) {
      return Count(h, "shared_plan", {{"role", "join"}}) == 1;
    }));
    // Told "server <address>", the game joined bob's.
    POLL(a, "the game on bob's server", 15s,
         a.Err().find("game stage server") != std::string::npos);
    EXPECT_TRUE(base::GetString(store.World(castle)["host"], "address").starts_with("fake-host."));
    Cue(cueA1);
    ASSERT_TRUE(a.Until("A's game over", 20s, [](Hub& h) {
      return h.snap["Playing"] == "" && h.snap["Starting"] == "";
    }));
    // Back on the list (whose loops rest while a game runs), the world bob
    // hosts comes first.
    ASSERT_TRUE(a.Until("the hosted row first", 10s, [&](Hub& h) {
      const Json& rows = h.snap["Backups"];
      return rows.is_array() && !rows.empty() && rows[0]["StoreID"] == castle &&
             rows[0]["Host"] == "bob";
    }));
  });

  Step("5 B's game ends and is saved for everyone", [&] {
    Cue(cueB1);
    ASSERT_TRUE(b.Until("saved", 30s, [](Hub& h) {
      return h.Said("Saving", "Castle") && h.snap["Saving"] == "" && h.snap["Playing"] == "";
    }));
    Json w;
    POLL(b, "version 2, released", 10s,
         (w = store.World(castle), w["world"]["head"] == 2 && w["claim"].is_null()));
    EXPECT_FALSE(base::Exists(b.data + "/pending-saves.json"));
    EXPECT_TRUE(b.Read([](Hub& h) {
      return h.HadEvent("world_save", {{"ok", true}, {"released", true}});
    }));
  });

  const std::string cueA2 = dir.Join("a-ends-2");
  Step("6 A plays Castle; its save loses to another", [&] {
    Script(a, {{"data/alice.dat", "built by alice"}}, cueA2);
    a.Write("play-backup " + row);
    ASSERT_TRUE(a.Until("alice hosts", 30s, [](Hub& h) {
      return Count(h, "shared_plan", {{"role", "host"}}) == 1;
    }));
    EXPECT_TRUE(store.World(castle)["claim"].is_string());
    auto mine = Files(a.Saves("Castle")), bobs = Files(b.Saves("Castle"));
    std::erase_if(mine, [](const auto& f) { return f.first.starts_with("data/alice.dat"); });
    EXPECT_EQ(mine, bobs) << "the fetched folder holds bob's version";
    EXPECT_TRUE(store.Ask("lost-next " + castle)["ok"] == true);
    Cue(cueA2);
    ASSERT_TRUE(a.Until("the lost notice", 30s, [](Hub& h) {
      return h.Noticed(
          "Someone else was playing Castle at the same time, so it carries on from their "
          "game, not yours.");
    }));
    ASSERT_TRUE(a.Until("A idle", 10s,
                        [](Hub& h) { return h.snap["Saving"] == "" && h.snap["Playing"] == ""; }));
  });

  const std::string cueB2 = dir.Join("b-ends-2");
  Step("7 B hosts with the store down: kept, then sent", [&] {
    Script(b, {{"region/bob2.dat", "built again"}}, cueB2);
    std::string brow;
    ASSERT_TRUE(b.Until("B's Castle row", 10s, [&](Hub& h) {
      for (const Json& r : h.snap["Backups"])
        if (r["StoreID"] == castle && r["Folder"] == "Castle") brow = r["ID"];
      return !brow.empty();
    }));
    b.Write("play-backup " + brow);
    ASSERT_TRUE(b.Until("bob hosts again", 30s, [](Hub& h) {
      return Count(h, "shared_plan", {{"role", "host"}}) == 2 && h.snap["Playing"] == "Castle";
    }));
    const size_t soons = b.Soons();
    EXPECT_EQ(store.Ask("down")["down"], true);
    Cue(cueB2);
    ASSERT_TRUE(b.Until("the kept notice", 40s, [](Hub& h) {
      return h.Noticed(
          "Castle is saved on this computer. Everyone else gets what you built as soon as "
          "Veltrin can send it.");
    }));
    Json pending = ReadJsonFile(b.data + "/pending-saves.json");
    ASSERT_TRUE(pending.is_array()) << pending;
    ASSERT_EQ(pending.size(), 1u) << pending;
    EXPECT_EQ(pending[0]["world"], castle);
    EXPECT_EQ(pending[0]["folder"], "Castle");
    EXPECT_GT(b.Soons(), soons) << "an early upload asked for";
    EXPECT_EQ(store.Ask("up")["down"], false);
    POLL(b, "the pending save sent", 30s, !base::Exists(b.data + "/pending-saves.json"));
    EXPECT_TRUE(b.Read([](Hub& h) {
      return h.HadEvent("world_save", {{"ok", true}, {"retry", true}});
    }));
  });

  Step("8 C, empty, gets alice's worlds back", [&] {
    Run(c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(c.Until("the restore notice", 30s, [](Hub& h) {
      return h.Noticed("Your 2 worlds are back on this computer.");
    }));
    EXPECT_TRUE(base::Exists(c.Saves("Castle/level.dat")));
    EXPECT_TRUE(base::Exists(c.Saves("Castle (2)/level.dat")));
    const std::string pc(base::TrimSpace(base::ReadFile(c.data + "/pc-id").value_or("")));
    ASSERT_FALSE(pc.empty());
    const std::string fetches = "/v1/folders/.*/versions/.*";
    const size_t before = store.Requests("GET", fetches, "k-alice", pc).size();
    EXPECT_GE(before, 2u);
    Quit(c);
    const size_t lists = store.Requests("GET", "/v1/folders", "k-alice", pc).size();
    Run(c);
    POLL(c, "rounds of the restarted hub", 15s,
         store.Requests("GET", "/v1/folders", "k-alice", pc).size() >= lists + 2);
    EXPECT_EQ(store.Requests("GET", fetches, "k-alice", pc).size(), before)
        << "restarted, it fetches nothing";
  });

  Step("9 A copies Castle, throws the copy away and back", [&] {
    a.Write("open-world " + row);
    std::string key;
    ASSERT_TRUE(a.Until("version 1 on the page", 15s, [&](Hub& h) {
      if (h.snap["Page"] != row) return false;
      for (const Json& k : h.snap["PageMoments"])
        if (k.is_string() && k.get<std::string>().starts_with("1.")) key = k;
      return !key.empty();
    }));
    a.Write("start-copy " + row + " " + key + " Castle copy survival");
    ASSERT_TRUE(a.Until("the copy made", 30s, [](Hub& h) {
      return h.Said("Copying", "Castle copy") && h.snap["Copying"] == "";
    }));
    // The copy is played at once; its game (whose cue is there) ends again.
    ASSERT_TRUE(a.Until("the copy's game over", 20s, [](Hub& h) {
      return h.Said("Playing", "Castle copy") && h.snap["Playing"] == "" &&
             h.snap["Starting"] == "" && h.snap["Saving"] == "";
    }));
    Json own = ReadJsonFile(a.data + "/own-worlds.json");
    std::string copy, folder;
    for (const auto& [name, w] : own["worlds"].items()) {
      const Json* of = base::Field(w, "copyOf");
      if (of && base::GetString(*of, "world") == castle) {
        copy = base::GetString(w, "id");
        folder = name;
        EXPECT_EQ(base::GetInt(*of, "version"), 1) << w;
      }
    }
    ASSERT_FALSE(copy.empty()) << own;
    EXPECT_TRUE(base::Exists(a.Saves(folder + "/level.dat")));
    EXPECT_EQ(store.Requests("POST", "/v1/folders/" + castle + "/copy").size(), 1u);
    EXPECT_GE(store.Requests("GET", "/v1/folders/" + copy + "/versions/.*").size(), 1u);
    const std::string thrown = a.data + "/thrown/" + copy;
    ASSERT_TRUE(a.Until("the copy on the page", 15s, [&](Hub& h) {
      return h.snap["PageCopies"].dump().find(RowID(a, folder)) != std::string::npos;
    }));
    a.Write("throw-away " + copy);
    POLL(a, "the copy thrown away", 15s, base::Exists(thrown) && !base::Exists(a.Saves(folder)));
    // A press while the throw is still being sent would be dropped.
    ASSERT_TRUE(a.Until("the thrown copy on the page", 15s, [&](Hub& h) {
      return h.snap["PageCopies"].dump().find("thrown:") != std::string::npos &&
             !base::GetBool(h.snap, "Sending");
    }));
    a.Write("bring-back-copy " + copy);
    POLL(a, "the copy back", 15s, !base::Exists(thrown) && base::Exists(a.Saves(folder)));
    ASSERT_TRUE(a.Until("the copy back on the page", 15s, [&](Hub& h) {
      return h.snap["PageCopies"].dump().find(RowID(a, folder)) != std::string::npos &&
             !base::GetBool(h.snap, "Sending");
    }));
    a.Write("throw-away " + copy);
    POLL(a, "thrown away again", 15s, base::Exists(thrown));
    Quit(a);
    // A month and an hour later the store forgot it, and so does A.
    Run(a, "721h");
    POLL(a, "the thrown copy deleted", 15s, !base::Exists(thrown));
  });

  Step("10 C joins the backup server by its link", [&] {
    c.Write("show 9");  // the Connect form
    c.Write("connect " + store.Url() + "/join/home7");
    // Signed in, the hub already backs up to the account's own key; the link
    // replaces it with the server's.
    POLL(c, "the link's key kept", 15s,
         base::GetString(ReadJsonFile(c.data + "/storage.json"), "key") == "k-home");
    ASSERT_TRUE(c.Until("connected", 15s, [](Hub& h) {
      return h.snap["Connected"] == true && h.snap["Connecting"] == false;
    }));
    struct stat st {};
    ASSERT_EQ(::stat((c.data + "/storage.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(c.Until("the backup world listed", 15s, [](Hub& h) {
      for (const Json& r : h.snap["Backups"])
        if (r["Remote"] == true && r["Name"] == "Island") return true;
      return false;
    }));
    c.Write(std::string("bring-back-remote ") + kIsland + " Island");
    POLL(c, "Island in saves", 20s, base::Exists(c.Saves("Island/level.dat")));
  });

  Step("the end: every hub closes cleanly", [&] {
    for (Hub* h : {&a, &b, &c}) Quit(*h);
    store.Terminate(Slow(10s));
  });
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_);
  std::printf("[ run  ] %lld s\n", static_cast<long long>(total.count()));
  EXPECT_LE(total, Slow(120s)) << "the household's run took too long";
}

}  // namespace
}  // namespace hubwatch
