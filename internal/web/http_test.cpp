#include "web/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/blocking.h"
#include "base/context.h"
#include "base/io.h"
#include "testing/fake_clock.h"
#include "testing/streams.h"
#include "web/server.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const base::Error kDiskGone = base::Error::New("disk gone");

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the server saw of the last request.
struct Seen {
  std::string method, body, content_length, transfer_encoding;
  bool has_content_length = false;
};

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() {
    auto& r = server_.routes();
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.method = req.method;
      seen_.body = req.body;
      seen_.has_content_length = req.has_header("Content-Length");
      seen_.content_length = req.get_header_value("Content-Length");
      seen_.transfer_encoding = req.get_header_value("Transfer-Encoding");
      hits_++;
      res.set_content("done " + req.method, "text/plain");
    };
    r.Get("/record", record);
    r.Put("/record", record);
    r.Post("/record", record);
    r.Delete("/record", record);
    r.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen", req.get_header_value("X-Token"));
      res.set_header("X-Mixed-Case", "yes");
      res.set_content("hello " + req.get_header_value("X-Token"), "text/plain");
    });
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Pattern(5 << 20), "application/octet-stream");
    });
    r.Get("/ten", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789", "text/plain");
    });
    r.Get("/from", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/to");
    });
    r.Get("/to", [this](const httplib::Request&, httplib::Response& res) {
      to_hits_++;
      res.set_content("target", "text/plain");
    });
    r.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // Part of a body, then silence until the test ends.
    r.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("part1", 5);
        stop_.Sleep(2s);
        return false;
      });
    });
    // No answer at all until the test ends.
    r.Get("/stall-headers", [this](const httplib::Request&, httplib::Response& res) {
      arrived_.Notify();
      stop_.Sleep(2s);
      res.set_content("late", "text/plain");
    });
    EXPECT_TRUE(server_.Start().ok());
  }

  ~HttpTest() override {
    stop_.Cancel();
    server_.Stop();
  }

  base::Result<std::unique_ptr<Response>> Do(
      Request req, const base::Context& ctx = base::Context::Background()) {
    return Client::Shared().Do(ctx, req);
  }

  Request Get(const std::string& path) { return Request{"GET", server_.url() + path, {}, {}}; }

  // Sends the request and reads the whole answer.
  std::string Fetch(Request req) {
    auto resp = Do(std::move(req));
    if (!resp) return "error: " + resp.error().text();
    auto body = (*resp)->ReadAll(10 << 20);
    if (!body) return "error: " + body.error().text();
    return *body;
  }

  Seen seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  LoopbackServer server_;
  base::Context stop_ = base::Context::Background().WithCancel();
  base::Signal arrived_;
  std::mutex mu_;
  Seen seen_;
  std::atomic<int> hits_{0};
  std::atomic<int> to_hits_{0};
};

TEST_F(HttpTest, GetSendsHeadersAndReadsTheAnswer) {
  Request req = Get("/echo");
  req.headers = {{"X-Token", "abc"}};
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ((*resp)->status(), 201);
  EXPECT_EQ((*resp)->Header("x-seen"), "abc");
  EXPECT_EQ(HeaderValue((*resp)->headers(), "x-MIXED-case"), "yes");
  EXPECT_EQ((*resp)->Header("X-Absent"), "");
  auto body = (*resp)->ReadAll(100);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "hello abc");
}

TEST_F(HttpTest, MethodsAndBodiesReachTheServer) {
  struct Case {
    std::string method;
    Body body;
    std::string want_body;
    std::string want_length;  // "" for none
  };
  const Case cases[] = {
      {"GET", Body::None(), "", ""},
      {"DELETE", Body::None(), "", ""},
      {"PUT", Body::None(), "", "0"},
      {"POST", Body::Bytes("a=1&b=2"), "a=1&b=2", "7"},
      {"PUT", Body::Bytes(Pattern(100000)), Pattern(100000), "100000"},
      {"POST", Body::Stream(std::make_shared<testkit::TrickleReader>("streamed", 3), 8), "streamed",
       "8"},
      // A stream longer than its stated length sends only that length.
      {"PUT", Body::Stream(std::make_shared<base::StringReader>("0123456789"), 4), "0123", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.want_length);
    EXPECT_EQ(Fetch({c.method, server_.url() + "/record", {}, c.body}), "done " + c.method);
    Seen s = seen();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.body, c.want_body);
    EXPECT_EQ(s.has_content_length, !c.want_length.empty());
    EXPECT_EQ(s.content_length, c.want_length);
    EXPECT_EQ(s.transfer_encoding, "");
  }
}

