#include "web/url.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(ParseUrl, TakesAddressesApart) {
  struct Case {
    const char* text;
    Url want;
  };
  for (const Case& c : {
           Case{"http://textures.example.net/texture/ab12",
                {"http", "textures.example.net", "", "/texture/ab12"}},
           Case{"HTTPS://Example.ORG", {"https", "example.org", "", "/"}},
           Case{"http://127.0.0.1:8080/a?b=c#d", {"http", "127.0.0.1", "8080", "/a?b=c"}},
           // The user name is not the host.
           Case{"http://example.org@127.0.0.1/x", {"http", "127.0.0.1", "", "/x"}},
           Case{"http://[::1]:9/", {"http", "::1", "9", "/"}},
       }) {
    auto got = ParseUrl(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->scheme, c.want.scheme) << c.text;
    EXPECT_EQ(got->host, c.want.host) << c.text;
    EXPECT_EQ(got->port, c.want.port) << c.text;
    EXPECT_EQ(got->path, c.want.path) << c.text;
  }
}

TEST(ParseUrl, RefusesWhatIsNoAddress) {
  for (const char* text : {"", "textures/x.png", "/texture/x", "nope://example.org/", "http://",
                           "http://exa mple.org/", "file:///etc/passwd"}) {
    EXPECT_FALSE(ParseUrl(text)) << text;
  }
}

}  // namespace
}  // namespace web
