#include "worldstore/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/hash.h"
#include "codec/zstd.h"
#include "testing/fake_clock.h"
#include "testing/fake_store.h"
#include "testing/log_capture.h"
#include "testing/streams.h"
#include "worldstore/transport_internal.h"

namespace worldsync {
namespace {

using namespace std::chrono_literals;
using testkit::FakeStore;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetHomeDoorsForTesting();
    ASSERT_TRUE(store_.Start().ok());
    client_.Server = store_.url();
    client_.Token = "tok";
    client_.PC = "pc-1";
  }

  FakeStore store_;
  Client client_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(ClientTest, RequestAddressAndCommonHeaders) {
  struct Case {
    std::string server_suffix, token, pc;
    std::string want_auth;  // as the server reads it
    bool want_pc;
  } cases[] = {
      {"", "tok", "pc-1", "Bearer tok", true},
      {"///", "tok", "", "Bearer tok", false},
      {"/", "", "pc-2", "Bearer", true},  // "Bearer " on the wire; the server trims the space
  };
  for (const auto& c : cases) {
    store_.ClearRequests();
    Client cl = client_;
    cl.Server = store_.url() + c.server_suffix;
    cl.Token = c.token;
    cl.PC = c.pc;
    web::Headers mine = {
        {"authorization", "Bearer other"}, {"X-Gravelin-Mods", "0"}, {"X-Mine", "kept"}};
    auto resp = do_(ctx_, cl, "GET", "/v1/folders", {{"b", "x y"}, {"a", "1&2"}}, mine);
    ASSERT_TRUE(resp) << resp.error().text();
    (*resp)->Close();
    auto got = store_.Requests();
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    EXPECT_EQ(r.path, "/v1/folders") << c.server_suffix;
    EXPECT_EQ(r.Param("a"), "1&2");
    EXPECT_EQ(r.Param("b"), "x y");
    EXPECT_EQ(r.headers.count("Authorization"), 1u);
    EXPECT_EQ(r.Header("Authorization"), c.want_auth);
    EXPECT_EQ(r.Header("X-Gravelin-Mods"), "1");
    EXPECT_EQ(r.Header("X-Mine"), "kept");
    EXPECT_EQ(r.headers.count("X-Gravelin-Pc"), c.want_pc ? 1u : 0u);
    if (c.want_pc) {
      EXPECT_EQ(r.Header("X-Gravelin-Pc"), c.pc);
    }
  }
}

// The HTTP server above trims header values, so the bare wire shows that an
// empty token still goes out as "Bearer " with its space.
TEST(WireTest, EmptyTokenSendsBearerWithItsSpace) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string seen;
  base::Task peer([&] {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    while (seen.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
    close(conn);
  });
  Client cl;
  cl.Server = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto resp = do_(base::Context::Background().WithTimeout(10s), cl, "GET", "/v1/folders", {}, {});
  peer.Join();
  close(listener);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_NE(seen.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("X-Gravelin-Pc"), std::string::npos) << seen;
}

TEST_F(ClientTest, BodyOfKnownLengthIsNotChunked) {
  store_.Route("PUT", "/v1/echo", [](FakeStore::Call& c) { c.Reply(200, base::Json::object()); });
  struct Case {
    const char* name;
    web::Body body;
    bool chunked;
  } cases[] = {
      {"bytes", web::Body::Bytes("hello"), false},
      {"stream with length", web::Body::Stream(std::make_shared<base::StringReader>("hello"), 5),
       false},
      {"stream without length",
       web::Body::Stream(std::make_shared<base::StringReader>("hello"), -1), true},
  };
  for (auto& c : cases) {
    store_.ClearRequests();
    auto resp = do_(ctx_, client_, "PUT", "/v1/echo", {}, {}, c.body);
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().text();
    (*resp)->Close();
    auto r = store_.Requests().at(0);
    EXPECT_EQ(r.body, "hello") << c.name;
    EXPECT_EQ(r.chunked, c.chunked) << c.name;
    EXPECT_EQ(r.Header("Content-Length"), c.chunked ? "" : "5") << c.name;
  }
}

Host hostOf(std::string world, std::string person) {
  Host h;
  h.World = std::move(world);
  h.Person = std::move(person);
  return h;
}

TEST_F(ClientTest, ErrorAnswers) {
  std::string huge(5 << 20, 'x');
  struct Case {
    int status;
    std::string body;
    HTTPError want;
  } cases[] = {
      {404,
       R"({"error":"not_found","message":"No world.","missing":["aa","bb"],"host":{"world":"w","person":"Ann"}})",
       {404, "not_found", "No world.", {"aa", "bb"}, hostOf("w", "Ann")}},
      {500, "  plain text oops\n", {500, "", "plain text oops", {}, std::nullopt}},
      {502, "", {502, "", "", {}, std::nullopt}},
      {409, huge, {409, "", std::string(4 << 20, 'x'), {}, std::nullopt}},  // cut at 4 MiB
      {503, R"({"error":"files_away"})", {503, "files_away", "", {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    store_.FailNext("GET", "/v1/folders", c.status, c.body);
    auto resp = do_(ctx_, client_, "GET", "/v1/folders", {}, {});
    ASSERT_FALSE(resp) << c.status;
    const HTTPError* e = resp.error().As<HTTPError>();
    ASSERT_NE(e, nullptr) << resp.error().text().substr(0, 200);
    EXPECT_EQ(e->Status, c.want.Status);
    EXPECT_EQ(e->Code, c.want.Code);
    EXPECT_EQ(e->Message.size(), c.want.Message.size()) << c.status;
    if (c.want.Message.size() < 100) {
      EXPECT_EQ(e->Message, c.want.Message);
    }
    EXPECT_EQ(e->Missing, c.want.Missing);
    EXPECT_EQ(e->Host, c.want.Host);
    EXPECT_EQ(IsFilesAway(base::Wrap(resp.error(), "save")), c.status == 503);
  }
  store_.FailJson("GET", "/v1/folders", 404, "not_found", "No world.");
  auto resp = do_(ctx_, client_, "GET", "/v1/folders", {}, {});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "server: 404 not_found: No world.");
  EXPECT_FALSE(IsFilesAway(base::Error::New("server: 503 files_away: ")));
}

// A redirect is an answer like any other, so the token never reaches the
// host it points to.
TEST_F(ClientTest, RedirectIsNotFollowed) {
  FakeStore elsewhere;
  ASSERT_TRUE(elsewhere.Start().ok());
  std::string target = elsewhere.url() + "/v1/folders";
  store_.Route("GET", "/v1/folders",
               [target](FakeStore::Call& c) { c.res.set_redirect(target, 302); });
  Client cl = client_;
  auto list = cl.Worlds(ctx_);
  ASSERT_FALSE(list);
  const HTTPError* e = list.error().As<HTTPError>();
  ASSERT_NE(e, nullptr) << list.error().text();
  EXPECT_EQ(e->Status, 302);
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(ClientTest, JSONCalls) {
  store_.Route("POST", "/v1/echo", [](FakeStore::Call& c) {
    c.res.set_content(R"({"got":)" + c.req.body + R"(} {"second":1})", "application/json");
  });
  store_.Route("POST", "/v1/bad",
               [](FakeStore::Call& c) { c.res.set_content("not json", "text/plain"); });

  base::Json request = {{"name", "Isle"}, {"n", 2}};
  base::Json answer;
  ASSERT_TRUE(doJSON(ctx_, client_, "POST", "/v1/echo", {}, {{"Content-Type", "text/plain"}},
                     &request, &answer)
                  .ok());
  EXPECT_EQ(base::DumpJson(answer, base::JsonStyle::kCompact), R"({"got":{"name":"Isle","n":2}})");
  auto r = store_.Requests().back();
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.headers.count("Content-Type"), 1u);
  EXPECT_FALSE(r.chunked);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

  // Without a target the answer is read and dropped; a bad answer only fails
  // when it is to be decoded.
  EXPECT_TRUE(doJSON(ctx_, client_, "POST", "/v1/bad", {}, {}, nullptr, nullptr).ok());
  base::Error err = doJSON(ctx_, client_, "POST", "/v1/bad", {}, {}, nullptr, &answer);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.As<HTTPError>(), nullptr);
  // No request value: no body, no content type.
  EXPECT_EQ(store_.Requests().back().Header("Content-Type"), "");
}

// --- Retry rule --------------------------------------------------------------

base::Error answer(int status, std::string code = {}) {
  return HTTPError{status, code, "", {}, {}}.ToError();
}

TEST(RetryTest, Rule) {
  const base::Error transport = base::Error::New("connection refused");
  struct Case {
    const char* name;
    std::vector<base::Error> tries;  // what each try returns; past the end: success
    size_t want_tries;
    std::vector<base::Duration> want_waits;
    bool want_ok;
  } cases[] = {
      {"files away twice",
       {answer(503, "files_away"), answer(503, "files_away")},
       2,
       {500ms},
       false},
      {"other 503 six times",
       std::vector<base::Error>(7, answer(503, "busy")),
       6,
       {500ms, 1s, 2s, 4s, 8s},
       false},
      {"404 once", {answer(404)}, 1, {}, false},
      {"422 once", {answer(422, "mismatch")}, 1, {}, false},
      {"a redirect once", {answer(302)}, 1, {}, false},
      {"transport then success", {transport}, 2, {500ms}, true},
      {"files away then 500 then success",
       {answer(503, "files_away"), answer(500)},
       3,
       {500ms, 1s},
       true},
      {"files away after a 500", {answer(500), answer(503, "files_away")}, 2, {500ms}, false},
  };
  for (const auto& c : cases) {
    testkit::FakeClock clock;
    base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
    std::atomic<size_t> tries{0};
    base::Error result;
    base::Task task([&] {
      result = retry(ctx, [&]() -> base::Error {
        size_t i = tries++;
        return i < c.tries.size() ? c.tries[i] : base::Error();
      });
    });
    for (base::Duration wait : c.want_waits) {
      ASSERT_TRUE(clock.WaitForTimers(1)) << c.name;
      clock.Advance(wait - 1ms);
      ASSERT_EQ(clock.Pending(), 1u) << c.name << ": waited less than " << wait.count();
      clock.Advance(1ms);
    }
    ctx.Cancel();  // a wait too many ends with the context's error
    task.Join();
    EXPECT_EQ(tries.load(), c.want_tries) << c.name;
    EXPECT_EQ(result.ok(), c.want_ok) << c.name << ": " << result.text();
    if (!c.want_ok) {
      EXPECT_EQ(result.text(), c.tries[c.want_tries - 1].text()) << c.name;
    }
  }
}

TEST(RetryTest, ContextEndingDuringAWaitEndsIt) {
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock).WithCancel();
  int tries = 0;
  base::Error result;
  base::Task task([&] {
    result = retry(ctx, [&] {
      tries++;
      return answer(500);
    });
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  ctx.Cancel();
  task.Join();
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(result.Is(base::ErrCanceled)) << result.text();
}

// --- Blobs -------------------------------------------------------------------

std::string someBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7919) % 251);
  return s;
}