TEST_F(HttpTest, HeadGivesHeadersWithoutBody) {
  auto resp = Do({"HEAD", server_.url() + "/ten", {}, {}});
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ((*resp)->status(), 200);
  EXPECT_EQ((*resp)->Header("Content-Length"), "10");
  auto body = (*resp)->ReadAll(100);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "");
}

TEST_F(HttpTest, StreamOfUnknownLengthGoesChunked) {
  std::string data = Pattern(300000);
  Request req{"PUT",
              server_.url() + "/record",
              {},
              Body::Stream(std::make_shared<testkit::TrickleReader>(data, 1000), -1)};
  EXPECT_EQ(Fetch(req), "done PUT");
  Seen s = seen();
  EXPECT_EQ(s.transfer_encoding, "chunked");
  EXPECT_FALSE(s.has_content_length);
  EXPECT_TRUE(s.body == data) << "got " << s.body.size() << " bytes";
}

TEST_F(HttpTest, FailingUploadStreamFailsTheRequest) {
  struct Case {
    const char* name;
    Body body;
    std::string want;  // in the error text
  };
  const Case cases[] = {
      {"read error, known length",
       Body::Stream(std::make_shared<testkit::FailingReader>(kDiskGone, 70000), 200000),
       "disk gone"},
      {"read error, chunked",
       Body::Stream(std::make_shared<testkit::FailingReader>(kDiskGone, 70000), -1), "disk gone"},
      {"stream shorter than its length",
       Body::Stream(std::make_shared<base::StringReader>("abc"), 10),
       "request body ended after 3 of 10 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = server_.url() + "/record";
    auto resp = Do({"PUT", url, {}, c.body});
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().text(), StartsWith("Put \"" + url + "\": "));
    EXPECT_THAT(resp.error().text(), HasSubstr(c.want));
  }
  auto resp = Do({"PUT",
                  server_.url() + "/record",
                  {},
                  Body::Stream(std::make_shared<testkit::FailingReader>(kDiskGone, 10), -1)});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kDiskGone));
  EXPECT_EQ(hits_, 0);
}

TEST_F(HttpTest, LargeBodyStreamsThroughSmallReads) {
  auto resp = Do(Get("/big"));
  ASSERT_TRUE(resp) << resp.error().text();
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = (*resp)->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got.size(), size_t{5} << 20);
  EXPECT_TRUE(got == Pattern(5 << 20));
}

TEST_F(HttpTest, ReadAllIsBounded) {
  for (size_t limit : {10, 100}) {
    auto resp = Do(Get("/ten"));
    ASSERT_TRUE(resp);
    auto body = (*resp)->ReadAll(limit);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, "0123456789");
  }
  for (const char* path : {"/ten", "/big"}) {
    auto resp = Do(Get(path));
    ASSERT_TRUE(resp);
    auto body = (*resp)->ReadAll(9);
    ASSERT_FALSE(body);
    EXPECT_THAT(body.error().text(), HasSubstr("more than 9 bytes"));
  }
}

TEST_F(HttpTest, RedirectIsAnAnswer) {
  auto resp = Do(Get("/from"));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ((*resp)->status(), 302);
  EXPECT_EQ(StatusLine(**resp), "302 Found");
  EXPECT_EQ((*resp)->Header("Location"), "/to");
  ASSERT_TRUE((*resp)->ReadAll(1000));
  EXPECT_EQ(to_hits_, 0);
}

TEST_F(HttpTest, CancelInterruptsABodyMidway) {
  base::Context ctx = base::Context::Background().WithCancel();
  auto resp = Do(Get("/stall-body"), ctx);
  ASSERT_TRUE(resp) << resp.error().text();
  std::string got;
  char buf[64];
  while (got.size() < 5) {
    auto n = (*resp)->Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "part1");

  auto start = std::chrono::steady_clock::now();
  base::Task canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto n = (*resp)->Read(buf, sizeof buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Is(base::ErrCanceled)) << n.error().text();
  EXPECT_EQ(n.error().text(), "Get \"" + server_.url() + "/stall-body\": context canceled");
  EXPECT_LT(SecondsSince(start), 1.0);
  // The transfer stays ended.
  EXPECT_FALSE((*resp)->Read(buf, sizeof buf));
}

