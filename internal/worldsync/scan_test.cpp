#include <gtest/gtest.h>

#include <algorithm>

#include "base/file.h"
#include "testing/temp_dir.h"
#include "testing/world_tree.h"
#include "worldsync/scan_internal.h"

namespace worldsync {
namespace {

std::vector<std::string> paths(const std::vector<scanned>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  std::sort(out.begin(), out.end());
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ScanTest, ListsRegularFilesAndFoldersAndPassesOverTheRest) {
  testkit::TempDir tmp;
  auto tree = testkit::WorldTree::Make(tmp.Join("world"));
  ASSERT_TRUE(tree) << tree.error().text();

  auto s = scan(tree->root());
  ASSERT_TRUE(s) << s.error().text();
  std::vector<std::string> files = paths(s->files);
  std::vector<std::string> dirs = s->dirs;
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(files, tree->listedFiles());
  EXPECT_EQ(dirs, tree->listedDirs());

  // The rules themselves, independent of the generator's bookkeeping.
  for (const char* listed :
       {"level.dat", "playerdata/session.lock", "DistantHorizons.sqlite-old/notes.txt"}) {
    EXPECT_TRUE(has(files, listed)) << listed;
  }
  for (const char* passed :
       {"session.lock", "data/DistantHorizons.sqlite", "data/DistantHorizons.sqlite-wal",
        "DistantHorizons.sqlite-shm", "region/.gravelin-part-l2k3j41",
        ".gravelin-part-dir/inside.dat", "link-to-level.dat", "link-to-region/r.-16.-8.mca",
        "data/dangling", "pipe"}) {
    EXPECT_FALSE(has(files, passed)) << passed;
  }
  for (const char* dir :
       {"datapacks", "data/empty", "DistantHorizons.sqlite-old", "DIM-1", "DIM-1/region"}) {
    EXPECT_TRUE(has(dirs, dir)) << dir;
  }
  EXPECT_FALSE(has(dirs, ".gravelin-part-dir"));
  EXPECT_FALSE(has(dirs, "link-to-region"));

  for (const auto& f : s->files) {
    auto info = base::Lstat(tree->path(f.Path));
    ASSERT_TRUE(info);
    EXPECT_EQ(f.Size, info->size) << f.Path;
    EXPECT_EQ(f.Mtime, info->mtime_ms) << f.Path;
  }
}

TEST(ScanTest, MissingFolderIsAnError) {
  testkit::TempDir tmp;
  auto s = scan(tmp.Join("nowhere"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().IsNotExist()) << s.error().text();
}

TEST(WithExtraTest, OutsideFilesTakeTheirPlaceWithTheirFolders) {
  testkit::TempDir tmp;
  tmp.Put("world/level.dat", "L");
  tmp.Put("world/veltrin-pack.json", "inside");
  tmp.Put("outside/pack.json", "from outside");
  tmp.Put("outside/mod.jar", "jar bytes");
  ASSERT_TRUE(base::SetMtime(tmp.Join("outside/mod.jar"), 1234567).ok());
  auto s = scan(tmp.Join("world"));
  ASSERT_TRUE(s);

  ASSERT_TRUE(withExtra(*s, {{"veltrin-pack.json", tmp.Join("outside/pack.json")},
                             {"veltrin-pack/mods/mod.jar", tmp.Join("outside/mod.jar")}})
                  .ok());
  EXPECT_EQ(s->files, (std::vector<scanned>{
                          {"level.dat", 1, s->files[0].Mtime},
                          {"veltrin-pack.json", 12, s->files[1].Mtime},
                          {"veltrin-pack/mods/mod.jar", 9, 1234567},
                      }));
  EXPECT_EQ(s->dirs, (std::vector<std::string>{"veltrin-pack", "veltrin-pack/mods"}));
}

TEST(WithExtraTest, BadPathOrMissingFileEndsIt) {
  testkit::TempDir tmp;
  tmp.Put("world/level.dat", "L");
  auto s = scan(tmp.Join("world"));
  ASSERT_TRUE(s);
  EXPECT_EQ(withExtra(*s, {{"../escape", tmp.Join("world/level.dat")}}).text(),
            "bad path \"../escape\"");
  base::Error err = withExtra(*s, {{"mods/gone.jar", tmp.Join("gone.jar")}});
  EXPECT_TRUE(err.IsNotExist());
  EXPECT_EQ(err.text().rfind("mods/gone.jar: ", 0), 0u) << err.text();
  EXPECT_TRUE(withExtra(*s, {}).ok());
}

}  // namespace
}  // namespace worldsync
