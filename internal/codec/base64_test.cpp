#include "codec/base64.h"

#include <gtest/gtest.h>

namespace codec {
namespace {

TEST(Base64Test, UrlAlphabetWithoutPaddingBothWays) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xfb\xff\xbf", "-_-_"},
      {R"({"exp":1})", "eyJleHAiOjF9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Test, BadTextDecodesToNothing) {
  for (const char* bad : {"Zg==", "Z", "Zm9v!", "Zm 9v", "+/+/", "Zm9v\n"}) {
    EXPECT_FALSE(Base64UrlDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace codec
