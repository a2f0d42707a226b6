#include "base/io.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace base {
namespace {

// Hands out at most `step` bytes a call, then fails if `fail` is set.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string data, size_t step, Error fail = {})
      : data_(std::move(data)), step_(step), fail_(std::move(fail)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == data_.size() && !fail_.ok()) return Fail(fail_);
    n = std::min({n, step_, data_.size() - pos_});
    data_.copy(buf, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_;
  Error fail_;
  size_t pos_ = 0;
};

class FailingWriter : public Writer {
 public:
  Error Write(std::string_view) override { return Error::New("disk full"); }
};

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
    TrickleReader r(c.data, 7000);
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
  TrickleReader r("partial", 3, broken);
  Result<std::string> got = ReadAll(r, 100);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(broken));
}

TEST(CopyTest, CopiesEverythingAndCounts) {
  const std::string data(150 * 1024 + 5, 'z');
  TrickleReader r(data, 50000);
  StringWriter w;
  EXPECT_EQ(Copy(w, r).value(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(w.out, data);
}

TEST(CopyTest, ErrorsPassThrough) {
  Error broken = Error::New("connection reset");
  TrickleReader bad_reader("abc", 2, broken);
  StringWriter w;
  Result<int64_t> got = Copy(w, bad_reader);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(broken));

  StringReader r("abc");
  FailingWriter full;
  got = Copy(full, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "disk full");
}

}  // namespace
}  // namespace base
