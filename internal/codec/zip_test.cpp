#include "codec/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "testing/temp_dir.h"
#include "testing/zip_builder.h"

namespace codec {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Method = testkit::ZipBuilder::Method;

std::string Sample() {
  return testkit::ZipBuilder()
      .Add("a.txt", "alpha", Method::kStore)
      .Folder("d")
      .Add("d/b.txt", std::string(100000, 'b'))
      .Add("a.txt", "second alpha")
      .Build();
}

TEST(ZipReader, EntriesInArchiveOrderWithRepeatedNames) {
  testkit::TempDir dir;
  dir.Put("s.zip", Sample());
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file);
    auto z = from_file ? ZipReader::OpenFile(dir.Join("s.zip")) : ZipReader::OpenMemory(Sample());
    ASSERT_TRUE(z) << z.error().text();
    std::vector<std::string> names;
    for (const auto& e : z->entries()) names.push_back(e.name);
    EXPECT_THAT(names, ElementsAre("a.txt", "d/", "d/b.txt", "a.txt"));
    EXPECT_TRUE(z->entries()[1].is_dir());
    EXPECT_EQ(z->entries()[2].size, 100000u);
    EXPECT_THAT(z->Find("a.txt"), ElementsAre(0, 3));
    EXPECT_TRUE(z->Find("A.txt").empty());
    EXPECT_EQ(z->Read(0, 100).value_or("?"), "alpha");
    EXPECT_EQ(z->Read(3, 100).value_or("?"), "second alpha");
    EXPECT_EQ(z->Read(2, 1 << 20).value_or("?"), std::string(100000, 'b'));
  }
}

TEST(ZipReader, ReadsAreCapped) {
  auto z = ZipReader::OpenMemory(Sample());
  ASSERT_TRUE(z);
  auto big = z->Read(2, 99999);
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().text(), HasSubstr("too long"));
  EXPECT_TRUE(z->Read(2, 100000));

  // A stream fails once it passes its cap.
  auto r = z->Open(2, 1000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(base::ReadAll(**r, 1 << 20));

  // The total cap covers every read together.
  z->SetTotalLimit(10);
  EXPECT_TRUE(z->Read(0, 100));
  EXPECT_FALSE(z->Read(3, 100));
  EXPECT_FALSE(z->Read(99, 100));
}

TEST(ZipReader, NotAZipIsAnError) {
  for (std::string data :
       {std::string(), std::string("PK\3\4 not really"), std::string(1000, 'x')}) {
    auto z = ZipReader::OpenMemory(data);
    EXPECT_FALSE(z);
  }
  auto f = ZipReader::OpenFile("/nonexistent/x.zip");
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error().text(), HasSubstr("/nonexistent/x.zip"));
}

TEST(ZipReader, CorruptEntryFailsItsRead) {
  std::string data =
      testkit::ZipBuilder().Add("x.bin", std::string(5000, 'x'), Method::kStore).Build();
  size_t at = data.find(std::string(100, 'x'));
  ASSERT_NE(at, std::string::npos);
  data[at + 10] = 'y';  // the CRC no longer matches
  auto z = ZipReader::OpenMemory(data);
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->Read(0, 1 << 20));
}

}  // namespace
}  // namespace codec
