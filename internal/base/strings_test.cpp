#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StringsTest, TrimSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n x y \v\f", "x y"},
      {"\xc2\xa0name\xe3\x80\x80", "name"},  // no-break space, ideographic space
      {"\xe2\x80\x8a"
       "a\xc2\x85",
       "a"},                               // hair space, next line
      {"\xc3\xa9", "\xc3\xa9"},            // a letter, not a space
      {"a\xe2\x80\x8b", "a\xe2\x80\x8b"},  // zero-width space is no White_Space
      {"\xa0x\xc2", "\xa0x\xc2"},          // stray bytes stay
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(StringsTest, ToLowerASCII) { EXPECT_EQ(ToLowerASCII("SaVeS \xc3\x89"), "saves \xc3\x89"); }

TEST(StringsTest, XmlEscape) {
  EXPECT_EQ(XmlEscape("a&b<c>'d\"\xc3\xa9"), "a&amp;b&lt;c&gt;&#39;d&#34;\xc3\xa9");
}

}  // namespace
}  // namespace base
