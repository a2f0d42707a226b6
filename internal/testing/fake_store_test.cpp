#include "testing/fake_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "web/http.h"

namespace testkit {
namespace {

using Access = FakeStore::Access;

struct Answer {
  int status = 0;
  std::string body;
  std::string kind;  // X-Gravelin-Body
};

Answer call(const FakeStore& store, const std::string& method, const std::string& path,
            web::Headers headers = {}, std::string body = {}) {
  web::Request req{method, store.url() + path, std::move(headers), {}};
  if (!body.empty()) req.body = web::Body::Bytes(std::move(body));
  auto resp = web::Client::Shared().Do(base::Context::Background(), req);
  if (!resp) return {0, resp.error().text(), ""};
  auto text = (*resp)->ReadAll(1 << 20);
  return {(*resp)->status(), text.value_or("<read failed>"), (*resp)->Header("X-Gravelin-Body")};
}

// How many handlers of a route were inside at once, when each stays until
// `want` are inside or a while has passed.
int mostAtOnce(Access access, int want) {
  FakeStore store;
  EXPECT_TRUE(store.Start().ok());
  std::atomic<int> inside{0}, most{0};
  store.Route(
      "GET", "/v1/wait",
      [&](FakeStore::Call& c) {
        int now = ++inside;
        for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (inside.load() < want && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
        c.Reply(200, base::Json::object());
      },
      true, access);
  std::vector<std::thread> callers;
  for (int i = 0; i < want; i++)
    callers.emplace_back([&] { EXPECT_EQ(call(store, "GET", "/v1/wait").status, 200); });
  for (auto& t : callers) t.join();
  return most.load();
}

TEST(FakeStoreTest, ReadersRunTogetherWritersAlone) {
  EXPECT_EQ(mostAtOnce(Access::kRead, 3), 3);
  EXPECT_EQ(mostAtOnce(Access::kOwn, 3), 3);
  EXPECT_EQ(mostAtOnce(Access::kWrite, 2), 1);
}

TEST(FakeStoreTest, KeptZstdUploadsAreServedAsTheyCame) {
  const std::string plain(10000, 'x');
  const std::string sha = codec::Sha256Hex(plain);
  auto packed = codec::ZstdCompress(plain, 1);
  ASSERT_TRUE(packed);
  for (bool keep : {false, true}) {
    FakeStore store;
    ASSERT_TRUE(store.Start().ok());
    store.KeepBodies(false);
    store.With([&](FakeStore::State& s) { s.keep_zstd = keep; });
    Answer put = call(store, "PUT", "/v1/blobs/" + sha,
                      {{"X-Gravelin-Body", "zstd"}, {"X-Gravelin-Size", "10000"}}, *packed);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(store.Blob(sha), plain);
    EXPECT_TRUE(store.Requests("PUT", "/v1/blobs/.*").at(0).body.empty());

    Answer got = call(store, "GET", "/v1/blobs/" + sha, {{"X-Gravelin-Accept", "zstd"}});
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.kind, keep ? "zstd" : "full") << keep;
    EXPECT_EQ(got.body, keep ? *packed : plain) << keep;
    EXPECT_EQ(call(store, "GET", "/v1/blobs/" + sha).body, plain) << "no zstd asked for";

    // A stream that isn't of its hash is refused and stores nothing.
    auto other = codec::ZstdCompress("other", 1);
    Answer bad = call(store, "PUT", "/v1/blobs/" + std::string(64, 'a'),
                      {{"X-Gravelin-Body", "zstd"}, {"X-Gravelin-Size", "5"}}, *other);
    EXPECT_EQ(bad.status, 422);
    EXPECT_FALSE(store.Blob(std::string(64, 'a')));
  }
}

// Uploads are decoded, hashed and checked as their bodies arrive: good ones
// are stored, any other gets its answer and stores nothing. Every one is
// recorded with its body as it came.
TEST(FakeStoreTest, UploadsAreCheckedAsTheyArrive) {
  std::string plain;
  for (int i = 0; plain.size() < 300'000; i++) plain += std::to_string(i * 7919 % 100'003) + ",";
  const std::string sha = codec::Sha256Hex(plain);
  const std::string packed = codec::ZstdCompress(plain, 1).value();
  std::string other = plain;
  other[other.size() / 2] ^= 1;
  const std::string size = std::to_string(plain.size());
  const std::string less = std::to_string(plain.size() - 1),
                    more = std::to_string(plain.size() + 1);
  const std::string kFull = "full", kZstd = "zstd";
  struct Case {
    const char* what;
    std::string kind, size, body;
    bool chunked;
    int status;
    std::string error;
    size_t limit = 0;  // 0: the store's own
  } cases[] = {
      {"full", kFull, size, plain, false, 200, ""},
      {"full, chunked, no size or kind", "", "", plain, true, 200, ""},
      {"zstd", kZstd, size, packed, false, 200, ""},
      {"zstd, chunked, no size", kZstd, "", packed, true, 200, ""},
      {"other bytes", kFull, size, other, false, 422, "mismatch"},
      {"zstd of other bytes", kZstd, "", codec::ZstdCompress(other, 1).value(), true, 422,
       "mismatch"},
      {"shorter than its size", kFull, more, plain, false, 422, "size"},
      {"longer than its size", kFull, less, plain, true, 422, "size"},
      {"zstd longer than its size", kZstd, less, packed, false, 422, "size"},
      {"not zstd", kZstd, size, plain, false, 422, "bad_body"},
      {"zstd cut short", kZstd, size, packed.substr(0, packed.size() / 2), false, 422, "bad_body"},
      {"zstd and garbage", kZstd, "", packed + "garbage", false, 422, "bad_body"},
      {"bad size", kFull, "12x", plain, false, 400, "bad_size"},
      {"unknown kind", "brotli", size, plain, false, 400, "bad_kind"},
      {"over the limit", kFull, size, plain, false, 422, "bad_body", plain.size() - 1},
      {"over the limit, chunked", kFull, "", plain, true, 422, "bad_body", plain.size() - 1},
      {"zstd over the limit", kZstd, "", packed, false, 422, "bad_body", plain.size() - 1},
      {"at the limit", kZstd, size, packed, false, 200, "", plain.size()},
  };
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  for (const Case& c : cases) {
    store.With([&](FakeStore::State& s) {
      s.blobs.clear();
      s.blob_limit = c.limit ? c.limit : size_t{1} << 30;
    });
    store.ClearRequests();
    web::Headers headers;
    if (!c.kind.empty()) headers.emplace_back("X-Gravelin-Body", c.kind);
    if (!c.size.empty()) headers.emplace_back("X-Gravelin-Size", c.size);
    web::Request req{"PUT", store.url() + "/v1/blobs/" + sha, headers, {}};
    req.body = c.chunked ? web::Body::Stream(std::make_shared<base::StringReader>(c.body), -1)
                         : web::Body::Bytes(c.body);
    auto resp = web::Client::Shared().Do(base::Context::Background(), req);
    ASSERT_TRUE(resp) << c.what << ": " << resp.error().text();
    const std::string answer = (*resp)->ReadAll(1 << 20).value_or("<read failed>");
    EXPECT_EQ((*resp)->status(), c.status) << c.what << ": " << answer;
    if (c.status == 200) {
      EXPECT_EQ(store.Blob(sha), plain) << c.what;
    } else {
      EXPECT_EQ(base::ParseJson(answer).value_or(base::Json())["error"], c.error) << c.what;
      EXPECT_FALSE(store.Blob(sha)) << c.what;
    }
    auto recorded = store.Requests("PUT", "/v1/blobs/.*");
    ASSERT_EQ(recorded.size(), 1u) << c.what;
    EXPECT_EQ(recorded[0].chunked, c.chunked) << c.what;
    EXPECT_TRUE(recorded[0].body == c.body) << c.what;
  }
}

// A body cut off midway is not recorded and stores nothing; the store
// serves on.
TEST(FakeStoreTest, AnUploadCutOffStoresNothing) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  const std::string plain(100'000, 'c'), sha = codec::Sha256Hex(plain);
  for (bool chunked : {false, true}) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port =
        htons(static_cast<uint16_t>(std::stoi(store.url().substr(store.url().rfind(':') + 1))));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string head = "PUT /v1/blobs/" + sha + " HTTP/1.1\r\nHost: x\r\nX-Gravelin-Body: full\r\n";
    std::string half = plain.substr(0, plain.size() / 2);
    std::string msg =
        chunked ? head + "Transfer-Encoding: chunked\r\n\r\n" +
                      base::Sprintf("%zx\r\n", plain.size()) + half
                : head + "Content-Length: " + std::to_string(plain.size()) + "\r\n\r\n" + half;
    ASSERT_EQ(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    shutdown(fd, SHUT_WR);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The store has given up on the request once it closes the connection.
    char buf[512];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
    EXPECT_FALSE(store.Blob(sha)) << chunked;
    EXPECT_TRUE(store.Requests("PUT", "/v1/blobs/.*").empty()) << chunked;
  }
  EXPECT_EQ(call(store, "PUT", "/v1/blobs/" + sha, {}, plain).status, 200);
  EXPECT_EQ(store.Blob(sha), plain);
}

// Two accounts; Alex hosts "w-a" (Sam may play it) and "w-b" (Sam may
// not), and the claim of "w-c" has lapsed.
TEST(FakeStoreTest, HostsAreTheLiveClaimsTheCallerMayPlay) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  int64_t alex = store.AddAccount("t-alex", "Alex");
  int64_t sam = store.AddAccount("t-sam", "Sam");
  for (const char* id : {"w-a", "w-b", "w-c"}) store.AddWorld({{"id", id}}, alex);
  store.With([&](FakeStore::State& s) {
    s.folders["w-a"].invites["people"] = base::Json::array({sam});
    s.folders["w-c"].invites["people"] = base::Json::array({sam});
  });
  auto bearer = [](const char* t) {
    return web::Headers{{"Authorization", std::string("Bearer ") + t}};
  };
  for (const char* id : {"w-a", "w-b", "w-c"})
    ASSERT_EQ(call(store, "POST", std::string("/v1/folders/") + id + "/host", bearer("t-alex"),
                   R"({"pc":"p1"})")
                  .status,
              200);
  store.With([](FakeStore::State& s) { s.folders["w-c"].host["expiresAt"] = 1; });
  ASSERT_EQ(call(store, "POST", "/v1/folders/w-a/host/beat", bearer("t-alex"),
                 R"({"claim":")" + store.GetFolder("w-a")->claim + R"(","address":"relay:1"})")
                .status,
            200);

