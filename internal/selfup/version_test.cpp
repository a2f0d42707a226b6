#include <gtest/gtest.h>

#include "selfup/selfup.h"

namespace selfup {
namespace {

TEST(Newer, ComparesFourNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"2026.12.17-118", "2026.12.17-99", true},  // numbers, not text
      {"2026.12.17-99", "2026.12.17-118", false},
      {"2027.1.1-1", "2026.12.31-999", true},  // a later year wins whatever follows
      {"2026.12.18-1", "2026.12.17-118", true},
      {"2026.12.17-118", "2026.12.17-118", false},  // equal is not newer
      {"2026.012.17-1", "2026.11.17-1", true},
      // What does not parse is never newer, and nothing is newer than it.
      {"2026.12.17", "2026.12.16-1", false},
      {"2026.12.17-1", "2026.12.17", false},
      {"2026.12-1", "2026.1-1", false},
      {"2026.x.17-1", "2026.1.17-1", false},
      {"2026.12.17-1", "2026.x.17-1", false},
      {"2026.12.17.5-1", "2026.12.17-1", false},
      {"2026.12.17-1-2", "2026.12.17-1", false},
      {"2026.12.17-+1", "2026.12.16-1", false},
      {"2026..17-1", "2026.1.16-1", false},
      {"2026.12.17-", "2026.12.16-1", false},
      {"dev", "2026.12.17-1", false},
      {"2026.12.17-1", "dev", false},
      {"", "", false},
      {"99999999999999999999.1.1-1", "2026.1.1-1", false},  // too large to be a number
  };
  for (const Case& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(SafeAddress, HttpsOrOnlyLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.veltrin.invalid/update/", true},
      {"https://updates.veltrin.invalid:8443/b", true},
      {"http://127.0.0.1:8080/b", true},
      {"http://127.0.0.1/b", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"https://user:pass@updates.example/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://localhost:8080/", false},
      {"http://updates.example/", false},
      {"https:///nohost", false},
      {"https://", false},
      {"ftp://127.0.0.1/", false},
      {"HTTPS://updates.example/", false},
      {"https://bad host/", false},
      {"", false},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(SafeAddress(url), safe) << url;
}

}  // namespace
}  // namespace selfup
