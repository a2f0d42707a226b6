#include "invite/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "invite/relay.h"
#include "web/http.h"
#include "web/server.h"

namespace invite {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Every callback the listener made, as text, in the order made.
class Recorder {
 public:
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  // Waits (up to 5 s) for n calls and returns them.
  std::vector<std::string> Calls(size_t n = 0) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

struct Answer {
  int status = 0;
  std::string body;
};

Answer Send(int port, std::string method, std::string target, web::Headers headers = {}) {
  web::Request req{std::move(method),
                   "http://127.0.0.1:" + std::to_string(port) + target,
                   std::move(headers),
                   {}};
  if (req.method == "POST") req.body = web::Body::Bytes("");
  auto res = web::Client::Shared().Do(base::Context::Background().WithTimeout(10s), req);
  if (!res.has_value()) return {0, "error: " + res.error().text()};
  auto body = (*res)->ReadAll(1 << 20);
  return {(*res)->status(), body.has_value() ? *body : "error"};
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = Listener::Start([this](const std::string& w) { rec_.Add("invite " + w); },
                             [this] { rec_.Add("raise"); });
    ASSERT_TRUE(l.has_value()) << l.error().text();
    listener_ = std::move(*l);
  }

  // All seven callbacks, recording.
  void SetAll() {
    listener_->SetOnReady([this](const std::string& s) { rec_.Add("ready " + s); });
    listener_->SetOnHosting([this](const std::string& a) { rec_.Add("hosting " + a); });
    listener_->SetOnServer(
        [this](const std::string& a, const std::string& n) { rec_.Add("server " + a + "|" + n); });
    listener_->SetOnNear([this](const std::map<std::string, int64_t>& near) {
      std::string s = "near";
      for (auto& [k, v] : near) s += " " + k.substr(0, 4) + "=" + std::to_string(v);
      rec_.Add(s + " (" + std::to_string(near.size()) + ")");
    });
    listener_->SetOnGo([](const base::Context&) { return std::string("world Castle"); });
    listener_->SetOnBattery([this](const std::string& level, bool saving) {
      rec_.Add("battery " + level + (saving ? " saving" : ""));
    });
    listener_->SetOnLeave([this]() -> std::function<void()> {
      rec_.Add("leave?");
      return [this] { rec_.Add("left"); };  // once the answer is out
    });
  }

  Answer Get(const std::string& target, web::Headers headers = {}) {
    return Send(listener_->Port(), "GET", target, std::move(headers));
  }

  // The calls made by one request: waits a moment for those run as tasks.
  // Task routes record after the answer: wait for the `expect` calls, then a
  // moment longer for any that should not be there.
  std::vector<std::string> CallsOf(const std::string& method, const std::string& target,
                                   Answer* answer = nullptr, web::Headers headers = {},
                                   size_t expect = 0) {
    rec_.Clear();
    Answer a = Send(listener_->Port(), method, target, std::move(headers));
    if (answer) *answer = a;
    rec_.Calls(expect);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return rec_.Calls();
  }

