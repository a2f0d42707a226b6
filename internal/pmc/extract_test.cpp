#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/datafiles.h"
#include "base/file.h"
#include "pmc/pmc.h"
#include "pmc/pmc_internal.h"
#include "testing/temp_dir.h"

namespace pmc {
namespace {

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ExtractTest, WritesTheImageOnceAndRewritesAnotherContent) {
  testkit::TempDir tmp;
  std::string dir = tmp.Join("data/bin");
  auto path = Extract(dir, "image one");
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_EQ(*path, tmp.Join("data/" + std::string(base::datafiles::kDriver)));
  EXPECT_EQ(base::ReadFile(*path).value(), "image one");
  struct stat st;
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Unchanged: the file stays as it is.
  ino_t first = Inode(*path);
  EXPECT_TRUE(Extract(dir, "image one").has_value());
  EXPECT_EQ(Inode(*path), first);

  // Same size, other content: written again.
  ASSERT_TRUE(Extract(dir, "image two").has_value());
  EXPECT_EQ(base::ReadFile(*path).value(), "image two");
  ASSERT_TRUE(Extract(dir, "a longer image").has_value());
  EXPECT_EQ(base::ReadFile(*path).value(), "a longer image");
  EXPECT_FALSE(base::Exists(*path + ".tmp"));
}

TEST(ExtractTest, Failures) {
  testkit::TempDir tmp;
  EXPECT_TRUE(Extract(tmp.Join("bin"), "").error().Is(ErrNoDriver));
  EXPECT_EQ(ErrNoDriver.text(), "this build has no portablemc inside");

  // A folder that cannot be made (a file is in the way): no .tmp is left.
  tmp.Put("file", "x");
  auto got = Extract(tmp.Join("file/bin"), "image");
  EXPECT_FALSE(got.has_value());
  // The path taken by a folder: the rename fails and the .tmp goes.
  ASSERT_TRUE(base::MakeDirs(tmp.Join(std::string(base::datafiles::kDriver) + "/inside")).ok());
  got = Extract(tmp.Join("bin"), "image");
  EXPECT_FALSE(got.has_value());
  EXPECT_FALSE(base::Exists(tmp.Join(std::string(base::datafiles::kDriver) + ".tmp")));
}

TEST(ExtractTest, TheBuildsImageIsTheFakeDriverHere) {
  testkit::TempDir tmp;
  ASSERT_FALSE(driverImage().empty());
  auto path = Extract(tmp.Join("bin"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(base::ReadFile(*path).value(), driverImage());
}

}  // namespace
}  // namespace pmc
