#include "web/server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "web/http.h"

namespace web {
namespace {

std::string Fetch(const std::string& url) {
  auto resp = Client::Shared().Do(base::Context::Background(), {"GET", url, {}, {}});
  if (!resp) return "error: " + resp.error().text();
  auto body = (*resp)->ReadAll(1000);
  return body ? *body : "error: " + body.error().text();
}

void AddHello(LoopbackServer& server) {
  server.routes().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("hello from " + req.remote_addr, "text/plain");
  });
}

TEST(LoopbackServer, ServesOnAnEphemeralLoopbackPort) {
  LoopbackServer server;
  AddHello(server);
  ASSERT_TRUE(server.Start().ok());
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(Fetch(server.url() + "/hello"), "hello from 127.0.0.1");
  EXPECT_TRUE(server.Start().text() == "server already started");
}

TEST(LoopbackServer, StopsPromptlyWithPooledConnections) {
  LoopbackServer server;
  AddHello(server);
  ASSERT_TRUE(server.Start().ok());
  // The client keeps these connections open for reuse.
  ASSERT_EQ(Fetch(server.url() + "/hello"), "hello from 127.0.0.1");
  auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_THAT(Fetch(server.url() + "/hello"), ::testing::StartsWith("error: "));
  server.Stop();  // twice is harmless
}

TEST(LoopbackServer, GivenPort) {
  LoopbackServer first;
  ASSERT_TRUE(first.Start().ok());
  int port = first.port();

  LoopbackServer busy;
  base::Error err = busy.Start(port);
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.text(), ::testing::StartsWith("listen on 127.0.0.1:" + std::to_string(port)));

  first.Stop();
  LoopbackServer again;
  AddHello(again);
  ASSERT_TRUE(again.Start(port).ok());
  EXPECT_EQ(again.port(), port);
  EXPECT_EQ(Fetch(again.url() + "/hello"), "hello from 127.0.0.1");
}

// A raw connection to the server, for clients that misbehave.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection (or 10 s pass).
std::string ReadToEnd(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string all;
  char buf[512];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

TEST(LoopbackServer, SlowHeadersAreCutOffAtTheHeaderTimeOut) {
  LoopbackServer server({.header_timeout = std::chrono::milliseconds(300)});
  AddHello(server);
  ASSERT_TRUE(server.Start().ok());
  for (bool trickle : {false, true}) {
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      // A byte every 50 ms would keep a per-read time-out happy forever.
      const std::string req = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      for (size_t i = 0; trickle && i < req.size() + 40; i++) {
        char c = i < req.size() ? req[i] : 'a';
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    EXPECT_EQ(ReadToEnd(fd), "") << trickle;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250)) << trickle;
    EXPECT_LT(took, std::chrono::seconds(2)) << trickle;
    writer.join();
    close(fd);
  }
  // The time-out covers the headers only: a handler may take longer.
  server.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    res.set_content("late", "text/plain");
  });
  EXPECT_EQ(Fetch(server.url() + "/slow"), "late");
}

TEST(LoopbackServer, RequestsSentTogetherAreEachAnswered) {
  LoopbackServer server;
  AddHello(server);
  server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  ASSERT_TRUE(server.Start().ok());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // Three requests in one write, the last closing: the bytes of the later
  // ones arrive with the first one's and must not be lost between them.
  const std::string body(40000, 'b');
  const std::string reqs =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nonePOST /echo "
      "HTTP/1.1\r\nHost: x\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body +
      "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, reqs.data(), reqs.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reqs.size()));
  std::string all = ReadToEnd(fd);
  close(fd);
  EXPECT_NE(all.find("\r\n\r\none"), std::string::npos);
  EXPECT_NE(all.find("\r\n\r\n" + body), std::string::npos);
  EXPECT_NE(all.find("hello from 127.0.0.1"), std::string::npos);
}