  Recorder rec_;
  std::unique_ptr<Listener> listener_;
};

std::string Uuid(int i) { return base::Sprintf("%032x", i); }

TEST_F(ListenerTest, RoutesCheckTheirValues) {
  SetAll();
  std::string relay = "quick-fox.eu." + RelayDomains().at(0);
  std::string many;
  for (int i = 0; i < 150; i++) many += (i ? "," : "") + Uuid(i) + ":" + std::to_string(i + 1);
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"GET", "/ready?at=title", 200, "ok\n", {"ready title"}},
      {"GET", "/ready", 200, "ok\n", {"ready "}},
      {"GET", "/ready?at=" + std::string(19, 'a'), 200, "ok\n", {"ready " + std::string(19, 'a')}},
      {"GET", "/ready?at=" + std::string(20, 'a'), 200, "ok\n", {}},
      {"GET", "/ready?at=world&at=server", 200, "ok\n", {"ready world"}},  // the first value
      {"POST", "/ready?at=opened", 200, "ok\n", {"ready opened"}},
      {"GET", "/hosting?addr=" + relay, 200, "ok\n", {"hosting " + relay}},
      {"GET", "/hosting?addr=", 200, "ok\n", {}},
      {"GET", "/hosting?addr=" + std::string(200, 'a'), 200, "ok\n", {}},
      {"GET", "/hosting?addr=evil.example.com", 200, "ok\n", {}},
      {"GET", "/hosting?addr=a." + relay.substr(0, relay.size() - 1), 200, "ok\n", {}},
      {"GET",
       "/server?addr=play.example.net%3A25570&name=Our+Server",
       200,
       "ok\n",
       {"server play.example.net:25570|Our Server"}},
      {"GET", "/server", 200, "ok\n", {"server |"}},
      {"GET", "/server?addr=" + std::string(300, 'a'), 200, "ok\n", {}},
      {"GET",
       "/server?name=" + std::string(999, 'n'),
       200,
       "ok\n",
       {"server |" + std::string(999, 'n')}},
      {"GET", "/server?name=" + std::string(1000, 'n'), 200, "ok\n", {}},
      {"GET",
       "/near?who=" + Uuid(1) + ":3," + Uuid(2) + ":7",
       200,
       "ok\n",
       {"near 0000=3 0000=7 (2)"}},
      {"GET", "/near?who=" + Uuid(1) + ":3," + Uuid(1) + ":9", 200, "ok\n", {"near 0000=9 (1)"}},
      {"GET", "/near?who=" + many, 200, "ok\n", {"near"}},  // checked below
      {"GET",
       "/near?who=abc:3," + Uuid(1) + "," + Uuid(2) + ":0," + Uuid(3) + ":-4," + Uuid(4) + ":x," +
           Uuid(5) + ":99999999999999999999",
       200,
       "ok\n",
       {}},
      {"GET", "/near", 200, "ok\n", {}},
      {"GET", "/go", 200, "world Castle\n", {}},
      {"GET", "/battery?level=100", 200, "ok\n", {"battery 100"}},
      {"GET", "/battery?level=1000", 200, "ok\n", {}},
      {"GET", "/battery?level=5&saving=1", 200, "ok\n", {"battery 5 saving"}},
      {"GET", "/battery?level=5&saving=true", 200, "ok\n", {"battery 5"}},
      {"GET", "/battery?level=5&saving=yes", 200, "ok\n", {"battery 5"}},
      {"GET", "/battery", 200, "ok\n", {"battery "}},
      {"POST", "/leave", 405, "no\n", {}},  // no header
      {"GET", "/leave", 405, "no\n", {}},
      {"POST", "/invite?world=Castle", 405, "GET only\n", {}},
      {"GET", "/invite?world=+%20Castle%09", 200, "ok\n", {"invite Castle"}},
      {"GET",
       "/invite?world=" + std::string(300, 'w'),
       200,
       "ok\n",
       {"invite " + std::string(200, 'w')}},
      {"GET", "/raise", 200, "ok\n", {"raise"}},
      {"GET", "/nothing", 404, "404 page not found\n", {}},
      {"GET", "/go/", 404, "404 page not found\n", {}},
      {"GET", "/ready/x", 404, "404 page not found\n", {}},
      // Bad escapes and invalid UTF-8 are only values.
      {"GET", "/ready?at=%zz%", 200, "ok\n", {"ready %zz%"}},
      {"GET", "/server?addr=%ff%fe&name=%C3%28", 200, "ok\n", {"server \xff\xfe|\xc3("}},
  };
  for (const Case& c : cases) {
    Answer a;
    std::vector<std::string> calls = CallsOf(c.method, c.target, &a, {}, c.calls.size());
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    if (c.target.starts_with("/near?who=" + Uuid(0))) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_THAT(calls[0], ::testing::EndsWith("(100)"));  // the first 100 distinct
      EXPECT_THAT(calls[0], ::testing::HasSubstr(" 0000=1 "));
      EXPECT_THAT(calls[0], ::testing::Not(::testing::HasSubstr("=101")));
      continue;
    }
    EXPECT_EQ(calls, c.calls) << c.method << " " << c.target;
  }

  Answer a;
  EXPECT_THAT(CallsOf("POST", "/leave", &a, {{"X-Veltrin", "1"}}), ElementsAre("leave?", "left"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ok\n");
  EXPECT_THAT(CallsOf("POST", "/leave", &a, {{"X-Veltrin", ""}}), ElementsAre());
  EXPECT_EQ(a.status, 405);
}

TEST_F(ListenerTest, AbsentCallbacksGiveTheAnswerWithoutEffect) {
  for (const char* target : {"/ready?at=title", "/hosting?addr=a.b", "/server?addr=x",
                             "/near?who="
                             "0123456789abcdef0123456789abcdef:3",
                             "/battery?level=5"}) {
    Answer a;
    EXPECT_THAT(CallsOf("GET", target, &a), ElementsAre()) << target;
    EXPECT_EQ(a.body, "ok\n") << target;
  }
  EXPECT_EQ(Get("/go").body, "none\n");  // before any launch set it
  Answer a;
  CallsOf("POST", "/leave", &a, {{"X-Veltrin", "1"}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "busy\n");

  listener_->SetOnLeave([] { return std::function<void()>(); });  // refuses
  CallsOf("POST", "/leave", &a, {{"X-Veltrin", "1"}});
  EXPECT_EQ(a.status, 409);
  listener_->SetOnGo([](const base::Context&) { return std::string("wait"); });
  EXPECT_EQ(Get("/go").body, "wait\n");
  listener_->SetOnGo(nullptr);  // cleared after the game
  EXPECT_EQ(Get("/go").body, "none\n");
}

TEST_F(ListenerTest, WebPagesCannotDriveIt) {
  SetAll();
  std::string port = std::to_string(listener_->Port());
  const std::vector<web::Headers> refused = {
      {{"Origin", "https://example.com"}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-origin"}},
      {{"Host", "evil.example.com:" + port}},
      {{"Host", "127.0.0.1"}},
      {{"Host", "localhost:1"}},
  };
  for (const web::Headers& h : refused) {
    for (const char* target : {"/ready?at=title", "/go", "/raise", "/invite?world=x"}) {
      Answer a;
      EXPECT_THAT(CallsOf("GET", target, &a, h), ElementsAre()) << h[0].second << " " << target;
      EXPECT_EQ(a.status, 403) << h[0].second;
      EXPECT_EQ(a.body, "forbidden\n");
    }
    Answer a;
    web::Headers with = h;
    with.push_back({"X-Veltrin", "1"});
    EXPECT_THAT(CallsOf("POST", "/leave", &a, with), ElementsAre());
    EXPECT_EQ(a.status, 403);
  }
  for (const web::Headers& h : std::vector<web::Headers>{
           {{"Sec-Fetch-Site", "none"}}, {{"Host", "localhost:" + port}}, {}}) {
    Answer a;
    EXPECT_THAT(CallsOf("GET", "/ready?at=title", &a, h, 1), ElementsAre("ready title"));
    EXPECT_EQ(a.status, 200);
  }
}

TEST_F(ListenerTest, BadQueriesNeverCrash) {
  SetAll();
  std::string pieces;
  for (int i = 0; i < 10000; i++) pieces += "a:1,";
  std::string uuids;
  for (int i = 0; i < 300; i++) uuids += Uuid(i) + ":1,";
  for (std::string target :
       {"/near?who=" + pieces, "/near?who=" + uuids, std::string("/near?who=%"),
        std::string("/near?who=,,,::,:"), std::string("/near?who&who=x"),
        std::string("/ready?%=%&&=&at"), std::string("/server?addr=%00&name=%"),
        "/go?" + std::string(5000, '&')}) {
    Answer a = Get(target);
    // The route's answer, or a refusal of a request line too long to read.
    if (a.status != 200) {
      EXPECT_GE(a.status, 400) << target.substr(0, 40);
      EXPECT_LT(a.status, 500) << target.substr(0, 40);
    }
  }
  EXPECT_EQ(Get("/ready?at=title").status, 200);  // still serving
}

TEST_F(ListenerTest, JVMArgNamesThePort) {
  EXPECT_GT(listener_->Port(), 0);
  EXPECT_EQ(listener_->JVMArg(), "-Ddovrel.port=" + std::to_string(listener_->Port()));
}

TEST_F(ListenerTest, CloseCutsOffHeldQuestionsAndJoins) {
  std::atomic<int> waiting{0};
  std::atomic<int> ended{0};
  listener_->SetOnGo([&](const base::Context& ctx) {
    waiting++;
    ctx.Sleep(50s);  // as the hub waits for its plan
    ended++;
    return std::string("wait");
  });
  std::vector<Answer> held(3);
  std::vector<std::thread> clients;
  for (auto& a : held) clients.emplace_back([&] { a = Get("/go"); });
  while (waiting.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(listener_->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(ended.load(), 3);
  for (auto& c : clients) c.join();
  for (auto& a : held) EXPECT_THAT(a.body, StartsWith("error: "));
  EXPECT_THAT(Get("/ready").body, StartsWith("error: "));  // nothing answered after Close
  EXPECT_TRUE(listener_->Close().ok());                    // twice is harmless
}

TEST_F(ListenerTest, OtherRoutesAnswerWhileQuestionsAreHeld) {
  SetAll();
  base::Context release = base::Context::Background().WithCancel();
  std::atomic<int> waiting{0};
  listener_->SetOnGo([&](const base::Context& ctx) {
    waiting++;
    while (!release.Done() && !ctx.Done())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("world Castle");
  });
  std::vector<Answer> held(8);
  std::vector<std::thread> clients;
  for (auto& a : held) clients.emplace_back([&] { a = Get("/go"); });
  while (waiting.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THAT(CallsOf("GET", "/ready?at=title", nullptr, {}, 1), ElementsAre("ready title"));
  EXPECT_EQ(Get("/server?addr=a").body, "ok\n");
  release.Cancel();
  for (auto& c : clients) c.join();
  for (auto& a : held) EXPECT_EQ(a.body, "world Castle\n");
}

TEST_F(ListenerTest, CallbacksSwappedWhileRequestsRun) {
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); i++) {
      if (i % 2) {
        listener_->SetOnReady([&](const std::string&) { calls++; });
        listener_->SetOnGo([](const base::Context&) { return std::string("wait"); });
      } else {
        listener_->SetOnReady(nullptr);
        listener_->SetOnGo(nullptr);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; t++) {
    clients.emplace_back([&] {
      for (int i = 0; i < 40; i++) {
        if (Get("/ready?at=title").body != "ok\n") bad++;
        std::string go = Get("/go").body;
        if (go != "wait\n" && go != "none\n") bad++;
      }
    });
  }
  for (auto& c : clients) c.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(listener_->Close().ok());
}

// A server standing for another window process.
class Window {
 public:
  explicit Window(int status, bool answer = true, std::string body = "ok\n") {
    server_.routes().Get("/raise", [=, this](const httplib::Request& req, httplib::Response& res) {
      Hold(answer);
      std::lock_guard lock(mu_);
      methods_ += req.method + " /raise;";
      res.status = status;
      res.set_content(body, "text/plain");
    });
    server_.routes().Post("/leave", [=, this](const httplib::Request& req, httplib::Response& res) {
      Hold(answer);
      std::lock_guard lock(mu_);
      methods_ += req.method + " /leave " + req.get_header_value("X-Veltrin") + ";";
      res.status = status;
    });
    EXPECT_TRUE(server_.Start().ok());
  }
  int port() const { return server_.port(); }
  std::string seen() {
    std::lock_guard lock(mu_);
    return methods_;
  }

 private:
  void Hold(bool answer) {
    if (!answer) server_.context().Sleep(30s);
  }
  std::mutex mu_;
  std::string methods_;
  web::LoopbackServer server_;  // last: stopped before the rest goes
};

TEST(AskTest, RaiseAndLeave) {
  EXPECT_FALSE(AskRaise(0));
  EXPECT_FALSE(AskRaise(-1));
  EXPECT_FALSE(AskLeave(0).reached);
  EXPECT_FALSE(AskLeave(-1).reached);

  {
    Window w(200);
    EXPECT_TRUE(AskRaise(w.port()));
    LeaveAnswer a = AskLeave(w.port());
    EXPECT_TRUE(a.reached);
    EXPECT_FALSE(a.refused);
    EXPECT_EQ(w.seen(), "GET /raise;POST /leave 1;");
  }
  {
    Window w(409);
    EXPECT_FALSE(AskRaise(w.port()));
    LeaveAnswer a = AskLeave(w.port());
    EXPECT_TRUE(a.reached);
    EXPECT_TRUE(a.refused);
  }
  {
    Window w(500);
    EXPECT_FALSE(AskRaise(w.port()));
    LeaveAnswer a = AskLeave(w.port());  // any status but 409 agrees
    EXPECT_TRUE(a.reached);
    EXPECT_FALSE(a.refused);
  }
  {
    Window w(200, true, "hello\n");  // another program took the port
    EXPECT_FALSE(AskRaise(w.port()));
  }
  int gone;
  {
    Window w(200);
    gone = w.port();
  }
  EXPECT_FALSE(AskRaise(gone));  // nobody listening
  EXPECT_FALSE(AskLeave(gone).reached);
}

TEST(AskTest, AWindowThatNeverAnswers) {
  Window w(200, /*answer=*/false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AskRaise(w.port()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(4));

  start = std::chrono::steady_clock::now();
  LeaveAnswer a = AskLeave(w.port());
  took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(a.reached);
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(7));
}

}  // namespace
}  // namespace invite
