#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/file.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "testing/temp_dir.h"
#include "testing/world_tree.h"

namespace copies {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const base::Context kCtx = base::Context::Background();

struct Entry {
  int64_t size;
  int64_t mtime;
  std::string sha;
  bool operator==(const Entry&) const = default;
};

// Every regular file below root with its size, time and content digest,
// plus every folder (as a "/"-suffixed key with no digest).
std::map<std::string, Entry> Tree(const std::string& root) {
  std::map<std::string, Entry> out;
  base::Error err = base::Walk(root, [&](const std::string& rel, const base::FileInfo& info) {
    if (info.is_dir()) {
      out[rel + "/"] = Entry{0, 0, ""};
    } else if (info.is_regular()) {
      auto data = base::ReadFile(root + "/" + rel);
      out[rel] = Entry{info.size, info.mtime_ms, data ? codec::Sha256Hex(*data) : "?"};
    }
    return base::WalkStep::kContinue;
  });
  EXPECT_TRUE(err.ok()) << err.text();
  return out;
}

std::vector<std::string> Paths(const Copy& c) {
  std::vector<std::string> out;
  for (const File& f : c.Files) out.push_back(f.Path);
  return out;
}

int CountContent(const std::string& store_dir) {
  int n = 0;
  IGNORE_ERROR(
      base::Walk(store_dir + "/files", [&](const std::string& rel, const base::FileInfo& info) {
        if (info.is_regular() && rel.ends_with(".zst")) ++n;
        return base::WalkStep::kContinue;
      }));
  return n;
}

// Temporary content files left in the store, at any depth.
int CountParts(const std::string& store_dir) {
  int n = 0;
  IGNORE_ERROR(
      base::Walk(store_dir + "/files", [&](const std::string&, const base::FileInfo& info) {
        n += info.name.starts_with(".part-");
        return base::WalkStep::kContinue;
      }));
  return n;
}

std::string ContentFile(const std::string& store_dir, const std::string& data) {
  std::string sha = codec::Sha256Hex(data);
  return store_dir + "/files/" + sha.substr(0, 2) + "/" + sha + ".zst";
}

bool HasWorkFolder(const std::string& dir) {
  auto entries = base::ReadDir(dir);
  if (!entries) return false;
  for (const auto& e : *entries) {
    if (e.name.starts_with(".veltrin-part-")) return true;
  }
  return false;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = tmp_.Join("world");
    store_dir_ = tmp_.Join("copies");
    Put("level.dat", "level");
    Put("region/r.0.0.mca", std::string(100'000, 'r'));
    Put("region/r.0.1.mca", "other region");
    Put("playerdata/p.dat", "player");
    ASSERT_TRUE(base::MakeDirs(world_ + "/data/empty").ok());
    info_.Name = "Island";
    info_.Path = world_;
    info_.Edition = "java";
  }

  void Put(const std::string& rel, const std::string& data, int64_t mtime_ms = 1'700'000'000'000) {
    tmp_.Put("world/" + rel, data);
    ASSERT_TRUE(base::SetMtime(world_ + "/" + rel, mtime_ms).ok());
  }

  Taken MustTake(bool playing = false) {
    auto t = store_.Take(kCtx, "w1", info_, playing);
    EXPECT_TRUE(t) << t.error().text();
    return t ? *t : Taken{};
  }

  testkit::TempDir tmp_;
  std::string world_;
  std::string store_dir_;
  Store store_{tmp_.Join("copies")};
  copies::Info info_;
};

TEST_F(StoreTest, TakeThenRestoreGivesTheSameTree) {
  // Files a copy leaves out, next to ones of similar names that it keeps.
  Put("session.lock", "lock");
  Put("data/session.lock", "deeper lock");
  Put("DistantHorizons.sqlite", "lod");
  Put("data/DistantHorizons.sqlite-wal", "lod wal");
  Put("data/.veltrin-part-x", "ours");
  ASSERT_EQ(::symlink("level.dat", (world_ + "/link").c_str()), 0);
  // Too big to stay in memory while compressed: streamed to its file.
  std::mt19937_64 rng(3);
  std::string noise(3 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  Put("region/r.1.1.mca", noise);

  Taken t = MustTake();
  EXPECT_TRUE(t.made);
  EXPECT_THAT(Paths(t.copy),
              ElementsAre("data/session.lock", "level.dat", "playerdata/p.dat", "region/r.0.0.mca",
                          "region/r.0.1.mca", "region/r.1.1.mca"));
  EXPECT_EQ(CountParts(store_dir_), 0);
  EXPECT_THAT(t.copy.Dirs, ElementsAre("data", "data/empty", "playerdata", "region"));
  EXPECT_EQ(t.copy.Newest(), 1'700'000'000'000);

  auto info = store_.Info("w1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Name, "Island");
  EXPECT_EQ(info->Path, world_);

  std::string target = tmp_.Join("back/Island");
  base::Error err = store_.Restore(kCtx, "w1", t.copy.Taken, target);
  ASSERT_TRUE(err.ok()) << err.text();
  auto want = Tree(world_);
  for (const char* gone : {"session.lock", "DistantHorizons.sqlite",
                           "data/DistantHorizons.sqlite-wal", "data/.veltrin-part-x"}) {
    want.erase(gone);
  }
  EXPECT_EQ(Tree(target), want);
  EXPECT_FALSE(HasWorkFolder(tmp_.Join("back")));
}

TEST_F(StoreTest, GeneratedWorldsRoundTrip) {
  testkit::WorldTreeOptions opt;
  opt.regions = 9;
  opt.small_files = 60;  // more new content than the packer syncs one by one
  opt.oddities = false;
  auto tree = testkit::WorldTree::Make(tmp_.Join("gen"), opt);
  ASSERT_TRUE(tree) << tree.error().text();
  copies::Info info;
  info.Path = tree->root();
  auto first = store_.Take(kCtx, "gen", info, false);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(Paths(first->copy), tree->listedFiles());
  EXPECT_EQ(first->copy.Dirs, tree->listedDirs());
  EXPECT_EQ(first->copy.Size(), tree->totalBytes());
  EXPECT_EQ(CountParts(store_dir_), 0);
  const auto before = Tree(tree->root());

  // Play: some blocks rewritten, a file grown, one cut, one deleted.
  const auto regions = tree->regionFiles();
  ASSERT_TRUE(tree->RewriteBlocks(regions[0], 2).ok());
  ASSERT_TRUE(tree->Append(regions[1], 5000).ok());
  ASSERT_TRUE(tree->Truncate(regions[2], 4096).ok());
  ASSERT_TRUE(tree->Delete(regions[3]).ok());
  int content = CountContent(store_dir_);
  auto second = store_.Take(kCtx, "gen", info, false);
  ASSERT_TRUE(second && second->made);
  EXPECT_EQ(CountContent(store_dir_), content + 3);  // only the changed files are new

  ASSERT_TRUE(store_.Restore(kCtx, "gen", first->copy.Taken, tmp_.Join("old")).ok());
  ASSERT_TRUE(store_.Restore(kCtx, "gen", second->copy.Taken, tmp_.Join("new")).ok());
  EXPECT_EQ(Tree(tmp_.Join("old")), before);
  EXPECT_EQ(Tree(tmp_.Join("new")), Tree(tree->root()));
}

TEST_F(StoreTest, BigWorldsGoThroughSeveralWorkersAndBack) {
  // Bytes enough for several workers, streams too big to stay in memory,
  // and one big content under three names.
  testkit::WorldTreeOptions opt;
  opt.regions = 12;
  opt.region_blocks = 640;  // 2.5 MiB, well over 1 MiB compressed
  opt.small_files = 80;
  opt.oddities = false;
  auto tree = testkit::WorldTree::Make(tmp_.Join("big"), opt);
  ASSERT_TRUE(tree) << tree.error().text();
  std::mt19937_64 rng(3);
  std::string same;
  for (int b = 0; b < 700; ++b) same += testkit::WorldTree::RegionBlock(rng);
  for (const char* rel : {"data/a.bin", "data/b.bin", "region/c.bin"}) {
    ASSERT_TRUE(tree->Write(rel, same).ok());
  }
  copies::Info info;
  info.Path = tree->root();
  auto t = store_.Take(kCtx, "big", info, false);
  ASSERT_TRUE(t && t->made) << (t ? "" : t.error().text());
  EXPECT_EQ(Paths(t->copy), tree->listedFiles());
  std::set<std::string> distinct;
  for (const File& f : t->copy.Files) distinct.insert(f.SHA256);
  EXPECT_EQ(CountContent(store_dir_), static_cast<int>(distinct.size()));
  std::set<std::string> of_same;
  for (const File& f : t->copy.Files) {
    if (f.Path.ends_with(".bin")) of_same.insert(f.SHA256);
  }
  EXPECT_EQ(of_same, std::set<std::string>{codec::Sha256Hex(same)});
  EXPECT_EQ(CountParts(store_dir_), 0);

  // Every content is whole in its place, so a second store reuses it all.
  copies::Store again(store_dir_);
  ASSERT_TRUE(tree->RewriteBlocks(tree->regionFiles()[0], 3).ok());
  auto second = again.Take(kCtx, "big", info, false);
  ASSERT_TRUE(second && second->made);
  EXPECT_EQ(CountContent(store_dir_), static_cast<int>(distinct.size()) + 1);

  ASSERT_TRUE(again.Restore(kCtx, "big", second->copy.Taken, tmp_.Join("back")).ok());
  EXPECT_EQ(Tree(tmp_.Join("back")), Tree(tree->root()));
  EXPECT_FALSE(HasWorkFolder(tmp_.path()));
}

TEST_F(StoreTest, RecordAndDescriptionFormat) {
  info_.Launcher = "Prism";
  Put("a.dat", "a", 1234);
  Taken t = MustTake(true);
  auto record = base::ReadFile(store_dir_ + "/worlds/w1/" + std::to_string(t.copy.Taken) + ".json");
  ASSERT_TRUE(record);
  EXPECT_THAT(*record,
              ::testing::StartsWith("{\"taken\":" + std::to_string(t.copy.Taken) +
                                    ",\"files\":[{\"path\":\"a.dat\",\"size\":1,\"mtime\":1234,"
                                    "\"sha256\":\"" +
                                    codec::Sha256Hex("a") + "\"}"));
  EXPECT_THAT(*record, ::testing::EndsWith(",\"whilePlaying\":true}"));
  EXPECT_EQ(*base::ReadFile(store_dir_ + "/worlds/w1/world.json"),
            "{\"name\":\"Island\",\"path\":\"" + world_ +
                "\",\"edition\":\"java\",\"launcher\":\"Prism\"}");
}

TEST_F(StoreTest, IdenticalCopiesWriteNothing) {
  Taken first = MustTake();
  int content = CountContent(store_dir_);

  Taken again = MustTake();
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.copy.Taken, first.copy.Taken);

  // Touched: read again, same bytes, so still nothing written.
  Put("level.dat", "level", 1'800'000'000'000);
  Taken touched = MustTake();
  EXPECT_FALSE(touched.made);
  EXPECT_EQ(touched.copy.Taken, first.copy.Taken);
  EXPECT_EQ(store_.RecordTimes("w1").size(), 1u);
  EXPECT_EQ(CountContent(store_dir_), content);

  // A new empty folder is a change.
  ASSERT_TRUE(base::MakeDirs(world_ + "/DIM1").ok());
  Taken with_dir = MustTake();
  EXPECT_TRUE(with_dir.made);
  EXPECT_EQ(store_.Copies("w1").size(), 2u);
  EXPECT_EQ(store_.Copies("w1")[0].Taken, with_dir.copy.Taken);

  // Forgotten by the window's own store: the next copy starts afresh.
  ASSERT_TRUE(Store(store_dir_).Forget("w1").ok());
  Taken afresh = MustTake();
  EXPECT_TRUE(afresh.made);
  EXPECT_EQ(store_.Copies("w1").size(), 1u);
}

TEST_F(StoreTest, SharedContentIsStoredOnce) {
  int content = CountContent(store_dir_ + "-none");
  EXPECT_EQ(content, 0);
  MustTake();
  int one = CountContent(store_dir_);
  EXPECT_EQ(one, 4);  // level, two regions, player

  tmp_.Put("other/level.dat", "level");
  tmp_.Put("other/copy.mca", std::string(100'000, 'r'));
  copies::Info other = info_;
  other.Path = tmp_.Join("other");
  ASSERT_TRUE(store_.Take(kCtx, "w2", other, false));
  EXPECT_EQ(CountContent(store_dir_), one);
  EXPECT_EQ(CountParts(store_dir_), 0);
  EXPECT_THAT(store_.Worlds(), ElementsAre("w1", "w2"));
}

TEST_F(StoreTest, ExtraFiles) {
  tmp_.Put("pack.json", "the pack");
  tmp_.Put("mods/a.jar", "jar");
  Put("veltrin-pack.json", "the world's own");
  info_.Extra = {{"veltrin-pack.json", tmp_.Join("pack.json")},
                 {"veltrin-pack/mods/a.jar", tmp_.Join("mods/a.jar")}};
  Taken t = MustTake();
  EXPECT_THAT(t.copy.Dirs, ElementsAre("data", "data/empty", "playerdata", "region", "veltrin-pack",
                                       "veltrin-pack/mods"));
  ASSERT_TRUE(store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("back")).ok());
  EXPECT_EQ(*base::ReadFile(tmp_.Join("back/veltrin-pack.json")), "the pack");
  EXPECT_EQ(*base::ReadFile(tmp_.Join("back/veltrin-pack/mods/a.jar")), "jar");
  EXPECT_TRUE(store_.Has("w1", t.copy.Taken, "veltrin-pack.json"));
  EXPECT_FALSE(store_.Has("w1", t.copy.Taken, "veltrin-pack"));
  EXPECT_FALSE(store_.Has("w1", t.copy.Taken + 1, "veltrin-pack.json"));

  info_.Extra = {{"../outside", tmp_.Join("pack.json")}};
  auto bad = store_.Take(kCtx, "w1", info_, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "bad path in copy: \"../outside\"");

  info_.Extra = {{"veltrin-pack.json", tmp_.Join("gone.json")}};
  auto missing = store_.Take(kCtx, "w1", info_, false);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), ::testing::StartsWith("veltrin-pack.json: "));
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST_F(StoreTest, ScanFailures) {
  info_.Path = tmp_.Join("nowhere");
  auto t = store_.Take(kCtx, "w1", info_, false);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().IsNotExist());
  EXPECT_TRUE(store_.RecordTimes("w1").empty());

  auto canceled = base::Context::Background().WithCancel();
  canceled.Cancel();
  info_.Path = world_;
  auto c = store_.Take(canceled, "w1", info_, false);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(base::ErrCanceled));
  EXPECT_TRUE(store_.RecordTimes("w1").empty());
}

// A fifo as an extra file holds the copy in the middle until the test has
// changed the world, which makes the game's writing during a copy exact.
class DuringCopy {
 public:
  DuringCopy(testkit::TempDir& tmp, copies::Info& info, std::function<void()> change)
      : fifo_(tmp.Join("fifo")) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0644), 0);
    info.Extra = {{"m-extra", fifo_}};  // sorts between the world's files
    writer_ = std::thread([this, change = std::move(change)] {
      int fd = ::open(fifo_.c_str(), O_WRONLY);  // waits for the copy to open it
      change();
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    });
  }
  ~DuringCopy() { writer_.join(); }

 private:
  std::string fifo_;
  std::thread writer_;
};