TEST_F(ClientTest, BlobUploads) {
  const std::string base_bytes = someBytes(10000);
  const std::string file = someBytes(20000);
  const std::string sha = codec::Sha256Hex(file);
  const std::string base_sha = store_.PutBlob(base_bytes);
  // A stand-in pack format: the bytes to append to the base.
  store_.SetPackApplier(
      [](std::string_view base, std::string_view pack, int64_t) -> base::Result<std::string> {
        return std::string(base) + std::string(pack);
      });
  std::string packed_file = base_bytes + "tail";
  auto zstd = codec::ZstdCompress(file, 1);
  ASSERT_TRUE(zstd);

  struct Case {
    const char* name;
    std::string kind, hash, base;
    web::Body body;
    int64_t size;
    bool chunked;
    int want_status;  // 0: stored
  } cases[] = {
      {.name = "full stream",
       .kind = "full",
       .hash = sha,
       .base = "",
       .body = web::Body::Stream(std::make_shared<base::StringReader>(file), -1),
       .size = 20000,
       .chunked = false,
       .want_status = 0},
      {.name = "zstd stream",
       .kind = "zstd",
       .hash = sha,
       .base = "",
       .body = web::Body::Stream(std::make_shared<base::StringReader>(*zstd), 123),
       .size = 20000,
       .chunked = true,
       .want_status = 0},
      {.name = "pack bytes",
       .kind = "pack",
       .hash = codec::Sha256Hex(packed_file),
       .base = base_sha,
       .body = web::Body::Bytes("tail"),
       .size = 10004,
       .chunked = false,
       .want_status = 0},
      {.name = "wrong content",
       .kind = "full",
       .hash = codec::Sha256Hex("other"),
       .base = "",
       .body = web::Body::Bytes(file),
       .size = 20000,
       .chunked = false,
       .want_status = 422},
      {.name = "wrong size",
       .kind = "full",
       .hash = sha,
       .base = "",
       .body = web::Body::Bytes(file),
       .size = 19999,
       .chunked = false,
       .want_status = 422},
  };
  for (auto& c : cases) {
    store_.ClearRequests();
    base::Error err = putBlobAt(ctx_, client_, c.hash, c.base, c.kind, c.size, c.body);
    auto reqs = store_.Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const auto& r = reqs[0];
    EXPECT_EQ(r.path, "/v1/blobs/" + c.hash) << c.name;
    EXPECT_EQ(r.Header("X-Gravelin-Body"), c.kind) << c.name;
    EXPECT_EQ(r.Header("X-Gravelin-Size"), std::to_string(c.size)) << c.name;
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream") << c.name;
    EXPECT_EQ(r.chunked, c.chunked) << c.name;
    EXPECT_EQ(r.Param("base"), c.base) << c.name;
    EXPECT_EQ(r.query.count("base"), c.base.empty() ? 0u : 1u) << c.name;
    if (c.want_status == 0) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
      EXPECT_TRUE(store_.Blob(c.hash).has_value()) << c.name;
    } else {
      const HTTPError* e = err.As<HTTPError>();
      ASSERT_NE(e, nullptr) << c.name << ": " << err.text();
      EXPECT_EQ(e->Status, c.want_status) << c.name;
    }
  }
  EXPECT_EQ(store_.Blob(sha), file);

  // Arguments that cannot name a blob never reach the store.
  store_.ClearRequests();
  EXPECT_FALSE(
      putBlobAt(ctx_, client_, "../../v1/friends", "", "full", 1, web::Body::Bytes("x")).ok());
  EXPECT_FALSE(putBlobAt(ctx_, client_, sha, "", "gzip", 1, web::Body::Bytes("x")).ok());
  EXPECT_FALSE(getBlobAt(ctx_, client_, std::string(64, 'A')));
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(ClientTest, BlobDownloads) {
  const std::string file = someBytes(5000);
  const std::string have = store_.PutBlob(someBytes(4000));
  const std::string sha = store_.PutBlob(file);
  store_.SetPackMaker(
      [](std::string_view, std::string_view) { return std::optional<std::string>("PACK"); });

  struct Case {
    const char* name;
    bool serve_zstd, omit_header;
    std::string have;
    std::string want_kind, want_body;
  } cases[] = {
      {.name = "full",
       .serve_zstd = false,
       .omit_header = false,
       .have = "",
       .want_kind = "full",
       .want_body = file},
      {.name = "no kind header means full",
       .serve_zstd = false,
       .omit_header = true,
       .have = "",
       .want_kind = "full",
       .want_body = file},
      {.name = "zstd",
       .serve_zstd = true,
       .omit_header = false,
       .have = "",
       .want_kind = "zstd",
       .want_body = *codec::ZstdCompress(file, 1)},
      {.name = "pack against what is held",
       .serve_zstd = false,
       .omit_header = false,
       .have = have,
       .want_kind = "pack",
       .want_body = "PACK"},
  };
  for (const auto& c : cases) {
    store_.With([&](FakeStore::State& s) {
      s.serve_zstd = c.serve_zstd;
      s.omit_body_header = c.omit_header;
    });
    store_.ClearRequests();
    auto blob = getBlobAt(ctx_, client_, sha, c.have);
    ASSERT_TRUE(blob) << c.name << ": " << blob.error().text();
    EXPECT_EQ(blob->Kind, c.want_kind) << c.name;
    auto body = blob->Body->ReadAll(1 << 20);
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(*body, c.want_body) << c.name;
    auto r = store_.Requests().at(0);
    EXPECT_EQ(r.Header("X-Gravelin-Accept"), "zstd");
    EXPECT_EQ(r.Param("have"), c.have);
  }

  auto missing = getBlobAt(ctx_, client_, codec::Sha256Hex("nothing"));
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().As<HTTPError>(), nullptr);
  EXPECT_EQ(missing.error().As<HTTPError>()->Status, 404);
}

