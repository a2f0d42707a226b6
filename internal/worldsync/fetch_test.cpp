#include "worldsync/fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>

#include "base/file.h"
#include "testing/world_tree.h"
#include "worldsync/fetch_record_internal.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/lock_internal.h"
#include "worldsync/manifest_internal.h"
#include "worldsync/state_internal.h"
#include "worldsync/store_fixture_test.h"

namespace worldsync {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;

std::string noise(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// One file of a hand-made version.
struct Entry {
  std::string path;
  std::string data;
  int64_t mtime = kT0;
};

// Every entry below dir whose name begins with the download prefix.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  IGNORE_ERROR(base::Walk(dir, [&](const std::string& rel, const base::FileInfo&) {
    if (base::BaseName(rel).rfind(kPartPrefix, 0) == 0) out.push_back(rel);
    return base::WalkStep::kContinue;
  }));
  return out;
}

// Changes one 4 KiB block of a file in place and moves its time on, as the
// game does when it rewrites a chunk.
void playOn(const std::string& path, size_t block, uint64_t seed) {
  auto data = base::ReadFile(path, size_t{1} << 30);
  ASSERT_TRUE(data);
  ASSERT_GT(data->size(), block * 4096);
  size_t n = std::min<size_t>(4096, data->size() - block * 4096);
  data->replace(block * 4096, n, noise(n, seed));
  auto before = base::Stat(path);
  ASSERT_TRUE(base::WriteFileStraight(path, *data).ok());
  ASSERT_TRUE(base::SetMtime(path, before->mtime_ms + 1000).ok());
}

class FetchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    source = client;
    source.StateDir = tmp.Join("source-state");
  }

  // Stores the contents and adds a version listing them; returns its number.
  int64_t putVersion(const std::vector<Entry>& files, const std::vector<std::string>& dirs = {}) {
    base::Json list = base::Json::array();
    for (const Entry& e : files) {
      std::string sha = store.PutBlob(e.data);
      list.push_back(
          {{"path", e.path}, {"size", e.data.size()}, {"sha256", sha}, {"mtime", e.mtime}});
    }
    base::Json manifest = {{"files", list}};
    if (!dirs.empty()) manifest["dirs"] = dirs;
    return store.With([&](testkit::FakeStore::State& s) {
      auto& f = s.folders["w1"];
      if (f.info.is_null()) {
        f.owner = testkit::FakeStore::kDefaultAccount;
        f.info = {{"id", "w1"}, {"name", ""}, {"head", 0}, {"shared", false}};
      }
      int64_t n = static_cast<int64_t>(f.versions.size()) + 1;
      f.versions.push_back(
          {{{"version", n}, {"kind", "save"}, {"state", "ok"}, {"parent", n - 1}}, manifest});
      f.info["head"] = n;
      return n;
    });
  }

  // A generated world saved from elsewhere (another state folder) as the
  // next version of w1.
  testkit::WorldTree savedTree(const std::string& name, testkit::WorldTreeOptions opt = {}) {
    opt.oddities = false;
    auto tree = testkit::WorldTree::Make(tmp.Join(name), opt);
    EXPECT_TRUE(tree) << tree.error().text();
    saveSource(tree->root());
    return std::move(*tree);
  }
  void saveSource(const std::string& dir) {
    base::Error err = Save(ctx, source, "w1", dir, {});
    EXPECT_TRUE(err.ok()) << err.text();
  }

  FetchResult fetch(const std::string& dir, int64_t version = 0, bool force = false,
                    base::Error* err_out = nullptr) {
    FetchResult r;
    base::Error err = Fetch(ctx, client, "w1", dir, {.Version = version, .Force = force}, &r);
    if (err_out) {
      *err_out = err;
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
    return r;
  }

  Manifest manifestOf(int64_t version) {
    auto m = ManifestFromJson(storedManifest("w1", version));
    EXPECT_TRUE(m);
    if (!m) return {};
    sort(*m);
    return *m;
  }

  // The folder holds exactly the version: every listed file with its size,
  // hash and time, every listed folder (plus `more` folders), and no
  // download or moved-aside entry but those named in `left`.
  void expectFolderIs(const std::string& dir, int64_t version, std::vector<std::string> more = {},
                      const std::vector<std::string>& left = {}) {
    Manifest m = manifestOf(version);
    EXPECT_EQ(filesOf(dir), m.Files);
    auto found = scan(dir);
    ASSERT_TRUE(found);
    std::vector<std::string> want = m.Dirs;
    want.insert(want.end(), more.begin(), more.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found->dirs, want);
    EXPECT_EQ(leftovers(dir), left);
  }

  std::vector<testkit::StoreRequest> downloads() const {
    return store.Requests("GET", "/v1/blobs/.*");
  }
  std::string shaOf(std::string_view data) const { return codec::Sha256Hex(data); }

  Client source;  // the other computer, which saved the versions
};