TEST_F(HttpTest, StallTimeoutEndsASilentTransfer) {
  // Headers that never come, and a body that stops midway, both fail.
  for (const char* path : {"/stall-headers", "/stall-body"}) {
    SCOPED_TRACE(path);
    Request req = Get(path);
    req.stall_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    std::string got = Fetch(req);
    EXPECT_THAT(got, HasSubstr("stalled: no data for 300 ms"));
    EXPECT_GE(SecondsSince(start), 0.3);
    EXPECT_LT(SecondsSince(start), 5.0);
  }
}

TEST_F(HttpTest, StallTimeoutDoesNotCountASlowReader) {
  Request req = Get("/big");
  req.stall_timeout = 1s;
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().text();
  char first[16];
  auto got = (*resp)->Read(first, sizeof first);
  ASSERT_TRUE(got) << got.error().text();
  std::this_thread::sleep_for(2s);  // the transfer waits on us, not on the server
  auto body = (*resp)->ReadAll(10 << 20);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->size() + *got, size_t{5} << 20);
}

TEST_F(HttpTest, DeadlineEndsAWaitForHeaders) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithTimeout(30s);
  auto start = std::chrono::steady_clock::now();
  base::Task expire([&] {
    if (arrived_.Wait(base::Context::Background(), 2s)) clock.Advance(30s);
  });
  auto resp = Do(Get("/stall-headers"), ctx);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(base::ErrDeadlineExceeded)) << resp.error().text();
  EXPECT_LT(SecondsSince(start), 1.0);
}

TEST_F(HttpTest, DeadlineEndsAnUploadMidway) {
  base::Context ctx = base::Context::Background().WithTimeout(200ms);
  auto start = std::chrono::steady_clock::now();
  auto resp = Do({"PUT",
                  server_.url() + "/record",
                  {},
                  Body::Stream(std::make_shared<testkit::EndlessReader>(), -1)},
                 ctx);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(base::ErrDeadlineExceeded)) << resp.error().text();
  EXPECT_LT(SecondsSince(start), 1.5);
  EXPECT_EQ(hits_, 0);
}

TEST_F(HttpTest, EndedContextSendsNothing) {
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto resp = Do(Get("/record"), ctx);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(base::ErrCanceled));
  EXPECT_EQ(hits_, 0);
}

TEST_F(HttpTest, SequentialRequestsShareAConnection) {
  std::string first = Fetch(Get("/port"));
  std::string second = Fetch(Get("/port"));
  EXPECT_THAT(first, Not(StartsWith("error")));
  EXPECT_EQ(first, second);
}

// Transfers reuse the handles of ended ones: nothing of an earlier request
// (method, body, headers, a failed upload) may reach the next one.
TEST_F(HttpTest, NothingCarriesOverToTheNextRequest) {
  const std::string url = server_.url() + "/record";
  const Headers token = {{"X-Token", "old"}, {"Content-Type", "text/old"}};
  const Request before[] = {
      {"HEAD", server_.url() + "/ten", token, {}},
      {"POST", url, token, Body::Bytes("posted")},
      {"PUT", url, token, Body::Stream(std::make_shared<testkit::TrickleReader>("chunked", 2), -1)},
      {"DELETE", url, token, {}},
      {"PUT", url, token,
       Body::Stream(std::make_shared<testkit::FailingReader>(kDiskGone, 100), -1)},
      {"GET", server_.url() + "/from", token, {}},
  };
  for (const Request& req : before) {
    SCOPED_TRACE(req.method + " " + req.url);
    Fetch(req);
    EXPECT_EQ(Fetch(Get("/echo")), "hello ");
    EXPECT_EQ(Fetch(Get("/record")), "done GET");
    Seen s = seen();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.body, "");
    EXPECT_FALSE(s.has_content_length);
    EXPECT_EQ(s.transfer_encoding, "");
  }
  EXPECT_EQ(to_hits_, 0);
}

