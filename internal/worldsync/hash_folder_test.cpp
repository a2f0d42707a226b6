#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "codec/hash.h"
#include "deltapack/pack.h"
#include "testing/temp_dir.h"
#include "testing/world_tree.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/manifest_internal.h"
#include "worldsync/save.h"

namespace worldsync {
namespace {

class HashFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = testkit::WorldTree::Make(tmp_.Join("world"),
                                      {.regions = 6, .region_blocks = 8, .small_files = 6});
    ASSERT_TRUE(t) << t.error().text();
    tree_.emplace(std::move(*t));
    st_.World = "w";
  }

  HashResult hash() {
    auto r = hashFolder(base::Context::Background(), tree_->root(), st_);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : HashResult{};
  }

  const File* find(const HashResult& r, const std::string& path) {
    for (const File& f : r.manifest.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }

  testkit::TempDir tmp_;
  std::optional<testkit::WorldTree> tree_;
  state st_;
};

TEST_F(HashFolderTest, FirstPassHashesEverythingOnce) {
  HashResult r = hash();
  EXPECT_EQ(r.files_hashed, static_cast<int>(tree_->listedFiles().size()));
  EXPECT_EQ(r.bytes_hashed, tree_->totalBytes());
  EXPECT_EQ(r.manifest.Size(), tree_->totalBytes());
  EXPECT_EQ(r.manifest.Dirs, tree_->listedDirs());
  ASSERT_TRUE(r.manifest.Check().ok());
  for (const File& f : r.manifest.Files) {
    std::string data = *base::ReadFile(tree_->path(f.Path));
    EXPECT_EQ(f.SHA256, codec::Sha256Hex(data)) << f.Path;
    EXPECT_EQ(st_.Files.at(f.Path), (cached{f.Size, f.Mtime, hashOf(f)}));
    // Block sums of the contents that can travel as packs only.
    base::StringReader in(data);
    if (f.Size > kPackMinSize) {
      EXPECT_EQ(st_.Blocks.at(hashOf(f)), deltapack::SumReader(in)->Blocks) << f.Path;
    } else {
      EXPECT_FALSE(st_.Blocks.contains(hashOf(f))) << f.Path;
    }
  }
}

TEST_F(HashFolderTest, UnchangedFilesAreNotReadAgain) {
  // Names that sort before "data/..." in byte order but after the folder
  // "data" in the walk's order.
  ASSERT_TRUE(tree_->Write("data-old.dat", "old").ok());
  ASSERT_TRUE(tree_->Write("data.txt", "txt").ok());
  hash();
  const std::string region = tree_->regionFiles()[0];
  const File before = *find(hash(), region);

  // New bytes of the same size under the old time: a pass that read the file
  // would see another hash.
  auto info = base::Stat(tree_->path(region));
  ASSERT_TRUE(base::WriteFileStraight(tree_->path(region), std::string(info->size, 'z')).ok());
  ASSERT_TRUE(base::SetMtime(tree_->path(region), info->mtime_ms).ok());

  HashResult r = hash();
  EXPECT_EQ(r.files_hashed, 0);
  EXPECT_EQ(r.bytes_hashed, 0);
  EXPECT_EQ(find(r, region)->SHA256, before.SHA256);
  EXPECT_EQ(find(r, "data.txt")->SHA256, codec::Sha256Hex("txt"));
  EXPECT_EQ(st_.Files.size(), r.manifest.Files.size());
  Manifest sorted = r.manifest;
  sort(sorted);
  EXPECT_EQ(sorted, r.manifest);
}

TEST_F(HashFolderTest, ChangedFilesAreHashedAndGoneOnesLeaveTheCache) {
  hash();
  const auto regions = tree_->regionFiles();
  ASSERT_TRUE(tree_->RewriteBlocks(regions[0], 2).ok());
  ASSERT_TRUE(tree_->Touch(regions[1]).ok());
  ASSERT_TRUE(tree_->Append(regions[2], 100).ok());
  ASSERT_TRUE(tree_->Truncate(regions[3], 5000).ok());
  ASSERT_TRUE(tree_->Delete(regions[4]).ok());
  ASSERT_TRUE(tree_->Write("data/new.dat", "fresh").ok());

  HashResult r = hash();
  EXPECT_EQ(r.files_hashed, 5);
  EXPECT_EQ(
      r.bytes_hashed, tree_->totalBytes() - [&] {
        int64_t unchanged = 0;
        for (const File& f : r.manifest.Files) {
          if (f.Path != regions[0] && f.Path != regions[1] && f.Path != regions[2] &&
              f.Path != regions[3] && f.Path != "data/new.dat") {
            unchanged += f.Size;
          }
        }
        return unchanged;
      }());
  EXPECT_EQ(find(r, regions[4]), nullptr);
  EXPECT_FALSE(st_.Files.contains(regions[4]));
  EXPECT_EQ(find(r, regions[3])->Size, 5000);
  EXPECT_EQ(find(r, "data/new.dat")->SHA256, codec::Sha256Hex("fresh"));
}

TEST_F(HashFolderTest, PrunedBlockSumsForceARehashOfTheContentsThatKeepThem) {
  ASSERT_TRUE(tree_->Write("empty.txt", "").ok());
  ASSERT_TRUE(tree_->Write("data/at-limit.dat", std::string(kPackMinSize, 'l')).ok());
  ASSERT_TRUE(tree_->Write("data/past-limit.dat", std::string(kPackMinSize + 1, 'p')).ok());
  HashResult first = hash();
  int keeping = 0;
  for (const File& f : first.manifest.Files) keeping += f.Size > kPackMinSize;
  ASSERT_GT(keeping, 1);
  ASSERT_LT(keeping, static_cast<int>(first.manifest.Files.size()));

  st_.Blocks.clear();
  HashResult r = hash();
  EXPECT_EQ(r.files_hashed, keeping);
  EXPECT_EQ(find(r, "empty.txt")->SHA256, codec::Sha256Hex(""));
  EXPECT_EQ(r.manifest, first.manifest);
  EXPECT_TRUE(st_.Blocks.contains(hashOf(*find(r, "data/past-limit.dat"))));

  // The same among many sums of other contents (other versions, other
  // worlds' copies): one file lost its sums, the rest keep their hashes.
  for (int i = 0; i < 5000; i++) {
    st_.Blocks[*digest::FromHex(codec::Sha256Hex(std::to_string(i)))] = {uint64_t(i)};
  }
  const std::string region = tree_->regionFiles()[0];
  st_.Blocks.erase(st_.Files.at(region).SHA256);
  r = hash();
  EXPECT_EQ(r.files_hashed, 1);
  EXPECT_EQ(r.bytes_hashed, find(r, region)->Size);
}

TEST_F(HashFolderTest, ExtrasAreHashedFromOutside) {
  tmp_.Put("mods/a.jar", "jar");
  ASSERT_EQ(::symlink(tmp_.Join("mods/a.jar").c_str(), tmp_.Join("mods/link.jar").c_str()), 0);
  st_.extra = {{"veltrin-pack/mods/a.jar", tmp_.Join("mods/link.jar")}};
  HashResult r = hash();
  const File* f = find(r, "veltrin-pack/mods/a.jar");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->SHA256, codec::Sha256Hex("jar"));
  EXPECT_TRUE(containsDir(r.manifest.Dirs, "veltrin-pack/mods"));
}