  Answer sams = call(store, "GET", "/v1/hosts", bearer("t-sam"));
  ASSERT_EQ(sams.status, 200);
  EXPECT_EQ(
      base::ParseJson(sams.body).value(),
      (base::Json{{"hosts", {{{"world", "w-a"}, {"person", "Alex"}, {"address", "relay:1"}}}}}));
  Answer alexs = call(store, "GET", "/v1/hosts", bearer("t-alex"));
  EXPECT_EQ(base::ParseJson(alexs.body).value()["hosts"].size(), 2u) << alexs.body;
  EXPECT_EQ(call(store, "GET", "/v1/hosts").status, 401);
}

TEST(FakeStoreTest, NearKeepsWhatWasPosted) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  EXPECT_EQ(
      call(store, "POST", "/v1/near", {}, R"({"where":"in Castle","secs":{"Sam":12}})").status,
      200);
  EXPECT_EQ(call(store, "POST", "/v1/near", {}, R"({"where":"","secs":[]})").status, 400);
  EXPECT_EQ(call(store, "POST", "/v1/near", {}, "not json").status, 400);
  ASSERT_EQ(store.Near().size(), 1u);
  EXPECT_EQ(store.Near()[0]["where"], "in Castle");
  EXPECT_EQ(store.Near()[0]["secs"]["Sam"], 12);
}

