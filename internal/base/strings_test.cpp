#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

TEST(StringsTest, SingleSpacedAndCodePoints) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  Cave   club ", "Cave club"},
      {"\xc2\xa0"
       "Cave\xe3\x80\x80\xe2\x80\x83"
       "club\xc2\x85",
       "Cave club"},  // NBSP, ideographic, em
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xff"
       "b"},  // invalid bytes pass through
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SingleSpaced(in), want) << in;
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("\xc3\x89t\xc3\xa9"), 3u);
  EXPECT_EQ(CodePoints("\xe2\x82\xac\xf0\x9f\x99\x82"), 2u);
}

TEST(StringsTest, ToLowerASCII) { EXPECT_EQ(ToLowerASCII("SaVeS \xc3\x89"), "saves \xc3\x89"); }

TEST(StringsTest, XmlEscape) {
  EXPECT_EQ(XmlEscape("a&b<c>'d\"\xc3\xa9"), "a&amp;b&lt;c&gt;&#39;d&#34;\xc3\xa9");
  EXPECT_EQ(XmlEscape("a&b<c>'d\"", /*quotes=*/false), "a&amp;b&lt;c&gt;'d\"");
}

}  // namespace
}  // namespace base