// What the scan saw is swapped before the file is read.
TEST_F(HashFolderTest, FilesThatChangeAfterTheScanAreRefused) {
  tmp_.Put("secret/level.dat", std::string(100, 's'));
  const std::string outside = tmp_.Join("secret/level.dat");

  struct Case {
    const char* name;
    std::function<void(const std::string& world)> swap;
  } cases[] = {
      {"file swapped for a link",
       [&](const std::string& w) {
         ASSERT_EQ(::unlink((w + "/level.dat").c_str()), 0);
         ASSERT_EQ(::symlink(outside.c_str(), (w + "/level.dat").c_str()), 0);
       }},
      {"folder swapped for a link",
       [&](const std::string& w) {
         ASSERT_TRUE(base::RemoveAll(w + "/stats").ok());
         ASSERT_TRUE(base::MakeDirs(tmp_.Join("secret/stats")).ok());
         ASSERT_EQ(::symlink(tmp_.Join("secret/stats").c_str(), (w + "/stats").c_str()), 0);
       }},
      {"file swapped for a pipe",
       [&](const std::string& w) {
         ASSERT_EQ(::unlink((w + "/level.dat").c_str()), 0);
         ASSERT_EQ(::mkfifo((w + "/level.dat").c_str(), 0644), 0);
       }},
      {"file deleted",
       [&](const std::string& w) { ASSERT_EQ(::unlink((w + "/level.dat").c_str()), 0); }},
      {"size changed",
       [&](const std::string& w) { ASSERT_EQ(::truncate((w + "/level.dat").c_str(), 3), 0); }},
      {"time changed",
       [&](const std::string& w) { ASSERT_TRUE(base::SetMtime(w + "/level.dat", 1).ok()); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto t = testkit::WorldTree::Make(tmp_.Join("w" + std::to_string(n++)),
                                      {.regions = 1, .small_files = 4, .oddities = false});
    ASSERT_TRUE(t);
    auto found = scan(t->root());
    ASSERT_TRUE(found);
    // The stats file copied into the outside folder keeps the name the scan saw.
    for (const auto& f : found->files) {
      if (f.Path.starts_with("stats/"))
        tmp_.Put("secret/" + f.Path, *base::ReadFile(t->path(f.Path)));
    }
    c.swap(t->root());
    state st;
    st.World = "w";
    auto r = hashScanned(base::Context::Background(), t->root(), std::move(*found), st);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(ErrWorldChanged)) << c.name << ": " << r.error().text();
    ASSERT_TRUE(base::RemoveAll(tmp_.Join("secret/stats")).ok());
  }
}

TEST_F(HashFolderTest, MissingFolderIsAnError) {
  state st;
  auto r = hashFolder(base::Context::Background(), tmp_.Join("nowhere"), st);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsNotExist());
}

}  // namespace
}  // namespace worldsync
