#include "codec/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace codec {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string data;
  for (int i = 0; i < 300; i++) {
    auto back = DecodeBase64(EncodeBase64(data));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, data);
    data += static_cast<char>(i * 37);
  }
}

TEST(Base64, KnownTexts) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(DecodeBase64("Zm9vYg==").value(), "foob");
}

TEST(Base64, RefusesWhatIsNotStandardPadded) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{"Zm9", "base64: illegal data at input byte 0"},       // not a multiple of four
           Case{"Zg", "base64: illegal data at input byte 0"},        // padding left out
           Case{"Zm9v\n", "base64: illegal data at input byte 4"},    // white space
           Case{"Zg==Zm8=", "base64: illegal data at input byte 2"},  // padding inside
           Case{"Zm-v", "base64: illegal data at input byte 2"},      // the URL alphabet
           Case{"Zh==", "base64: illegal data at input byte 1"},      // bits left over
           Case{"Zm9=", "base64: illegal data at input byte 2"},
           Case{"====", "base64: illegal data at input byte 0"},
       }) {
    auto got = DecodeBase64(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace codec
