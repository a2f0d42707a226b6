#include <gtest/gtest.h>

#include "base/file.h"
#include "codec/hash.h"
#include "testing/temp_dir.h"
#include "worldsync/fetch.h"
#include "worldsync/state_internal.h"

namespace worldsync {
namespace {

TEST(SeedHashesTest, TheCloneTakesTheCacheOnlyOnceAndOnlyOfItsSource) {
  testkit::TempDir tmp;
  Client client;
  client.StateDir = tmp.Join("state");
  ASSERT_TRUE(base::MakeDirs(client.StateDir).ok());
  const std::string from = tmp.Join("saves/Castle"), to = tmp.Join("saves/Castle copy");
  const digest h = *digest::FromHex(codec::Sha256Hex("blocks"));

  state source;
  source.World = "own-castle";
  source.Dir = from;
  source.Seq = 4;
  source.Saved["region/r.0.0.mca"] = h;
  source.Files["region/r.0.0.mca"] = cached{6, 1000, h};
  source.Blocks[h] = {1, 2, 3};
  ASSERT_TRUE(source.save(client.StateDir).ok());

  // Another folder than the source's own: nothing is vouched for.
  ASSERT_TRUE(SeedHashes(client, "own-castle", tmp.Join("elsewhere"), "own-copy", to).ok());
  EXPECT_FALSE(base::Exists(statePath(client.StateDir, "own-copy")));

  ASSERT_TRUE(SeedHashes(client, "own-castle", from, "own-copy", to).ok());
  state seeded = loadState(client.StateDir, "own-copy");
  EXPECT_EQ(seeded.World, "own-copy");
  EXPECT_EQ(seeded.Dir, to);
  EXPECT_EQ(seeded.Files, source.Files);
  EXPECT_EQ(seeded.Blocks, source.Blocks);
  // Nothing of the copy counts as on the store yet.
  EXPECT_EQ(seeded.Seq, 0);
  EXPECT_TRUE(seeded.Saved.empty());

  // A world with a state of its own keeps it.
  source.World = "own-other";
  source.Dir = tmp.Join("saves/Other");
  ASSERT_TRUE(source.save(client.StateDir).ok());
  ASSERT_TRUE(SeedHashes(client, "own-castle", from, "own-other", to).ok());
  EXPECT_EQ(loadState(client.StateDir, "own-other").Seq, 4);

  EXPECT_FALSE(SeedHashes(client, "../x", from, "own-copy2", to).ok());
  EXPECT_FALSE(SeedHashes(client, "own-castle", from, "a/b", to).ok());
}

TEST(FolderMovedTest, TheStateFollowsItsOwnFolderOnly) {
  testkit::TempDir tmp;
  Client client;
  client.StateDir = tmp.Join("state");
  ASSERT_TRUE(base::MakeDirs(client.StateDir).ok());
  const std::string part = tmp.Join("saves/.veltrin-part-1"), to = tmp.Join("saves/Castle");
  const digest h = *digest::FromHex(codec::Sha256Hex("blocks"));
  state st;
  st.World = "own-castle";
  st.Dir = part;
  st.Seq = 3;
  st.Saved["region/r.0.0.mca"] = h;
  st.Files["region/r.0.0.mca"] = cached{6, 1000, h};
  ASSERT_TRUE(st.save(client.StateDir).ok());

  // A state of another folder stays as it is.
  ASSERT_TRUE(FolderMoved(client, "own-castle", tmp.Join("saves/Other"), to).ok());
  EXPECT_EQ(loadState(client.StateDir, "own-castle").Dir, part);

  ASSERT_TRUE(FolderMoved(client, "own-castle", part, to).ok());
  state moved = loadState(client.StateDir, "own-castle");
  EXPECT_EQ(moved.Dir, to);
  EXPECT_EQ(moved.Seq, 3);
  EXPECT_EQ(moved.Saved, st.Saved);
  EXPECT_EQ(moved.Files, st.Files);

  // A world never seen here gets no state.
  ASSERT_TRUE(FolderMoved(client, "own-new", part, to).ok());
  EXPECT_FALSE(base::Exists(statePath(client.StateDir, "own-new")));
  EXPECT_FALSE(FolderMoved(client, "../x", part, to).ok());
}

}  // namespace
}  // namespace worldsync
