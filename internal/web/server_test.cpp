#include "web/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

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

TEST(LoopbackServer, NeverStartedIsHarmless) {
  LoopbackServer server;
  server.Stop();
}

}  // namespace
}  // namespace web