TEST(FakeStoreTest, ABlockHoldsOneRequestUntilLet) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  auto gate = store.Block("GET", "/v1/fold.*");
  EXPECT_FALSE(gate->WaitArrived(std::chrono::milliseconds(1)));
  std::atomic<bool> done = false;
  std::thread held([&] {
    EXPECT_EQ(call(store, "GET", "/v1/folders").status, 200);
    done = true;
  });
  ASSERT_TRUE(gate->WaitArrived(std::chrono::seconds(10)));
  EXPECT_EQ(store.Requests("GET", "/v1/folders").size(), 1u) << "recorded before it is held";
  EXPECT_EQ(call(store, "GET", "/v1/folders").status, 200) << "a later request passes";
  EXPECT_EQ(call(store, "GET", "/v1/friends").status, 200) << "other paths pass";
  EXPECT_FALSE(done.load());
  gate->Let();
  held.join();
  EXPECT_TRUE(done.load());

  // A held request is let go when the store stops.
  auto stopper = std::make_unique<FakeStore>();
  ASSERT_TRUE(stopper->Start().ok());
  auto last = stopper->Block("GET", "/v1/friends");
  std::thread stopped([&, url = stopper->url()] {
    web::Request req{"GET", url + "/v1/friends", {}, {}};
    (void)web::Client::Shared().Do(base::Context::Background(), req);
  });
  ASSERT_TRUE(last->WaitArrived(std::chrono::seconds(10)));
  stopper.reset();
  stopped.join();
}

