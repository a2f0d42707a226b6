// A request given up while its host name is still being looked up. The
// system's resolver is replaced in this program so that a lookup can hang;
// the sanitizers bring their own, so the test runs in plain builds only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "base/context.h"
#include "web/http.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VELTRIN_HANGING_LOOKUP 1

namespace {

// Names under ".hang.test" answer once the test lets them go.
std::mutex hangMu;
std::condition_variable hangCv;
bool hangLet = false;

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && std::string_view(node).ends_with(".hang.test")) {
    std::unique_lock lock(hangMu);
    hangCv.wait_for(lock, std::chrono::seconds(10), [] { return hangLet; });
    return EAI_NONAME;
  }
  return real(node, service, hints, res);
}
#endif

namespace web {
namespace {

using namespace std::chrono_literals;

TEST(LookupTest, AGivenUpRequestDoesNotWaitForTheLookup) {
#ifndef VELTRIN_HANGING_LOOKUP
  GTEST_SKIP() << "the sanitizers keep the system's resolver";
#else
  base::Context ctx = base::Context::Background().WithTimeout(200ms);
  Request req;
  req.url = "http://store.hang.test/";
  const auto began = std::chrono::steady_clock::now();
  auto resp = Client::Shared().Do(ctx, req);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(base::ErrDeadlineExceeded)) << resp.error().text();
  EXPECT_LT(took, 5s);
  {
    std::lock_guard lock(hangMu);
    hangLet = true;
  }
  hangCv.notify_all();
#endif
}

}  // namespace
}  // namespace web