TEST(LoopbackServer, AConnectionClosesAfterItsShareOfRequests) {
  for (int most : {1, 2}) {
    LoopbackServer server({.requests_per_connection = most});
    AddHello(server);
    ASSERT_TRUE(server.Start().ok());
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    std::string reqs;
    for (int i = 0; i < 3; i++) reqs += "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, reqs.data(), reqs.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reqs.size()));
    std::string all = ReadToEnd(fd);
    close(fd);
    int answers = 0;
    for (size_t at = 0; (at = all.find("hello from", at)) != std::string::npos; at++) answers++;
    EXPECT_EQ(answers, most) << all;
    EXPECT_THAT(all, ::testing::HasSubstr("Connection: close\r\n")) << most;
  }
}

// An answer's header block and its body leave in one send, so the first
// read finds both; an answer without a body (HEAD, a stated length the body
// never follows) is not held back, and the connection serves on.
TEST(LoopbackServer, AnAnswerLeavesWithItsBody) {
  LoopbackServer server;
  const std::string body(3000, 'x');
  server.routes().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  server.routes().Get("/no-body", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Length", "5");
  });
  ASSERT_TRUE(server.Start().ok());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto ask = [&](const std::string& req) {
    EXPECT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string got(64 << 10, '\0');
    ssize_t n = recv(fd, got.data(), got.size(), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  };
  for (int i = 0; i < 3; i++) {
    std::string got = ask("GET /body HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\n" + body)) << got.size() << " bytes in one read";
  }
  std::string head = ask("HEAD /body HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: 3000\r\n"));
  EXPECT_THAT(head, ::testing::EndsWith("\r\n\r\n"));
  std::string promised = ask("GET /no-body HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(promised, ::testing::HasSubstr("Content-Length: 5\r\n"));
  EXPECT_THAT(promised, ::testing::EndsWith("\r\n\r\n"));
  std::string last = ask("GET /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(last + ReadToEnd(fd), ::testing::EndsWith("\r\n\r\n" + body));
  close(fd);
}

TEST(LoopbackServer, HeldRequestsDoNotStarveOthersAndStopCutsThemOff) {
  LoopbackServer server;
  AddHello(server);
  std::atomic<int> holding{0};
  std::atomic<int> returned{0};
  server.routes().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
    holding++;
    server.context().Wait();  // until Stop
    returned++;
    res.set_content("too late", "text/plain");
  });
  ASSERT_TRUE(server.Start().ok());
  std::vector<std::string> held(12);
  std::vector<std::thread> clients;
  for (auto& answer : held) {
    clients.emplace_back([&] { answer = Fetch(server.url() + "/hold"); });
  }
  while (holding.load() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Fetch(server.url() + "/hello"), "hello from 127.0.0.1");

  auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(returned.load(), 12);  // every handler has returned
  for (auto& c : clients) c.join();
  for (auto& answer : held) EXPECT_THAT(answer, ::testing::StartsWith("error: "));
  EXPECT_TRUE(server.context().Done());
}

TEST(LoopbackServer, ConnectionsBeyondTheCapWaitTheirTurn) {
  LoopbackServer server({.max_connections = 2});
  AddHello(server);
  base::Context release = base::Context::Background().WithCancel();
  server.routes().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
    release.Wait();
    res.set_content("held", "text/plain");
  });
  ASSERT_TRUE(server.Start().ok());
  std::string a, b, c;
  std::atomic<bool> c_done{false};
  std::thread ta([&] { a = Fetch(server.url() + "/hold"); });
  std::thread tb([&] { b = Fetch(server.url() + "/hold"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread tc([&] {
    c = Fetch(server.url() + "/hello");
    c_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(c_done.load());  // still waiting to be accepted
  release.Cancel();
  ta.join();
  tb.join();
  tc.join();
  EXPECT_EQ(a, "held");
  EXPECT_EQ(b, "held");
  EXPECT_EQ(c, "hello from 127.0.0.1");
}

TEST(LoopbackServer, NeverStartedIsHarmless) {
  LoopbackServer server;
  server.Stop();
}

}  // namespace
}  // namespace web