TEST_F(FetchTest, FillsAnEmptyOrMissingFolder) {
  testkit::WorldTreeOptions opt;
  opt.regions = 5;
  opt.small_files = 12;
  auto tree = savedTree("src", opt);
  ASSERT_TRUE(base::MakeDirs(tmp.Join("empty")).ok());
  // The second folder is not the one the state records after the first.
  for (const std::string& dir : {tmp.Join("a/b/missing"), tmp.Join("empty")}) {
    store.ClearRequests();
    FetchResult r = fetch(dir);
    EXPECT_EQ(r.World, "w1");
    EXPECT_EQ(r.Version, 1);
    EXPECT_EQ(r.Files, static_cast<int>(tree.listedFiles().size()));
    EXPECT_EQ(r.Size, tree.totalBytes());
    EXPECT_EQ(r.Got, r.Files);
    EXPECT_EQ(r.GotBytes, r.Size);  // sent as they are
    EXPECT_EQ(r.Kept, 0);
    EXPECT_EQ(r.Removed, 0);
    EXPECT_EQ(r.Packed, 0);
    expectFolderIs(dir, 1);
    EXPECT_EQ(At(client.StateDir, "w1"), 1);
    EXPECT_FALSE(base::Exists(fetchRecordPath(client.StateDir, "w1")));
    std::string want = "INFO world fetched world=w1 version=1 got=" + std::to_string(r.Got) +
                       " bytes=" + std::to_string(r.GotBytes) + " kept=0 removed=0 ms=";
    EXPECT_EQ(log.lines().back().substr(0, want.size()), want);
    auto asked = store.Requests("GET", "/v1/folders/.*");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/v1/folders/w1/versions/head");
    for (const auto& d : downloads()) {
      EXPECT_EQ(d.Param("have"), "") << d.path;
      EXPECT_EQ(d.Header("X-Gravelin-Accept"), "zstd");
      EXPECT_EQ(d.Header("Authorization"), "Bearer token-1");
    }
  }
}

TEST_F(FetchTest, VersionRequest) {
  putVersion({{"level.dat", "one"}});
  putVersion({{"level.dat", "two"}});
  struct Case {
    int64_t version;
    bool play;
    std::string path, play_param;
    int64_t answered;
  } cases[] = {
      {0, false, "/v1/folders/w1/versions/head", "", 2},
      {-3, false, "/v1/folders/w1/versions/head", "", 2},
      {1, false, "/v1/folders/w1/versions/1", "", 1},
      {2, true, "/v1/folders/w1/versions/2", "1", 2},
  };
  for (const auto& c : cases) {
    store.ClearRequests();
    FetchResult r;
    ASSERT_TRUE((Fetch(ctx, client, "w1", tmp.Join("v"),
                       {.Version = c.version, .Play = c.play, .Force = true}, &r))
                    .ok());
    auto asked = store.Requests("GET", "/v1/folders/.*");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, c.path);
    EXPECT_EQ(asked[0].query.size(), c.play ? 1u : 0u);
    EXPECT_EQ(asked[0].Param("play"), c.play_param);
    EXPECT_EQ(r.Version, c.answered);
    EXPECT_EQ(*base::ReadFile(tmp.Join("v/level.dat")), c.answered == 1 ? "one" : "two");
  }
  base::Error err;
  fetch(tmp.Join("v"), 9, true, &err);
  const HTTPError* e = err.As<HTTPError>();
  ASSERT_TRUE(e) << err.text();
  EXPECT_EQ(e->Status, 404);
}