TEST_F(StoreTest, ChangeWhilePlaying) {
  Put("z.dat", "late");
  {
    DuringCopy during(tmp_, info_, [&] { Put("level.dat", "new level", 1'800'000'000'000); });
    auto t = store_.Take(kCtx, "w1", info_, true);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().Is(ErrWorldChanged));
  }
  EXPECT_TRUE(store_.RecordTimes("w1").empty());

  ASSERT_EQ(::unlink(tmp_.Join("fifo").c_str()), 0);
  {
    DuringCopy during(tmp_, info_, [&] { ASSERT_EQ(::unlink((world_ + "/z.dat").c_str()), 0); });
    auto t = store_.Take(kCtx, "w1", info_, true);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().Is(ErrWorldChanged));
  }

  // Not while playing, a vanished file is an ordinary failure naming it.
  Put("z.dat", "late");
  ASSERT_EQ(::unlink(tmp_.Join("fifo").c_str()), 0);
  {
    DuringCopy during(tmp_, info_, [&] { ASSERT_EQ(::unlink((world_ + "/z.dat").c_str()), 0); });
    auto t = store_.Take(kCtx, "w1", info_, false);
    ASSERT_FALSE(t);
    EXPECT_FALSE(t.error().Is(ErrWorldChanged));
    EXPECT_THAT(t.error().text(), ::testing::StartsWith("z.dat: "));
    EXPECT_TRUE(t.error().IsNotExist());
  }
  EXPECT_TRUE(store_.RecordTimes("w1").empty());
}