TEST_F(ClientTest, BodyCutShortIsAnError) {
  const std::string sha = store_.PutBlob(someBytes(100000));
  store_.Cut("GET", "/v1/blobs/.*");
  auto blob = getBlobAt(ctx_, client_, sha);
  ASSERT_TRUE(blob) << blob.error().text();
  auto body = blob->Body->ReadAll(1 << 20);
  EXPECT_FALSE(body);
}

// The caller's cancel or time-out ends a transfer at once, also halfway
// through a body, in either direction.
TEST_F(ClientTest, CancelOrTimeOutInterruptsATransferMidBody) {
  const std::string sha = store_.PutBlob(someBytes(200000));
  struct Case {
    const char* name;
    bool upload;
    bool deadline;  // else cancelled
  } cases[] = {
      {"download cancelled", false, false},
      {"download timed out", false, true},
      {"upload cancelled", true, false},
      {"upload timed out", true, true},
  };
  for (const auto& c : cases) {
    testkit::FakeClock clock;
    base::Context ctx = ctx_.WithClock(clock).WithCancel().WithTimeout(1min);
    auto end = [&] {
      std::this_thread::sleep_for(50ms);
      if (c.deadline) {
        clock.Advance(1min);
      } else {
        ctx.Cancel();
      }
    };
    base::Error err;
    std::chrono::steady_clock::time_point start;
    if (c.upload) {
      start = std::chrono::steady_clock::now();
      base::Task ender(end);
      err = putBlobAt(ctx, client_, sha, "", "zstd", 200000,
                      web::Body::Stream(std::make_shared<testkit::EndlessReader>(), -1));
    } else {
      store_.StallBody("GET", "/v1/blobs/.*");
      auto blob = getBlobAt(ctx, client_, sha);
      ASSERT_TRUE(blob) << c.name << ": " << blob.error().text();
      char buf[1000];
      auto first = blob->Body->Read(buf, sizeof buf);
      ASSERT_TRUE(first && *first > 0) << c.name;
      start = std::chrono::steady_clock::now();
      base::Task ender(end);
      auto rest = blob->Body->ReadAll(1 << 20);
      ASSERT_FALSE(rest) << c.name;
      err = rest.error();
    }
    EXPECT_TRUE(err.Is(c.deadline ? base::ErrDeadlineExceeded : base::ErrCanceled))
        << c.name << ": " << err.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
  }
  store_.ReleaseStalls();
}