// A bad file list is refused before anything in the folder is touched.
TEST_F(FetchTest, BadManifestTouchesNothing) {
  struct Case {
    std::vector<Entry> files;
    std::vector<std::string> dirs;
    std::string want;
  } cases[] = {
      {{{"data/x.dat", "x"}}, {"data"}, "no level.dat: not a Minecraft world"},
      {{{"level.dat", "l"}, {"../evil.dat", "e"}}, {}, "bad path \"../evil.dat\""},
      {{{"level.dat", "l"}, {"a/b.dat", "b"}}, {}, "\"a/b.dat\": its folder isn't listed"},
  };
  tmp.Put("here/keep.dat", "mine");
  for (const auto& c : cases) {
    int64_t v = putVersion(c.files, c.dirs);
    for (const std::string& dir : {tmp.Join("nowhere"), tmp.Join("here")}) {
      store.ClearRequests();
      base::Error err;
      fetch(dir, v, true, &err);
      EXPECT_EQ(err.text(), "version " + std::to_string(v) + ": " + c.want);
      EXPECT_TRUE(downloads().empty());
    }
    EXPECT_FALSE(base::Exists(tmp.Join("nowhere")));
    EXPECT_EQ(filesOf(tmp.Join("here")).size(), 1u);
    EXPECT_FALSE(base::Exists(tmp.Join("evil.dat")));
  }
}

// Store answers no folder could be made from fail at once, before anything
// in the folder is touched.
TEST_F(FetchTest, AnswersThatCannotBeAVersion) {
  const std::string sha = codec::Sha256Hex("l");
  auto file = [&](const std::string& path, int64_t size) {
    return base::Json{{"path", path}, {"size", size}, {"sha256", sha}, {"mtime", 1}};
  };
  const struct {
    const char* name;
    base::Json answer;
    std::string want;
  } cases[] = {
      {"no manifest", {{"version", 5}}, "version 5: no level.dat: not a Minecraft world"},
      {"a size past any file",
       {{"version", 5},
        {"manifest", {{"files", {file("level.dat", 1), file("huge.dat", INT64_MAX)}}}}},
       "version 5: \"huge.dat\": bad size or hash"},
      {"a download's working name",
       {{"version", 5},
        {"manifest",
         {{"files", {file("level.dat", 1), file("region/.gravelin-part-1", 1)}},
          {"dirs", {"region"}}}}},
       "version 5: \"region/.gravelin-part-1\" is a working file, not part of a world"},
      {"a restore's working folder",
       {{"version", 5},
        {"manifest",
         {{"files", {file("level.dat", 1), file(".veltrin-part-x/level.dat", 1)}},
          {"dirs", {".veltrin-part-x"}}}}},
       "version 5: \".veltrin-part-x\" is a working file, not part of a world"},
  };
  tmp.Put("here/keep.dat", "mine");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.Route("GET", "/v1/folders/w1/versions/head",
                [answer = c.answer](testkit::FakeStore::Call& call) { call.Reply(200, answer); });
    store.ClearRequests();
    base::Error err;
    fetch(tmp.Join("here"), 0, true, &err);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(store.Requests("GET", "/v1/folders/w1/versions/.*").size(), 1u);  // not retried
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(filesOf(tmp.Join("here")).size(), 1u);
  }

  // A value of the wrong type is a decoding failure, asked again.
  store.Route("GET", "/v1/folders/w1/versions/head", [](testkit::FakeStore::Call& call) {
    call.Reply(200, {{"version", "five"}, {"manifest", {{"files", base::Json::array()}}}});
  });
  store.ClearRequests();
  base::Error err;
  fetch(tmp.Join("here"), 0, true, &err);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(store.Requests("GET", "/v1/folders/w1/versions/.*").size(), 6u);
}

TEST_F(FetchTest, RefusedBeforeAnyRequest) {
  base::Error err = Fetch(ctx, client, "bad id", tmp.Join("x"), {});
  EXPECT_EQ(err.text(), "world id may only hold letters, digits, - and _");

  auto held = lockWorld(client.StateDir, "w1");
  ASSERT_TRUE(held);
  FetchResult r;
  EXPECT_TRUE(Fetch(ctx, client, "w1", tmp.Join("x"), {}, &r).Is(ErrBusy));
  EXPECT_EQ(r.World, "w1");
  held->Unlock();
  EXPECT_TRUE(store.Requests().empty());
}