TEST(FakeStoreTest, DownAnswers503ToEverything) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  store.SetDown(true);
  for (const char* path : {"/v1/folders", "/v1/no-such-route", "/healthz"}) {
    Answer a = call(store, "GET", path);
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(base::ParseJson(a.body).value()["error"], "down") << path;
  }
  EXPECT_EQ(store.Requests("GET", ".*").size(), 3u);
  store.SetDown(false);
  EXPECT_EQ(call(store, "GET", "/v1/folders").status, 200);
}

TEST(FakeStoreTest, AccountsFromText) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  ASSERT_TRUE(store
                  .AddAccounts(R"([{"token":"t-alex","name":"Alex","id":7,"gameToken":"g-alex"},
                                   {"token":"t-sam","name":"Sam"}])")
                  .ok());
  EXPECT_EQ(call(store, "GET", "/v1/folders", {{"Authorization", "Bearer t-sam"}}).status, 200);
  EXPECT_EQ(call(store, "GET", "/v1/folders", {{"Authorization", "Bearer t-other"}}).status, 401);
  Answer signin = call(store, "POST", "/v1/signin/minecraft", {}, R"({"accessToken":"g-alex"})");
  ASSERT_EQ(signin.status, 200) << signin.body;
  EXPECT_EQ(base::ParseJson(signin.body).value(),
            (base::Json{{"key", "t-alex"}, {"name", "Alex"}}));
  EXPECT_EQ(store.WithShared([](const FakeStore::State& s) { return s.accounts.at("t-alex").id; }),
            7);

  for (const char* bad :
       {"", "{}", "[1]", R"([{"name":"A"}])", R"([{"token":"t","name":"A","id":"7"}])"}) {
    FakeStore other;
    EXPECT_FALSE(other.AddAccounts(bad).ok()) << bad;
  }
}

TEST(FakeStoreTest, RequestsOfOneHubByTokenAndComputer) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  const web::Headers a1 = {{"Authorization", "Bearer t-a"}, {"X-Gravelin-Pc", "pc1"}},
                     a2 = {{"Authorization", "Bearer t-a"}, {"X-Gravelin-Pc", "pc2"}},
                     b1 = {{"Authorization", "Bearer t-b"}, {"X-Gravelin-Pc", "pc1"}};
  for (const auto& h : {a1, a2, b1, a1}) call(store, "GET", "/v1/folders", h);
  call(store, "GET", "/v1/friends", a1);
  struct Case {
    std::string token, pc;
    size_t want;
  } cases[] = {{"", "", 4},    {"t-a", "", 3},    {"t-a", "pc1", 2},
               {"", "pc1", 3}, {"t-b", "pc2", 0}, {"t-", "", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(store.Requests("GET", "/v1/folders", c.token, c.pc).size(), c.want)
        << c.token << " " << c.pc;
  }
}

TEST(FakeStoreTest, AScriptedFailureCarriesAHost) {
  FakeStore store;
  ASSERT_TRUE(store.Start().ok());
  const base::Json host = {{"world", "w1"}, {"person", "Sam"}, {"address", "10.0.0.2:25565"}};
  store.FailHosted("POST", "/v1/folders/w1/host/beat", 409, "lost", host, "Sam hosts it now.");
  Answer a = call(store, "POST", "/v1/folders/w1/host/beat", {}, R"({"claim":"c"})");
  EXPECT_EQ(a.status, 409);
  base::Json body = base::ParseJson(a.body).value();
  EXPECT_EQ(body["error"], "lost");
  EXPECT_EQ(body["message"], "Sam hosts it now.");
  EXPECT_EQ(body["host"], host);
  EXPECT_EQ(call(store, "POST", "/v1/folders/w1/host/beat", {}, R"({"claim":"c"})").status, 404)
      << "once only";
}

}  // namespace
}  // namespace testkit