// --- The file store at home ------------------------------------------------

class HomeTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_TRUE(home_.Start().ok());
    home_.SetHealth("veltrin-files");
    home_.AddAccount("pass", "home");
    client_.Log = log_.logger();
  }
  void announce(int64_t expires) { store_.SetHome({home_.url() + "/"}, "pass", expires); }

  FakeStore home_;
  testkit::LogCapture log_;
};

TEST_F(HomeTest, FreshnessOfTheRememberedAnswer) {
  const int64_t start = base::UnixMillis(testkit::FakeClock::DefaultStart());
  struct Case {
    const char* name;
    bool announce;
    int64_t expires;       // relative to the start
    base::Duration later;  // when asked again
    bool asks_again;
  } cases[] = {
      {"no pass, 9:59 later", false, 0, 599s, false},
      {"no pass, 10 minutes later", false, 0, 10min, true},
      {"pass for an hour, 9:59 later", true, 3600'000, 599s, false},
      {"pass for an hour, 10 minutes later", true, 3600'000, 10min, true},
      {"pass expiring within 10 minutes", true, 9 * 60'000, 0s, true},
  };
  for (const auto& c : cases) {
    ForgetHomeDoorsForTesting();
    testkit::FakeClock clock;
    base::Context ctx = ctx_.WithClock(clock);
    if (c.announce) {
      announce(start + c.expires);
    } else {
      store_.With([](FakeStore::State& s) { s.home = base::Json::object(); });
    }
    store_.ClearRequests();
    HomeDoor first = home(ctx, client_);
    EXPECT_EQ(first.url.empty(), !c.announce) << c.name;
    clock.Advance(c.later);
    HomeDoor again = home(ctx, client_);
    EXPECT_EQ(again.url, first.url) << c.name;
    EXPECT_EQ(store_.Requests("GET", "/v1/files/home").size(), c.asks_again ? 2u : 1u) << c.name;
  }
  // The ask carries the common headers.
  auto r = store_.Requests("GET", "/v1/files/home").at(0);
  EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
  EXPECT_EQ(r.Header("X-Gravelin-Pc"), "pc-1");
  EXPECT_NE(
      log_.text().find("INFO world files go straight to the file store at home at=" + home_.url()),
      std::string::npos)
      << log_.text();
}

TEST_F(HomeTest, HealthProbe) {
  struct Case {
    int status;
    std::string body;
    bool healthy;
  } cases[] = {
      {200, R"({"id":"veltrin-files"})", true},    {200, R"({"id":"other-files"})", false},
      {200, R"({"name":"veltrin-files"})", false}, {200, "veltrin-files", false},
      {500, R"({"id":"veltrin-files"})", false},
  };
  for (const auto& c : cases) {
    home_.FailNext("GET", "/healthz", c.status, c.body);
    EXPECT_EQ(homeAnswers(ctx_, home_.url() + "//"), c.healthy) << c.body;
  }
  auto r = home_.Requests("GET", "/healthz").at(0);
  EXPECT_EQ(r.headers.count("Authorization"), 0u);
  EXPECT_EQ(r.headers.count("X-Gravelin-Mods"), 0u);
}

TEST_F(HomeTest, FirstAddressSilentSecondAnswers) {
  FakeStore silent;
  ASSERT_TRUE(silent.Start().ok());
  silent.SetHealth("veltrin-files");
  silent.Stall("GET", "/healthz");
  store_.SetHome({silent.url(), home_.url()}, "pass",
                 base::UnixMillis(testkit::FakeClock::DefaultStart()) + 3600'000);
  testkit::FakeClock clock;
  base::Context ctx = ctx_.WithClock(clock);
  HomeDoor door;
  base::Task task([&] { door = home(ctx, client_); });
  ASSERT_TRUE(silent.WaitForRequests(1, "GET", "/healthz"));
  clock.Advance(1500ms);
  task.Join();
  EXPECT_EQ(door.url, home_.url());
  EXPECT_EQ(door.pass, "pass");
  silent.ReleaseStalls();
}

TEST_F(HomeTest, UploadsGoHomeAndTheLongWayAfterAFailure) {
  testkit::FakeClock clock;
  base::Context ctx = ctx_.WithClock(clock);
  announce(base::UnixMillis(clock.Now()) + 3600'000);
  const std::string file = someBytes(3000);
  const std::string sha = codec::Sha256Hex(file);
  auto put = [&] { return putBlob(ctx, client_, sha, "", "full", 3000, web::Body::Bytes(file)); };

  ASSERT_TRUE(put().ok());
  auto at_home = home_.Requests("PUT", "/v1/blobs/.*");
  ASSERT_EQ(at_home.size(), 1u);
  EXPECT_EQ(at_home[0].Header("Authorization"), "Bearer pass");
  EXPECT_EQ(at_home[0].headers.count("X-Gravelin-Pc"), 0u);
  EXPECT_TRUE(store_.Requests("PUT", "/v1/blobs/.*").empty());

  // A refusal at home stands; the home store is still used afterwards.
  home_.FailJson("PUT", "/v1/blobs/.*", 422, "mismatch");
  base::Error refused = put();
  ASSERT_NE(refused.As<HTTPError>(), nullptr);
  EXPECT_EQ(refused.As<HTTPError>()->Status, 422);
  ASSERT_TRUE(put().ok());
  EXPECT_EQ(home_.Requests("PUT", "/v1/blobs/.*").size(), 3u);

  // Any other failure is a plain error, so retry's next try goes the long way.
  home_.FailJson("PUT", "/v1/blobs/.*", 401, "unauthorized");
  std::vector<std::string> errors;
  base::Error result;
  base::Task task([&] {
    result = retry(ctx, [&] {
      base::Error err = putBlob(ctx, client_, sha, "", "full", 3000, web::Body::Bytes(file));
      if (!err.ok()) errors.push_back(err.text());
      return err;
    });
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(500ms);
  task.Join();
  EXPECT_TRUE(result.ok()) << result.text();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "at home: server: 401 unauthorized: ");
  EXPECT_EQ(store_.Requests("PUT", "/v1/blobs/.*").size(), 1u);
  EXPECT_NE(log_.text().find("INFO file store at home didn't take a file; going the long way err="),
            std::string::npos);
}

TEST_F(HomeTest, DownloadsFallBackWithinTheCall) {
  announce(base::UnixMillis(base::RealClock().Now()) + 3600'000);
  const std::string file = someBytes(3000);
  const std::string sha = store_.PutBlob(file);  // only the world store has it

  auto blob = getBlob(ctx_, client_, sha);
  ASSERT_TRUE(blob) << blob.error().text();
  EXPECT_EQ(*blob->Body->ReadAll(1 << 20), file);
  EXPECT_EQ(home_.Requests("GET", "/v1/blobs/.*").size(), 1u);
  EXPECT_EQ(store_.Requests("GET", "/v1/blobs/.*").size(), 1u);
  EXPECT_NE(log_.text().find("INFO file store at home didn't give a file; going the long way err="),
            std::string::npos);

  // Forgotten: the next download goes straight to the world store, and so
  // does atHome until the answer is stale.
  ASSERT_TRUE(getBlob(ctx_, client_, sha));
  EXPECT_EQ(home_.Requests("GET", "/v1/blobs/.*").size(), 1u);
  EXPECT_FALSE(atHome(ctx_, client_).has_value());
  EXPECT_EQ(store_.Requests("GET", "/v1/files/home").size(), 1u);
}

// The caller's own cancel is not held against the home store: it reaches
// the caller as it is, and the home store stays in use.
TEST_F(HomeTest, CancelDuringATransferAtHomeKeepsTheHomeStore) {
  announce(base::UnixMillis(base::RealClock().Now()) + 3600'000);
  const std::string file = someBytes(3000);
  const std::string sha = store_.PutBlob(file);
  home_.PutBlob(file);
  for (bool upload : {true, false}) {
    home_.Stall(upload ? "PUT" : "GET", "/v1/blobs/.*");
    base::Context ctx = ctx_.WithCancel();
    base::Task canceller([&] {
      home_.WaitForRequests(1, upload ? "PUT" : "GET", "/v1/blobs/.*");
      ctx.Cancel();
    });
    base::Error err = upload ? putBlob(ctx, client_, sha, "", "full", 3000, web::Body::Bytes(file))
                             : getBlob(ctx, client_, sha).error();
    canceller.Join();
    EXPECT_TRUE(err.Is(base::ErrCanceled)) << upload << ": " << err.text();
    home_.ReleaseStalls();
    home_.ClearRequests();
  }
  EXPECT_TRUE(store_.Requests("PUT", "/v1/blobs/.*").empty());
  EXPECT_TRUE(store_.Requests("GET", "/v1/blobs/.*").empty());
  EXPECT_EQ(log_.text().find("going the long way"), std::string::npos) << log_.text();
  EXPECT_TRUE(atHome(ctx_, client_).has_value());
  EXPECT_EQ(store_.Requests("GET", "/v1/files/home").size(), 1u);
}

TEST_F(HomeTest, AnAskCutShortByTheCallerIsNotRemembered) {
  announce(base::UnixMillis(base::RealClock().Now()) + 3600'000);
  store_.Stall("GET", "/v1/files/home");
  base::Context ctx = ctx_.WithCancel();
  base::Task canceller([&] {
    store_.WaitForRequests(1, "GET", "/v1/files/home");
    ctx.Cancel();
  });
  EXPECT_TRUE(home(ctx, client_).url.empty());
  canceller.Join();
  store_.ReleaseStalls();
  EXPECT_EQ(home(ctx_, client_).url, home_.url() + "/");
  EXPECT_EQ(store_.Requests("GET", "/v1/files/home").size(), 2u);
}

TEST_F(HomeTest, AtHome) {
  announce(base::UnixMillis(base::RealClock().Now()) + 3600'000);
  auto h = atHome(ctx_, client_);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Server, home_.url() + "/");
  EXPECT_EQ(h->Token, "pass");
  EXPECT_EQ(h->PC, "");
  EXPECT_EQ(h->Log, client_.Log);
  // Another token is another table entry.
  Client other = client_;
  other.Token = "tok2";
  store_.With([](FakeStore::State& s) { s.home = base::Json::object(); });
  EXPECT_FALSE(atHome(ctx_, other).has_value());
  EXPECT_TRUE(atHome(ctx_, client_).has_value());
}

}  // namespace
}  // namespace worldsync
