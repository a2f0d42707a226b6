// The fakestore program driven as the household test drives it: control
// lines written to its standard input, answers read line by line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "proc/proc.h"
#include "testing/temp_dir.h"
#include "web/http.h"

namespace testkit {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Standard error as it comes, read from the test's thread.
class LockedWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_.append(data);
    return {};
  }
  std::string str() {
    std::lock_guard lock(mu_);
    return out_;
  }

 private:
  std::mutex mu_;
  std::string out_;
};

class FakestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Put("accounts.json", R"([{"token":"t-alice","name":"Alice","id":7},
                                 {"token":"t-bob","name":"Bob"}])");
    dir.Put("seed/castle-1/level.dat", "castle one");
    dir.Put("seed/castle-1/region/r.0.0.mca", "blocks");
    dir.Put("seed/castle-2/level.dat", "castle two");
    dir.Put("seed/castle-2/region/r.0.0.mca", "blocks");
    dir.Put("seed/castle-2/data/raids.dat", "raids");
    dir.Put("seed/island/level.dat", "island");
    dir.Put("seed/seed.json", R"({
      "worlds": [{"id": "own-castle", "name": "Castle", "owner": "alice",
                  "versions": ["castle-1", "castle-2"]}],
      "joins": [{"code": "HOME", "key": "k-home", "name": "Home",
                 "worlds": [{"id": "bk-island", "name": "Island", "versions": ["island"]}]}]})");
  }

  void TearDown() override {
    if (run_) run_->Kill();
    if (waiter_.joinable()) waiter_.join();
  }

  // Starts the program with its control lines written to its standard input.
  void Start(std::vector<std::string> args) {
    std::vector<std::string> argv = {FAKESTORE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::Streams streams;
    streams.on_line = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
    streams.err = &stderr_;
    streams.write_input = true;
    auto run = proc::Process::Start(base::Context::Background(), argv, {}, std::move(streams));
    ASSERT_TRUE(run) << run.error().text();
    run_ = std::move(*run);
    waiter_ = std::thread([this] {
      exit_ = run_->Wait();
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    url = Line();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << stderr_.str();
  }

  // The next line of output; empty after 10 s or at the end.
  std::string Line() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return "";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  Json Ask(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_TRUE(run_->Write(text).ok());
    const std::string answer = Line();
    auto j = base::ParseJson(answer);
    EXPECT_TRUE(j && j->is_object()) << line << " -> " << answer;
    return j ? *j : Json();
  }

  struct Answer {
    int status = 0;
    Json body;
  };
  Answer Call(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = {}, const std::string& pc = {}) {
    web::Request req{method, url + path, {}, {}};
    if (!token.empty()) req.headers.push_back({"Authorization", "Bearer " + token});
    if (!pc.empty()) req.headers.push_back({"X-Gravelin-Pc", pc});
    if (!body.empty()) req.body = web::Body::Bytes(body);
    auto resp = web::Client::Shared().Do(base::Context::Background().WithTimeout(10s), req);
    if (!resp) return {0, Json(resp.error().text())};
    auto text = (*resp)->ReadAll(1 << 20);
    auto j = text ? base::ParseJson(*text) : base::Result<Json>(base::Fail(text.error()));
    return {(*resp)->status(), j ? *j : Json(text.value_or(""))};
  }

  TempDir dir;
  std::string url;
  LockedWriter stderr_;
  std::unique_ptr<proc::Process> run_;
  std::thread waiter_;
  base::Error exit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

TEST_F(FakestoreTest, SeededWorldsAndControlLines) {
  Start({"--accounts", dir.Join("accounts.json"), "--seed", dir.Join("seed/seed.json"),
         "--port-file", dir.Join("port")});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ("http://127.0.0.1:" +
                std::string(base::TrimSpace(base::ReadFile(dir.Join("port")).value_or(""))),
            url);

  // The seeded world: two versions from the folders, the head the second.
  Json world = Ask("world own-castle");
  EXPECT_EQ(world["world"]["name"], "Castle");
  EXPECT_EQ(world["world"]["head"], 2);
  EXPECT_EQ(world["world"]["owner"], 7);
  ASSERT_EQ(world["versions"].size(), 2u);
  EXPECT_EQ(world["versions"][1]["files"], 3);
  EXPECT_TRUE(world["claim"].is_null());
  Answer head = Call("GET", "/v1/folders/own-castle/versions/head", "t-alice");
  ASSERT_EQ(head.status, 200) << head.body;
  const Json& files = head.body["manifest"]["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], "data/raids.dat");
  EXPECT_EQ(files[1]["path"], "level.dat");
  EXPECT_EQ(files[1]["sha256"], codec::Sha256Hex("castle two"));
  EXPECT_EQ(head.body["manifest"]["dirs"], (Json{"data", "region"}));
  EXPECT_EQ(Call("GET", "/v1/folders/own-castle", "t-bob").status, 404) << "Alice's alone";

  // The backup world belongs to the join code's key.
  Answer joined = Call("POST", "/v1/join", "", R"({"code":"HOME"})");
  EXPECT_EQ(joined.body["key"], "k-home");
  Answer listed = Call("GET", "/v1/folders", "k-home");
  ASSERT_EQ(listed.body["worlds"].size(), 1u) << listed.body;
  EXPECT_EQ(listed.body["worlds"][0]["id"], "bk-island");
  EXPECT_EQ(listed.body["worlds"][0]["backup"], true) << "a backup server's world";

  // Down and up again.
  EXPECT_EQ(Ask("down")["ok"], true);
  EXPECT_EQ(Call("GET", "/v1/folders", "t-alice").status, 503);
  EXPECT_EQ(Ask("up")["ok"], true);
  EXPECT_EQ(Call("GET", "/v1/folders", "t-alice", {}, "pc-a").status, 200);

  // Requests by method, path, token and computer.
  EXPECT_EQ(Ask("requests GET /v1/folders")["requests"].size(), 3u);
  EXPECT_EQ(Ask("requests GET /v1/folders t-alice")["requests"].size(), 2u);
  Json mine = Ask("requests GET /v1/fold.* - pc-a")["requests"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["token"], "t-alice");
  EXPECT_EQ(mine[0]["pc"], "pc-a");
  EXPECT_EQ(Ask("requests POST /v1/join")["requests"][0]["body"]["code"], "HOME");

  // The store's clock runs ahead: a claim made now is dated two hours on.
  EXPECT_EQ(Ask("clock +1h30m")["aheadMs"], 5'400'000);
  EXPECT_EQ(Ask("clock +30m")["aheadMs"], 7'200'000);
  const int64_t before = base::UnixMillis(base::RealClock().Now());
  ASSERT_EQ(Call("POST", "/v1/folders/own-castle/host", "t-alice", R"({"pc":"pc-a"})").status, 200);
  world = Ask("world own-castle");
  EXPECT_TRUE(world["claim"].is_string());
  EXPECT_GE(world["host"]["since"].get<int64_t>(), before + 7'200'000);
  EXPECT_LT(world["host"]["since"].get<int64_t>(), before + 7'260'000);

  // The next commit is lost: another computer's save took the head first.
  EXPECT_EQ(Ask("lost-next own-castle")["ok"], true);
  const std::string manifest = base::DumpJson(head.body["manifest"]);
  Answer lost = Call("POST", "/v1/folders/own-castle/versions?base=2", "t-alice", manifest);
  EXPECT_EQ(lost.body["state"], "lost") << lost.body;
  EXPECT_EQ(lost.body["head"], 3);
  Answer next = Call("POST", "/v1/folders/own-castle/versions?base=3", "t-alice",
                     R"({"files":[{"path":"level.dat","size":10,"sha256":")" +
                         codec::Sha256Hex("castle one") + R"(","mtime":1}]})");
  EXPECT_EQ(next.body["state"], "ok") << "once only: " << next.body;

  // Lines it cannot do.
  for (const char* bad : {"fly", "clock 5m", "clock +5x", "requests GET (", "world no-such",
                          "down now", "lost-next"}) {
    Json answer = Ask(bad);
    EXPECT_TRUE(answer["error"].is_string()) << bad << " -> " << answer;
  }

  // The end of the control lines leaves it serving; SIGTERM ends it.
  run_->CloseInput();
  EXPECT_EQ(Call("GET", "/v1/folders", "t-bob").status, 200);
  ASSERT_TRUE(proc::Kill(run_->pid(), SIGTERM).ok());
  waiter_.join();
  EXPECT_TRUE(exit_.ok()) << exit_.text() << stderr_.str();
}

TEST_F(FakestoreTest, ABadSeedEndsTheStart) {
  struct Case {
    std::string seed, error;
  } cases[] = {
      {"[]", "not a JSON object"},
      {R"({"worlds":[{"id":"w","versions":["nowhere"]}]})", "nowhere: no level.dat"},
      {R"({"worlds":[{"id":"w","owner":"Zed"}]})", "no account is named Zed"},
      {R"({"joins":[{"code":"X"}]})", "lacks \"code\" or \"key\""},
  };
  for (const Case& c : cases) {
    dir.Put("bad.json", c.seed);
    auto out = proc::Run(base::Context::Background().WithTimeout(20s),
                         {FAKESTORE_PROGRAM, "--seed", dir.Join("bad.json")});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->exit_code, 1) << c.seed;
    EXPECT_NE(out->err.find(c.error), std::string::npos) << c.seed << ": " << out->err;
  }
  auto usage =
      proc::Run(base::Context::Background().WithTimeout(20s), {FAKESTORE_PROGRAM, "--seed"});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
}

}  // namespace
}  // namespace testkit