// A folder holding another world is turned into this one only with force;
// what the scan passes over stays, and so does a folder holding only that.
TEST_F(FetchTest, ForeignFolderNeedsForce) {
  savedTree("src");
  testkit::WorldTreeOptions opt;
  opt.seed = 9;
  opt.regions = 7;
  auto other = testkit::WorldTree::Make(tmp.Join("other"), opt);
  ASSERT_TRUE(other);
  tmp.Put("other/dh/DistantHorizons.sqlite", "skipped");
  std::vector<File> before = filesOf(other->root());

  base::Error err;
  fetch(other->root(), 0, false, &err);
  EXPECT_TRUE(err.Is(ErrNotThisWorld)) << err.text();
  EXPECT_TRUE(store.Requests("GET", "/v1/folders/.*").empty());
  EXPECT_EQ(filesOf(other->root()), before);

  FetchResult r = fetch(other->root(), 0, true);
  // "dh" and the generated world's folder of skipped databases stay; the
  // download a killed fetch left is removed.
  expectFolderIs(other->root(), 1, {"dh"}, {".gravelin-part-dir"});
  Manifest m = manifestOf(1);
  std::set<std::string> listed;
  for (const File& f : m.Files) listed.insert(f.Path);
  int gone = 0;
  for (const File& f : before) gone += listed.contains(f.Path) ? 0 : 1;
  EXPECT_GT(gone, 0);
  EXPECT_EQ(r.Removed, gone);
  for (const std::string& rel : other->skipped()) {
    struct stat st;
    const bool stale_part = base::BaseName(rel).starts_with(kPartPrefix) &&
                            ::lstat(other->path(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_FALSE(stale_part) << rel;
    if (base::BaseName(rel).starts_with(kPartPrefix)) continue;
    EXPECT_EQ(::lstat(other->path(rel).c_str(), &st), 0) << rel;
  }
}

TEST_F(FetchTest, UnsavedPlayIsGuarded) {
  testkit::WorldTreeOptions opt;
  opt.regions = 3;
  auto tree = savedTree("src", opt);
  std::string dir = tmp.Join("play");
  fetch(dir);
  ASSERT_TRUE(tree.RewriteBlocks(tree.regionFiles()[0], 2).ok());
  saveSource(tree.root());  // version 2

  struct Case {
    std::string name;
    std::function<void()> play;
  } cases[] = {
      {"changed", [&] { playOn(dir + "/" + tree.regionFiles()[1], 1, 5); }},
      {"added", [&] { tmp.Put("play/region/r.9.9.mca", "new"); }},
      {"deleted", [&] { ASSERT_EQ(::unlink((dir + "/level.dat").c_str()), 0); }},
  };
  for (const auto& c : cases) {
    fetch(dir, 1, true);
    c.play();
    std::vector<File> played = filesOf(dir);
    store.ClearRequests();
    base::Error err;
    fetch(dir, 2, false, &err);
    EXPECT_TRUE(err.Is(ErrUnsavedPlay)) << c.name << ": " << err.text();
    EXPECT_EQ(filesOf(dir), played) << c.name;
    EXPECT_TRUE(downloads().empty()) << c.name;
    EXPECT_EQ(At(client.StateDir, "w1"), 1) << c.name;
  }
  // Force overwrites the play.
  fetch(dir, 2, true);
  expectFolderIs(dir, 2);
}

TEST_F(FetchTest, RightContentWithAnotherTimeIsKept) {
  auto tree = savedTree("src");
  std::string dir = tmp.Join("copy");
  fetch(dir);
  for (const std::string& rel : {std::string("level.dat"), tree.regionFiles()[0]}) {
    ASSERT_TRUE(base::SetMtime(dir + "/" + rel, kT0 + 123456).ok());
  }
  store.ClearRequests();
  FetchResult r = fetch(dir);
  EXPECT_EQ(r.Got, 0);
  EXPECT_EQ(r.Kept, r.Files);
  EXPECT_TRUE(downloads().empty());
  expectFolderIs(dir, 1);  // with the listed times again
}

TEST_F(FetchTest, DownloadsThatDoNotMatchFail) {
  const std::string good = noise(10000, 1);
  const std::string sha = shaOf(good);
  int64_t v = putVersion({{"level.dat", "level"}, {"region/r.0.0.mca", good}}, {"region"});
  struct Case {
    std::string name, served, received;
  } cases[] = {
      {"one byte too long", good + "xy", good + "x"},  // cut one byte past the size
      {"one byte short", good.substr(0, 9999), good.substr(0, 9999)},
      {"wrong content", noise(10000, 2), noise(10000, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.With([&](testkit::FakeStore::State& s) { s.blobs[sha] = c.served; });
    store.ClearRequests();
    std::string dir = tmp.Join(c.name);
    base::Error err;
    FetchResult r = fetch(dir, v, false, &err);
    EXPECT_EQ(err.text(), "region/r.0.0.mca: downloaded file doesn't match (got " +
                              shaOf(c.received).substr(0, 12) + ")");
    EXPECT_EQ(store.Requests("GET", "/v1/blobs/" + sha).size(), 6u);
    EXPECT_FALSE(base::Exists(dir + "/region/r.0.0.mca"));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(r.Version, v);
    EXPECT_EQ(At(client.StateDir, "w1"), 0);
  }
  // Once the store has it right, the same folder (not guarded: it never
  // reached a version) is completed.
  store.With([&](testkit::FakeStore::State& s) { s.blobs[sha] = good; });
  std::string dir = tmp.Join(cases[2].name);
  fetch(dir, v);
  expectFolderIs(dir, v);
}

// The first downloads of a fetch landed, then one failed: the folder holds
// parts of two versions. It is neither play (the next fetch completes it)
// nor a version to save.
TEST_F(FetchTest, FailedFetchIsCompletedByItsRetry) {
  client.Parallel = 1;  // downloads in path order
  std::vector<Entry> one = {{"level.dat", "level"},           {"region/a.mca", noise(9000, 1)},
                            {"region/b.mca", noise(9000, 2)}, {"region/c.mca", noise(9000, 3)},
                            {"region/d.mca", noise(9000, 4)}, {"gone.dat", "old"}};
  std::vector<Entry> two = {{"level.dat", "level"},
                            {"region/a.mca", noise(9000, 11)},
                            {"region/b.mca", noise(9000, 12)},
                            {"region/c.mca", noise(9000, 13)},
                            {"region/d.mca", noise(9000, 14)},
                            {"region/new.mca", noise(9000, 15)}};
  putVersion(one, {"region"});
  putVersion(two, {"region"});
  std::string dir = tmp.Join("world");
  fetch(dir, 1);

  store.FailJson("GET", "/v1/blobs/" + shaOf(two[3].data), 404, "not_found", "No such file.");
  base::Error err;
  FetchResult r = fetch(dir, 2, false, &err);
  EXPECT_EQ(err.text().rfind("region/c.mca: server: 404 not_found", 0), 0u) << err.text();
  EXPECT_EQ(r.Got, 2);
  EXPECT_EQ(*base::ReadFile(dir + "/region/b.mca"), two[2].data);
  EXPECT_EQ(*base::ReadFile(dir + "/region/c.mca"), one[3].data);
  EXPECT_TRUE(base::Exists(dir + "/gone.dat"));
  EXPECT_EQ(At(client.StateDir, "w1"), 1);

  // Not saved as a version.
  store.ClearRequests();
  EXPECT_TRUE(Save(ctx, client, "w1", dir, {}).Is(ErrFetchUnfinished));
  EXPECT_TRUE(store.Requests("POST", ".*").empty());

  // Play on top of it is still play.
  tmp.Put("world/region/d.mca", "played");
  fetch(dir, 2, false, &err);
  EXPECT_TRUE(err.Is(ErrUnsavedPlay)) << err.text();

  // Undone (same content, another time): the retry completes the fetch and
  // downloads only what is still missing.
  tmp.Put("world/region/d.mca", one[4].data);
  store.ClearRequests();
  r = fetch(dir, 2);
  EXPECT_EQ(r.Got, 3);
  EXPECT_EQ(r.Kept, 3);
  EXPECT_EQ(r.Removed, 1);
  std::vector<std::string> got;
  for (const auto& d : downloads()) got.push_back(d.path.substr(std::string("/v1/blobs/").size()));
  EXPECT_EQ(got,
            (std::vector<std::string>{shaOf(two[3].data), shaOf(two[4].data), shaOf(two[5].data)}));
  expectFolderIs(dir, 2);
  EXPECT_EQ(At(client.StateDir, "w1"), 2);
  EXPECT_FALSE(base::Exists(fetchRecordPath(client.StateDir, "w1")));

  // And the folder saves normally again.
  tmp.Put("world/more.dat", "more");
  SaveResult s;
  ASSERT_TRUE((Save(ctx, client, "w1", dir, {}, &s)).ok());
  EXPECT_EQ(s.Base, 2);
  EXPECT_EQ(s.Sent, 1);
}

// What an unfinished fetch recorded is of its folder: a copy of the version
// elsewhere saves as usual.
TEST_F(FetchTest, UnfinishedFetchDoesNotStopOtherFolders) {
  std::vector<Entry> one = {{"level.dat", "level"}, {"a.dat", "a1"}, {"b.dat", "b1"}};
  std::vector<Entry> two = {{"level.dat", "level"}, {"a.dat", "a2"}, {"b.dat", "b2"}};
  putVersion(one);
  putVersion(two);
  client.Parallel = 1;
  std::string dir = tmp.Join("world");
  fetch(dir, 1);
  store.FailJson("GET", "/v1/blobs/" + shaOf("b2"), 404, "not_found");
  base::Error err;
  fetch(dir, 2, false, &err);
  ASSERT_FALSE(err.ok());

  tmp.Put("mix/level.dat", "level");
  tmp.Put("mix/a.dat", "a2");
  tmp.Put("mix/b.dat", "b1");
  SaveResult s;
  ASSERT_TRUE((Save(ctx, client, "w1", tmp.Join("mix"), {}, &s)).ok())
      << "saved from another folder";
  EXPECT_EQ(s.Base, 1);
  EXPECT_EQ(s.Push.Version, 3);
}

// A file where the version has a folder, and the reverse, in both
// directions: what stands in the way is moved aside and dropped at the end.
TEST_F(FetchTest, FileAndFolderSwapPlaces) {
  int64_t v1 = putVersion({{"level.dat", "l"},
                           {"data/thing", "a file"},
                           {"maps/old/a.dat", "a"},
                           {"maps/old/b.dat", "b"}},
                          {"data", "maps", "maps/old"});
  int64_t v2 = putVersion(
      {{"level.dat", "l"}, {"data/thing/inner.dat", "inner"}, {"maps/old", "now a file"}},
      {"data", "data/thing", "maps"});
  std::string dir = tmp.Join("swap");
  fetch(dir, v1);
  FetchResult r = fetch(dir, v2);
  expectFolderIs(dir, v2);
  EXPECT_EQ(r.Removed, 3);
  EXPECT_EQ(r.Got, 2);
  r = fetch(dir, v1);
  expectFolderIs(dir, v1);
  EXPECT_EQ(r.Removed, 2);
  EXPECT_EQ(r.Got, 3);
}

// Nothing is written or deleted through a link inside the world.
TEST_F(FetchTest, LinksInsideTheWorld) {
  int64_t v = putVersion({{"level.dat", "stored level"}, {"region/r.0.0.mca", "stored region"}},
                         {"region"});
  tmp.Put("outside/r.0.0.mca", "mine");
  tmp.Put("outside/level.dat", "my level");

  // A linked folder where the version has a folder: refused.
  std::string dir = tmp.Join("linked-dir");
  ASSERT_TRUE(base::MakeDirs(dir).ok());
  ASSERT_EQ(::symlink(tmp.Join("outside").c_str(), (dir + "/region").c_str()), 0);
  base::Error err;
  fetch(dir, v, true, &err);
  EXPECT_NE(err.text().find("region is a symbolic link inside the world"), std::string::npos)
      << err.text();

  // A linked file is replaced, not written through.
  dir = tmp.Join("linked-file");
  ASSERT_TRUE(base::MakeDirs(dir).ok());
  ASSERT_EQ(::symlink(tmp.Join("outside/level.dat").c_str(), (dir + "/level.dat").c_str()), 0);
  fetch(dir, v, true);
  expectFolderIs(dir, v);

  EXPECT_EQ(*base::ReadFile(tmp.Join("outside/r.0.0.mca")), "mine");
  EXPECT_EQ(*base::ReadFile(tmp.Join("outside/level.dat")), "my level");
}

// Changed files come as packs against what the folder holds; whole ones
// as zstd streams when the store sends them so.
TEST_F(FetchTest, BodyKinds) {
  testkit::WorldTreeOptions opt;
  opt.regions = 3;
  opt.region_blocks = 32;
  auto tree = savedTree("src", opt);
  std::string dir = tmp.Join("world");
  fetch(dir);
  Manifest one = manifestOf(1);
  for (const auto& region : tree.regionFiles()) ASSERT_TRUE(tree.RewriteBlocks(region, 1).ok());
  saveSource(tree.root());

  store.ClearRequests();
  FetchResult r = fetch(dir);
  EXPECT_EQ(r.Got, 3);
  EXPECT_EQ(r.Packed, 3);
  EXPECT_LT(r.GotBytes, 3 * 3 * 4096);
  expectFolderIs(dir, 2);
  for (const auto& d : downloads()) {
    std::string path;
    for (const File& f : manifestOf(2).Files) {
      if (d.path.ends_with(f.SHA256)) path = f.Path;
    }
    auto old = std::find_if(one.Files.begin(), one.Files.end(),
                            [&](const File& f) { return f.Path == path; });
    ASSERT_NE(old, one.Files.end()) << d.path;
    EXPECT_EQ(d.Param("have"), old->SHA256);
  }

  store.With([](testkit::FakeStore::State& s) { s.serve_zstd = true; });
  r = fetch(tmp.Join("fresh"));
  EXPECT_EQ(r.Packed, 0);
  EXPECT_LT(r.GotBytes, r.Size);
  expectFolderIs(tmp.Join("fresh"), 2);
}

// A body kind this client does not know is taken as the bytes themselves:
// the hash check decides.
TEST_F(FetchTest, AnUnknownBodyKindIsCheckedByItsHash) {
  int64_t v =
      putVersion({{"level.dat", "stored level"}, {"data/a.dat", std::string(9000, 'a')}}, {"data"});
  std::atomic<int> wrong{0};
  store.Route("GET", "/v1/blobs/([0-9a-f]{64})", [&wrong](testkit::FakeStore::Call& c) {
    auto it = c.state.blobs.find(c.params[0]);
    if (it == c.state.blobs.end()) return c.Fail(404, "no_blob");
    c.res.set_header("X-Gravelin-Body", "brotli");
    // The first answer for the big file is not what the hash says.
    std::string body = it->second;
    if (body.size() > 100 && wrong++ == 0) body[0] = 'x';
    c.res.set_content(body, "application/octet-stream");
  });
  std::string dir = tmp.Join("world");
  FetchResult r = fetch(dir, v);
  expectFolderIs(dir, v);
  EXPECT_EQ(r.Got, 2);
  EXPECT_EQ(downloads().size(), 3u);  // the damaged one asked again
}

// A fetch clears the downloads that killed fetches left, and keeps beside
// the world a folder it had to replace with a file when that folder held
// files that are never saved.
TEST_F(FetchTest, LeftoversOfKilledRunsAndFilesNeverSaved) {
  int64_t v1 =
      putVersion({{"level.dat", "l"}, {"data/thing/inner.dat", "inner"}}, {"data", "data/thing"});
  int64_t v2 = putVersion({{"level.dat", "l"}, {"data/thing", "now a file"}}, {"data"});
  std::string dir = tmp.Join("World");
  fetch(dir, v1);

  tmp.Put("World/data/.gravelin-part-old", "killed");
  ASSERT_TRUE(base::SetMtime(tmp.Join("World/data/.gravelin-part-old"),
                             base::UnixMillis(base::RealClock().Now()) - 2 * 3'600'000)
                  .ok());
  tmp.Put("World/data/.gravelin-part-new", "maybe someone's");
  tmp.Put("World/data/thing/DistantHorizons.sqlite", "the mod's database");

  FetchResult r = fetch(dir, v2);
  expectFolderIs(dir, v2, {}, {"data/.gravelin-part-new"});
  EXPECT_EQ(r.Removed, 1);
  const std::string kept = tmp.Join("World (kept from data thing)");
  EXPECT_EQ(base::ReadFile(kept + "/DistantHorizons.sqlite").value_or(""), "the mod's database");
  EXPECT_EQ(base::ReadFile(kept + "/inner.dat").value_or(""), "inner");
  bool logged = false;
  for (const std::string& line : log.lines()) {
    logged = logged || (line.find("kept a folder") != std::string::npos &&
                        line.find(kept) != std::string::npos);
  }
  EXPECT_TRUE(logged);

  // A folder set aside that held only files a version lists goes.
  fetch(dir, v1);
  r = fetch(dir, v2);
  expectFolderIs(dir, v2, {}, {"data/.gravelin-part-new"});
  EXPECT_FALSE(base::Exists(kept + " 2"));
}

// After a fetch the next save starts from the fetched version and sends
// only what play changed, as a pack against the fetched content.
TEST_F(FetchTest, SaveAfterFetchSendsOnlyPlay) {
  testkit::WorldTreeOptions opt;
  opt.regions = 4;
  opt.region_blocks = 24;
  auto tree = savedTree("src", opt);
  std::string dir = tmp.Join("world");
  fetch(dir);
  playOn(dir + "/" + tree.regionFiles()[2], 3, 77);
  store.ClearRequests();
  SaveResult s;
  ASSERT_TRUE((Save(ctx, client, "w1", dir, {}, &s)).ok());
  EXPECT_EQ(s.Base, 1);
  EXPECT_EQ(s.Read, 1);
  EXPECT_EQ(s.Sent, 1);
  EXPECT_EQ(s.Packed, 1);
  ASSERT_EQ(commits().size(), 1u);
  EXPECT_EQ(commits()[0].Param("base"), "1");
  EXPECT_EQ(filesOf(dir), manifestOf(2).Files);
}

TEST_F(FetchTest, FetchFile) {
  const std::string data = noise(10000, 5);
  const std::string sha = store.PutBlob(data);
  const std::string dest = tmp.Join("mods/x.jar");
  ASSERT_TRUE(base::MakeDirs(tmp.Join("mods")).ok());
  for (bool zstd : {false, true}) {
    store.With([&](testkit::FakeStore::State& s) { s.serve_zstd = zstd; });
    ::unlink(dest.c_str());
    ASSERT_TRUE(FetchFile(ctx, client, sha, static_cast<int64_t>(data.size()), dest).ok());
    EXPECT_EQ(*base::ReadFile(dest), data);
  }

  // A failed download leaves the file that was there and no temporary one.
  tmp.Put("mods/x.jar", "old");
  struct Case {
    std::string name, served;
    bool as_pack;
    std::string want;
  } cases[] = {
      {"too long", data + "xy", false,
       "downloaded file doesn't match (got " + shaOf(data + "x").substr(0, 12) + ")"},
      {"short", data.substr(1), false,
       "downloaded file doesn't match (got " + shaOf(data.substr(1)).substr(0, 12) + ")"},
      {"wrong", noise(10000, 6), false,
       "downloaded file doesn't match (got " + shaOf(noise(10000, 6)).substr(0, 12) + ")"},
      {"a pack", data, true, "the store sent pack for " + sha},
  };
  store.With([&](testkit::FakeStore::State& s) { s.serve_zstd = false; });
  for (const auto& c : cases) {
    store.With([&](testkit::FakeStore::State& s) { s.blobs[sha] = c.served; });
    if (c.as_pack) {
      store.Route("GET", "/v1/blobs/" + sha, [&](testkit::FakeStore::Call& call) {
        call.res.set_header("X-Gravelin-Body", "pack");
        call.res.set_content(c.served, "application/octet-stream");
      });
    }
    store.ClearRequests();
    base::Error err = FetchFile(ctx, client, sha, static_cast<int64_t>(data.size()), dest);
    EXPECT_EQ(err.text(), c.want) << c.name;
    EXPECT_EQ(downloads().size(), 6u) << c.name;
    EXPECT_EQ(*base::ReadFile(dest), "old") << c.name;
    EXPECT_EQ(leftovers(tmp.Join("mods")), std::vector<std::string>{}) << c.name;
  }

  store.ClearRequests();
  EXPECT_FALSE(FetchFile(ctx, client, "not-a-hash", 1, dest).ok());
  EXPECT_FALSE(FetchFile(ctx, client, sha, -1, dest).ok());
  EXPECT_TRUE(downloads().empty());
}

}  // namespace
}  // namespace worldsync
