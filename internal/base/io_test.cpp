#include "base/io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/streams.h"

namespace base {
namespace {

TEST(StringReaderTest, ReadsInPiecesThenEnds) {
  StringReader r("hello");
  char buf[3];
  EXPECT_EQ(r.Read(buf, 3).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(r.Read(buf, 3).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(r.Read(buf, 3).value(), 0u);
  EXPECT_EQ(r.Read(buf, 3).value(), 0u);
}

TEST(ReadAllTest, Limit) {
  struct Case {
    std::string data;
    size_t limit;
    bool ok;
  };
  const std::string big(200 * 1024, 'x');  // several internal chunks
  for (const Case& c : std::vector<Case>{
           {"", 0, true},
           {"a", 0, false},
           {"abc", 3, true},
           {"abcd", 3, false},
           {big, big.size(), true},
           {big, big.size() - 1, false},
           {big, SIZE_MAX, true},
       }) {
    testkit::TrickleReader r(c.data, 7000);
    Result<std::string> got = ReadAll(r, c.limit);
    ASSERT_EQ(got.has_value(), c.ok) << c.data.size() << " bytes, limit " << c.limit;
    if (c.ok) {
      EXPECT_EQ(*got, c.data);
    } else {
      EXPECT_EQ(got.error().text(), "too long: more than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(ReadAllTest, ReaderErrorPassesThrough) {
  Error broken = Error::New("connection reset");
  testkit::TrickleReader r("partial", 3, broken);
  Result<std::string> got = ReadAll(r, 100);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(broken));
}

TEST(CopyTest, CopiesEverythingAndCounts) {
  const std::string data(150 * 1024 + 5, 'z');
  testkit::TrickleReader r(data, 50000);
  StringWriter w;
  EXPECT_EQ(Copy(w, r).value(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(w.out, data);
}

TEST(CopyTest, ErrorsPassThrough) {
  Error broken = Error::New("connection reset");
  testkit::TrickleReader bad_reader("abc", 2, broken);
  StringWriter w;
  Result<int64_t> got = Copy(w, bad_reader);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(broken));

  StringReader r("abc");
  testkit::FailingWriter full(Error::New("disk full"));
  got = Copy(full, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "disk full");
}

}  // namespace
}  // namespace base