TEST_F(HttpTest, CloseDropsTheRest) {
  auto resp = Do(Get("/big"));
  ASSERT_TRUE(resp);
  char buf[10];
  ASSERT_TRUE((*resp)->Read(buf, sizeof buf));
  (*resp)->Close();
  EXPECT_FALSE((*resp)->Read(buf, sizeof buf));
  EXPECT_EQ((*resp)->status(), 200);
  // An unread answer destroyed mid-body leaves the client sound.
  { auto dropped = Do(Get("/big")); }
  EXPECT_EQ(Fetch(Get("/ten")), "0123456789");
}

TEST_F(HttpTest, BadRequestsAndTransportFailures) {
  LoopbackServer gone;
  ASSERT_TRUE(gone.Start().ok());
  std::string closed = gone.url() + "/x";
  gone.Stop();

  struct Case {
    Request req;
    std::string want_prefix;
  };
  const Case cases[] = {
      {{"GET", closed, {}, {}}, "Get \"" + closed + "\": "},
      {{"GET", "file:///etc/hostname", {}, {}}, "Get \"file:///etc/hostname\": "},
      {{"GET", "not a url", {}, {}}, "Get \"not a url\": "},
      {{"GET", server_.url() + "/record", {{"X-A", "1\r\nX-Injected: 1"}}, {}}, "Get "},
      {{"GET", server_.url() + "/record", {{"Bad Name", "1"}}, {}}, "Get "},
      {{"GE T", server_.url() + "/record", {}, {}}, "Ge t "},
      {{"PUT", server_.url() + "/record", {}, Body::Stream(nullptr, 3)}, "Put "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.req.method + " " + c.req.url);
    auto resp = Do(c.req);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().text(), StartsWith(c.want_prefix));
    EXPECT_FALSE(resp.error().Is(base::ErrCanceled));
  }
  EXPECT_EQ(hits_, 0);
}

TEST_F(HttpTest, ConcurrentRequestsShareThePool) {
  std::atomic<int> good{0};
  {
    std::vector<base::Task> tasks;
    for (int t = 0; t < 4; t++) {
      tasks.emplace_back([&] {
        for (int i = 0; i < 25; i++) {
          if (Fetch(Get("/ten")) == "0123456789") good++;
        }
      });
    }
  }
  EXPECT_EQ(good, 100);
}