TEST_F(StoreTest, ACopyCancelledMidwayLeavesNothingHalfDone) {
  // More new content before the cancel than the packer syncs one by one.
  for (int i = 0; i < 40; ++i)
    Put("data/d" + std::to_string(100 + i) + ".dat", "data " + std::to_string(i));
  auto ctx = base::Context::Background().WithCancel();
  {
    DuringCopy during(tmp_, info_, [&] { ctx.Cancel(); });
    auto t = store_.Take(ctx, "w1", info_, false);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().Is(base::ErrCanceled));
  }
  EXPECT_TRUE(store_.RecordTimes("w1").empty());
  EXPECT_EQ(CountParts(store_dir_), 0);

  info_.Extra.clear();
  Taken t = MustTake();
  ASSERT_TRUE(store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("back")).ok());
  EXPECT_EQ(*base::ReadFile(tmp_.Join("back/data/d139.dat")), "data 39");
}

TEST_F(StoreTest, DamagedContent) {
  Taken t = MustTake();
  const std::string content = ContentFile(store_dir_, "player");

  // A whole stream of other bytes.
  ASSERT_TRUE(base::WriteFileAtomic(content, *codec::ZstdCompress("someone else", 3)).ok());
  base::Error err = store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("back"));
  EXPECT_EQ(err.text(), "playerdata/p.dat: damaged copy of this file");
  EXPECT_TRUE(err.Is(ErrDamaged));
  EXPECT_FALSE(base::Exists(tmp_.Join("back")));
  EXPECT_FALSE(HasWorkFolder(tmp_.path()));

  // A stream cut short fails with the decoder's error, in the same form.
  auto whole = *codec::ZstdCompress(std::string(100'000, 'r'), 3);
  ASSERT_TRUE(base::WriteFileAtomic(ContentFile(store_dir_, std::string(100'000, 'r')),
                                    whole.substr(0, whole.size() / 2))
                  .ok());
  ASSERT_TRUE(base::WriteFileAtomic(content, *codec::ZstdCompress("player", 3)).ok());
  err = store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("back"));
  EXPECT_THAT(err.text(), ::testing::StartsWith("region/r.0.0.mca: zstd: "));
  EXPECT_FALSE(base::Exists(tmp_.Join("back")));
}

TEST_F(StoreTest, BadContentIsReplacedByTheNextCopy) {
  Taken t = MustTake();
  // As a crash before the data reached the disk leaves them: empty, or
  // zeros where the stream should be.
  ASSERT_TRUE(base::WriteFileAtomic(ContentFile(store_dir_, "player"), "").ok());
  ASSERT_TRUE(base::WriteFileAtomic(ContentFile(store_dir_, "level"), std::string(64, '\0')).ok());

  // A fresh store (as after the agent starts again) must not trust them.
  Store again(store_dir_);
  auto redo = again.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(redo) << redo.error().text();
  EXPECT_FALSE(redo->made);

  base::Error err = store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("back"));
  EXPECT_TRUE(err.ok()) << err.text();

  // Content this store has seen whole, removed behind its back, comes back.
  ASSERT_EQ(::unlink(ContentFile(store_dir_, "player").c_str()), 0);
  auto again_same = store_.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(again_same && !again_same->made);
  EXPECT_TRUE(base::Exists(ContentFile(store_dir_, "player")));

  // Bad content that no record names yet, left by a failed copy, is replaced
  // when a new file brings the same bytes.
  ASSERT_TRUE(base::MakeDirs(base::DirName(ContentFile(store_dir_, "fresh bytes"))).ok());
  ASSERT_TRUE(base::WriteFileAtomic(ContentFile(store_dir_, "fresh bytes"), "").ok());
  Put("new.dat", "fresh bytes");
  auto with_new = again.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(with_new && with_new->made);
  err = store_.Restore(kCtx, "w1", with_new->copy.Taken, tmp_.Join("back2"));
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(*base::ReadFile(tmp_.Join("back2/new.dat")), "fresh bytes");
}

TEST_F(StoreTest, RestoreRefusals) {
  Taken t = MustTake();
  EXPECT_TRUE(store_.Restore(kCtx, "w1", t.copy.Taken + 7, tmp_.Join("back")).Is(ErrNoCopy));
  EXPECT_EQ(ErrNoCopy.text(), "that copy isn't here");
  ASSERT_TRUE(base::WriteFileAtomic(store_dir_ + "/worlds/w1/5.json", "{not json").ok());
  EXPECT_TRUE(store_.Restore(kCtx, "w1", 5, tmp_.Join("back")).Is(ErrNoCopy));

  tmp_.Put("there/x", "mine");
  base::Error err = store_.Restore(kCtx, "w1", t.copy.Taken, tmp_.Join("there"));
  EXPECT_TRUE(err.IsExist()) << err.text();
  EXPECT_EQ(*base::ReadFile(tmp_.Join("there/x")), "mine");
  EXPECT_FALSE(HasWorkFolder(tmp_.path()));

  auto canceled = base::Context::Background().WithCancel();
  canceled.Cancel();
  EXPECT_TRUE(
      store_.Restore(canceled, "w1", t.copy.Taken, tmp_.Join("back")).Is(base::ErrCanceled));
  EXPECT_FALSE(base::Exists(tmp_.Join("back")));
  EXPECT_FALSE(HasWorkFolder(tmp_.path()));
}

TEST_F(StoreTest, RestoreRefusesBadRecords) {
  Taken t = MustTake();
  const std::string good = t.copy.Files[0].SHA256;
  struct Case {
    std::string path;
    std::string sha;
    bool as_dir;
    std::string error;
  };
  const Case cases[] = {
      {"../x", good, false, "bad path in copy: \"../x\""},
      {"/etc/x", good, false, "bad path in copy: \"/etc/x\""},
      {"a//b", good, false, "bad path in copy: \"a//b\""},
      {"./a", good, false, "bad path in copy: \"./a\""},
      {"a/./b", good, false, "bad path in copy: \"a/./b\""},
      {"a\\b", good, false, "bad path in copy: \"a\\\\b\""},
      {"..", good, false, "bad path in copy: \"..\""},
      {"", good, false, "bad path in copy: \"\""},
      {"../up", good, true, "bad path in copy: \"../up\""},
      {"ok", "../../../../etc/passwd", false, "bad hash in copy: \"../../../../etc/passwd\""},
      {"ok", std::string(64, 'A'), false, "bad hash in copy: \"" + std::string(64, 'A') + "\""},
  };
  int64_t taken = 100;
  for (const Case& c : cases) {
    Copy bad = t.copy;
    bad.Taken = ++taken;
    if (c.as_dir) {
      bad.Dirs.push_back(c.path);
    } else {
      bad.Files.push_back(File{c.path, 1, 1, c.sha});
    }
    ASSERT_TRUE(base::WriteFileAtomic(store_dir_ + "/worlds/w1/" + std::to_string(taken) + ".json",
                                      EncodeCopy(bad))
                    .ok());
    base::Error err = store_.Restore(kCtx, "w1", taken, tmp_.Join("back"));
    EXPECT_EQ(err.text(), c.error) << c.path;
    EXPECT_FALSE(base::Exists(tmp_.Join("back")));
    EXPECT_FALSE(HasWorkFolder(tmp_.path()));
  }
}

TEST_F(StoreTest, RestoreNeverReplacesAFolderThatAppearedMeanwhile) {
  Taken t = MustTake();
  // The content file becomes a fifo, so the restore waits inside it while
  // the target appears.
  const std::string content = ContentFile(store_dir_, "player");
  std::string stream = *base::ReadFile(content);
  ASSERT_EQ(::unlink(content.c_str()), 0);
  ASSERT_EQ(::mkfifo(content.c_str(), 0644), 0);
  const std::string target = tmp_.Join("back");
  std::thread other([&] {
    int fd = ::open(content.c_str(), O_WRONLY);
    tmp_.Put("back/theirs", "theirs");
    EXPECT_EQ(::write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ::close(fd);
  });
  base::Error err = store_.Restore(kCtx, "w1", t.copy.Taken, target);
  other.join();
  EXPECT_TRUE(err.IsExist()) << err.text();
  EXPECT_THAT(Tree(target), ElementsAre(::testing::Key("theirs")));
  EXPECT_FALSE(HasWorkFolder(tmp_.path()));
}

TEST_F(StoreTest, Listing) {
  Taken t = MustTake();
  const std::string dir = store_dir_ + "/worlds/w1/";
  Copy older = t.copy;
  older.Taken = 5;
  ASSERT_TRUE(base::WriteFileAtomic(dir + "5.json", EncodeCopy(older)).ok());
  ASSERT_TRUE(base::WriteFileAtomic(dir + "6.json", "not json").ok());
  ASSERT_TRUE(base::WriteFileAtomic(dir + "notes.json", EncodeCopy(older)).ok());
  ASSERT_TRUE(base::WriteFileAtomic(dir + "99999999999999999999.json", EncodeCopy(older)).ok());

  std::vector<int64_t> taken;
  for (const Copy& c : store_.Copies("w1")) taken.push_back(c.Taken);
  EXPECT_THAT(taken, ElementsAre(t.copy.Taken, 5));
  EXPECT_THAT(store_.RecordTimes("w1"), ElementsAre(t.copy.Taken, 6, 5));
  EXPECT_EQ(store_.Newest("w1")->Taken, t.copy.Taken);
  EXPECT_TRUE(store_.Copies("nobody").empty());
  EXPECT_FALSE(store_.Info("nobody"));
  EXPECT_TRUE(Store(tmp_.Join("none")).Worlds().empty());
}

TEST_F(StoreTest, Forget) {
  MustTake();
  for (const char* id : {"", "..", ".", "a/b", "/abs"}) {
    base::Error err = store_.Forget(id);
    EXPECT_EQ(err.text(), "bad id " + base::Quote(id)) << id;
  }
  EXPECT_TRUE(store_.Forget("unknown").ok());
  EXPECT_TRUE(store_.Forget("w1").ok());
  EXPECT_TRUE(store_.Worlds().empty());
  EXPECT_GT(CountContent(store_dir_), 0);  // until a sweep
}

}  // namespace
}  // namespace copies
