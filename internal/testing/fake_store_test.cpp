#include "testing/fake_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace testkit