// A bare HTTP/1.1 server on loopback that answers each connection with
// `serve` (given the socket and the connection's number), to see exactly what
// the client sends and to misbehave as a pooled connection can.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd, int conn)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = base::Task([this] {
      for (int conn = 0;; conn++) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        conn_ = c;
        serve_(c, conn);
        conn_ = -1;
        close(c);
      }
    });
  }
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    // A connection the client keeps in its pool would hold the acceptor.
    if (int c = conn_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    acceptor_.Join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One request off the socket: its header block and its body (by its
  // Content-Length); empty when the client closed first.
  static std::string ReadRequest(int fd) {
    std::string got;
    char buf[16 << 10];
    size_t need = std::string::npos;
    while (got.size() < need) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      got.append(buf, static_cast<size_t>(n));
      if (size_t end = got.find("\r\n\r\n"); need == std::string::npos && end != got.npos) {
        size_t at = got.find("Content-Length: ");
        size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
        need = end + 4 + length;
      }
    }
    return got;
  }
  static void Answer(int fd, std::string_view extra = "") {
    std::string a = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + std::string(extra) + "\r\nok";
    send(fd, a.data(), a.size(), MSG_NOSIGNAL);
  }

 private:
  std::function<void(int, int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> conn_{-1};
  base::Task acceptor_;
};

// Bytes are handed to curl whole: exactly the request as it was asked
// for, with no header of curl's own making (a form type, an Expect).
TEST(HttpBodies, BytesGoWholeWithNoHeaderAdded) {
  const std::string body = Pattern(2048);
  std::mutex mu;
  std::vector<std::string> requests;
  RawServer server([&](int fd, int) {
    for (;;) {
      std::string got = RawServer::ReadRequest(fd);
      if (got.empty()) return;
      {
        std::lock_guard lock(mu);
        requests.push_back(got);
      }
      RawServer::Answer(fd);
    }
  });
  struct Case {
    std::string method;
    Headers headers;
    std::string want_type;  // the request's Content-Type line, "" for none
  };
  const Case cases[] = {
      {"PUT", {}, ""},
      {"POST", {}, ""},
      {"POST", {{"Content-Type", "application/json"}}, "Content-Type: application/json\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.want_type);
    auto resp = Client::Shared().Do(base::Context::Background(),
                                    {c.method, server.url() + "/up", c.headers, Body::Bytes(body)});
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(*(*resp)->ReadAll(100), "ok");
    std::lock_guard lock(mu);
    ASSERT_FALSE(requests.empty());
    const std::string& got = requests.back();
    EXPECT_THAT(got, StartsWith(c.method + " /up HTTP/1.1\r\n"));
    EXPECT_THAT(got, ::testing::EndsWith("\r\n\r\n" + body));
    EXPECT_THAT(got, HasSubstr("Content-Length: 2048\r\n"));
    EXPECT_THAT(got, Not(HasSubstr("Expect:")));
    if (c.want_type.empty()) {
      EXPECT_THAT(got, Not(HasSubstr("Content-Type")));
    } else {
      EXPECT_THAT(got, HasSubstr(c.want_type));
    }
  }
}

// A pooled connection that the server drops after reading a request, before
// answering: curl sends the request again on a fresh connection. Bytes go
// again whole, small or large; a stream that was read cannot be rewound, and
// the request fails rather than going out short.
TEST(HttpBodies, ARequestRepeatedOnAFreshConnectionSendsItsBodyAgain) {
  struct Case {
    std::string name;
    std::function<Body()> body;
    std::string want;  // what the second connection receives ("": the request fails)
  };
  const Case cases[] = {
      {"small bytes", [] { return Body::Bytes(Pattern(2000)); }, Pattern(2000)},
      {"large bytes", [] { return Body::Bytes(Pattern(300000)); }, Pattern(300000)},
      {"stream",
       [] { return Body::Stream(std::make_shared<base::StringReader>(Pattern(3000)), 3000); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::string again;
    RawServer server([&](int fd, int conn) {
      if (conn == 0) {
        RawServer::ReadRequest(fd);
        RawServer::Answer(fd);  // kept alive: the client pools the connection
        RawServer::ReadRequest(fd);
        return;  // closed without an answer
      }
      std::string req = RawServer::ReadRequest(fd);
      {
        std::lock_guard lock(mu);
        again = req;
      }
      RawServer::Answer(fd, "Connection: close\r\n");
    });
    auto first =
        Client::Shared().Do(base::Context::Background(), {"GET", server.url() + "/a", {}, {}});
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*(*first)->ReadAll(100), "ok");
    auto resp = Client::Shared().Do(base::Context::Background(),
                                    {"PUT", server.url() + "/b", {}, c.body()});
    std::lock_guard lock(mu);
    if (c.want.empty()) {
      EXPECT_FALSE(resp);
      EXPECT_EQ(again, "");
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(*(*resp)->ReadAll(100), "ok");
    EXPECT_THAT(again, StartsWith("PUT /b HTTP/1.1\r\n"));
    EXPECT_TRUE(again.ends_with("\r\n\r\n" + c.want)) << again.size() << " bytes";
  }
}

TEST(Escape, GoCompatible) {
  struct Case {
    std::string in, query, path;
  };
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a/b?c;d,e", "a%2Fb%3Fc%3Bd%2Ce", "a%2Fb%3Fc%3Bd%2Ce"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {"100%", "100%25", "100%25"},
      {"é\x01", "%C3%A9%01", "%C3%A9%01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
}

TEST(Escape, FormEncodeSortsKeysAndKeepsValueOrder) {
  EXPECT_EQ(FormEncode({}), "");
  EXPECT_EQ(FormEncode({{"b", "x y"}, {"a", "1"}, {"b", "2"}, {"a", "0"}, {"c&d", "="}}),
            "a=1&a=0&b=x+y&b=2&c%26d=%3D");
}

#ifndef NDEBUG
TEST(HttpDeathTest, ARequestWhereBlockingIsAFaultAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        base::ScopedDisallowBlocking held("mu");
        (void)Client::Shared().Do(base::Context::Background(),
                                  Request{"GET", "http://127.0.0.1:9/", {}, {}});
      },
      "a web request while holding mu");
}
#endif

}  // namespace
}  // namespace web
