#include "worldsync/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "base/file.h"
#include "testing/world_tree.h"
#include "worldsync/fetch.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/lock_internal.h"
#include "worldsync/state_internal.h"
#include "worldsync/store_fixture_test.h"

namespace worldsync {
namespace {

std::string noise(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Changes one 4 KiB block of a file in place, keeping its size, and moves
// its time on.
void rewriteBlock(const std::string& path, size_t block, uint64_t seed) {
  auto data = base::ReadFile(path);
  ASSERT_TRUE(data);
  std::string fresh = noise(4096, seed);
  data->replace(block * 4096, std::min<size_t>(4096, data->size() - block * 4096),
                fresh.substr(0, std::min<size_t>(4096, data->size() - block * 4096)));
  auto before = base::Stat(path);
  ASSERT_TRUE(base::WriteFileStraight(path, *data).ok());
  ASSERT_TRUE(base::SetMtime(path, before->mtime_ms + 1000).ok());
}

class SaveTest : public StoreTest {
 protected:
  // A world of a few files of known sizes.
  std::string makeWorld(const std::map<std::string, std::string>& files) {
    std::string dir = tmp.Join("world");
    tmp.Put("world/level.dat", "level");
    for (const auto& [rel, data] : files) tmp.Put("world/" + rel, data);
    return dir;
  }

  SaveResult save(const std::string& dir, const SaveOptions& opts = {},
                  base::Error* err_out = nullptr) {
    SaveResult r;
    base::Error err = Save(ctx, client, "w1", dir, opts, &r);
    if (err_out) {
      *err_out = err;
    } else {
      EXPECT_TRUE(err.ok()) << err.text();
    }
    return r;
  }

  std::map<std::string, std::string> kindsByHash() const {
    std::map<std::string, std::string> out;
    for (const auto& r : uploads())
      out[r.path.substr(std::string("/v1/blobs/").size())] = r.Header("X-Gravelin-Body");
    return out;
  }
};

TEST_F(SaveTest, FirstSaveSendsEveryContentOnceLargestFirst) {
  client.Parallel = 1;  // uploads in the order they start
  std::string same = noise(5000, 1);
  std::string dir = makeWorld({{"region/r.0.0.mca", noise(20000, 2)},
                               {"a.dat", same},
                               {"b.dat", same},
                               {"small.json", "{}"},
                               {"data/big.dat", noise(9000, 3)}});
  SaveOptions opts;
  opts.Name = "Island";
  opts.PlaySecs = 42;
  SaveResult r = save(dir, opts);

  EXPECT_EQ(r.World, "w1");
  EXPECT_EQ(r.Push.Version, 1);
  EXPECT_EQ(r.Base, 0);
  EXPECT_TRUE(r.Push.IsHead);
  EXPECT_EQ(r.Files, 6);
  EXPECT_EQ(r.Read, 6);
  EXPECT_EQ(r.Sent, 5);  // a.dat and b.dat share one upload
  EXPECT_EQ(r.Packed, 0);
  EXPECT_EQ(r.SentWhole, 20000 + 9000 + 5000 + 5 + 2);

  auto ups = uploads();
  ASSERT_EQ(ups.size(), 5u);
  std::vector<std::string> sizes;
  for (const auto& u : ups) sizes.push_back(u.Header("X-Gravelin-Size"));
  EXPECT_EQ(sizes, (std::vector<std::string>{"20000", "9000", "5000", "5", "2"}));
  for (const auto& u : ups) {
    bool small = std::stoll(u.Header("X-Gravelin-Size")) < 4096;
    EXPECT_EQ(u.Header("X-Gravelin-Body"), small ? "full" : "zstd") << u.path;
    EXPECT_EQ(u.chunked, !small) << u.path;
    EXPECT_EQ(u.Param("base"), "");
    EXPECT_EQ(u.Header("Authorization"), "Bearer token-1");
    EXPECT_EQ(u.Header("X-Gravelin-Pc"), "pc-1");
  }

  auto cs = commits();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].Param("base"), "0");
  EXPECT_EQ(cs[0].Param("name"), "Island");
  EXPECT_EQ(cs[0].Header("X-Gravelin-Play-Secs"), "42");
  EXPECT_EQ(cs[0].Header("Content-Type"), "application/json");
  // The store holds exactly the folder.
  auto stored = ManifestFromJson(storedManifest("w1", 1));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Files, filesOf(dir));
  for (const File& f : stored->Files) {
    auto blob = store.Blob(f.SHA256);
    ASSERT_TRUE(blob) << f.Path;
    EXPECT_EQ(*blob, *base::ReadFile(dir + "/" + f.Path));
  }
  EXPECT_EQ(At(client.StateDir, "w1"), 1);
  std::string line = log.find("INFO world saved");
  std::string want =
      "INFO world saved world=w1 version=1 base=0 state=ok files=6 size=" + std::to_string(r.Size) +
      " read=6 sent=5 sentBytes=" + std::to_string(r.SentBytes) + " packed=0 ms=";
  EXPECT_EQ(line.substr(0, want.size()), want);
}

TEST_F(SaveTest, NothingMissingCommitsAtOnce) {
  std::string dir = makeWorld({{"region/r.0.0.mca", noise(20000, 2)}});
  save(dir);
  store.ClearRequests();

  // A second computer's folder with the same content: nothing to send.
  std::string other = tmp.Join("other");
  ASSERT_TRUE(base::MakeDirs(other + "/region").ok());
  ASSERT_TRUE(base::WriteFileStraight(other + "/level.dat", "level").ok());
  ASSERT_TRUE(base::WriteFileStraight(other + "/region/r.0.0.mca",
                                      *base::ReadFile(dir + "/region/r.0.0.mca"))
                  .ok());
  SaveResult r;
  ASSERT_TRUE((Save(ctx, client, "w2", other, {}, &r)).ok());
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(r.Sent, 0);
  EXPECT_EQ(commits().size(), 1u);
  EXPECT_EQ(r.Push.Version, 1);

  // Saving the unchanged folder again reads nothing and sends nothing, and
  // leaves the state file as it was.
  store.ClearRequests();
  auto inode = [&] {
    struct stat info {};
    ::stat(statePath(client.StateDir, "w1").c_str(), &info);
    return info.st_ino;
  };
  auto before = inode();
  SaveResult again = save(dir);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(again.Read, 0);
  EXPECT_EQ(again.Sent, 0);
  EXPECT_EQ(again.Base, 1);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(commits().size(), 1u);
}

// A changed file goes as a pack only above 8192 bytes, and only when the
// pack pays; the store applies it with its base.
TEST_F(SaveTest, ChangedFilesGoAsPacksAboveTheThreshold) {
  std::string dir = makeWorld(
      {{"at.dat", noise(8192, 1)}, {"above.dat", noise(8193, 2)}, {"big.dat", noise(65536, 3)}});
  save(dir);
  rewriteBlock(dir + "/at.dat", 0, 10);
  rewriteBlock(dir + "/above.dat", 2, 11);  // the one-byte tail block
  rewriteBlock(dir + "/big.dat", 5, 12);
  store.ClearRequests();
  SaveResult r = save(dir);

  EXPECT_EQ(r.Base, 1);
  EXPECT_EQ(r.Push.Version, 2);
  EXPECT_EQ(r.Read, 3);
  EXPECT_EQ(r.Sent, 3);
  auto stored = ManifestFromJson(storedManifest("w1", 2));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Files, filesOf(dir));
  std::map<std::string, std::string> want;  // path -> kind
  want["at.dat"] = "zstd";                  // 8192 bytes: never a pack
  want["above.dat"] = "pack";               // 8193: two of three blocks copied
  want["big.dat"] = "pack";
  auto kinds = kindsByHash();
  for (const File& f : stored->Files) {
    if (!want.contains(f.Path)) continue;
    EXPECT_EQ(kinds[f.SHA256], want[f.Path]) << f.Path;
    auto blob = store.Blob(f.SHA256);
    ASSERT_TRUE(blob);
    EXPECT_EQ(*blob, *base::ReadFile(dir + "/" + f.Path)) << f.Path;
  }
  EXPECT_EQ(r.Packed, 2);
  EXPECT_LT(r.SentBytes, r.SentWhole / 2);
  for (const auto& u : uploads()) {
    if (u.Header("X-Gravelin-Body") == "pack") {
      EXPECT_FALSE(u.chunked);
      EXPECT_EQ(u.Param("base").size(), 64u);
    }
  }
}

// An answer that names no version is no commit to build on: the save fails
// and the state keeps its base.
TEST_F(SaveTest, ACommitAnswerWithoutAVersionIsAnError) {
  std::string dir = makeWorld({{"a.dat", "a"}});
  save(dir);
  tmp.Put("world/a.dat", "b");
  for (const char* answer : {R"({"state":"ok"})", R"({"version":0,"state":"ok"})",
                             R"({"version":"7","state":"ok"})", "[7]"}) {
    SCOPED_TRACE(answer);
    store.Route("POST", "/v1/folders/w1/versions", [answer](testkit::FakeStore::Call& c) {
      c.res.status = 200;
      c.res.set_content(answer, "application/json");
    });
    store.ClearRequests();
    base::Error err;
    SaveResult r = save(dir, {}, &err);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(r.Push.Version, 0);
    EXPECT_EQ(commits().size(), 1u);  // committing again would only add a lost version
    EXPECT_EQ(At(client.StateDir, "w1"), 1);
  }
}

// With a base given, the commit goes on it rather than on the state's.
TEST_F(SaveTest, ACommitOnTheBaseTheCallerNames) {
  std::string dir = makeWorld({{"a.dat", "a"}});
  save(dir);
  tmp.Put("world/a.dat", "b");
  SaveOptions opts;
  opts.Base = 0;
  SaveResult r = save(dir, opts);
  EXPECT_EQ(r.Push.State, kLost);
  EXPECT_EQ(r.Push.Head, 1);
  opts.Base = r.Push.Head;
  tmp.Put("world/a.dat", "c");
  r = save(dir, opts);
  EXPECT_EQ(r.Push.State, "ok");
  EXPECT_TRUE(r.Push.IsHead);
  auto cs = commits();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[1].Param("base"), "0");
  EXPECT_EQ(cs[2].Param("base"), "1");
}

TEST_F(SaveTest, PackLimits) {
  struct Case {
    int64_t size, limit;
  } cases[] = {
      {100LL << 20, 64LL << 20}, {40000, 30000}, {8193, 6144}, {0, 0}, {86LL << 20, 64LL << 20}};
  for (const auto& c : cases) EXPECT_EQ(PackLimit(c.size), c.limit) << c.size;
}

TEST_F(SaveTest, RefusedUploads) {
  std::string dir = makeWorld({{"big.dat", noise(65536, 3)}});
  save(dir);
  rewriteBlock(dir + "/big.dat", 1, 20);

  // A pack the store won't apply: the file goes whole.
  store.FailJson("PUT", "/v1/blobs/.*", 422, "bad_pack", "no");
  SaveResult r = save(dir);
  EXPECT_EQ(r.Packed, 0);
  EXPECT_EQ(r.Sent, 1);
  auto ups = uploads();
  ASSERT_GE(ups.size(), 2u);
  EXPECT_EQ(ups[ups.size() - 2].Header("X-Gravelin-Body"), "pack");
  EXPECT_EQ(ups.back().Header("X-Gravelin-Body"), "zstd");
  EXPECT_NE(log.find("WARN pack refused; sending the whole file path=big.dat err="), "");

  // A whole file the store refuses: the content isn't what was hashed.
  rewriteBlock(dir + "/big.dat", 2, 21);
  store.FailJson("PUT", "/v1/blobs/.*", 422, "mismatch", "no", 2);
  base::Error err;
  r = save(dir, {}, &err);
  EXPECT_TRUE(err.Is(ErrWorldChanged)) << err.text();
  EXPECT_EQ(r.Push.Version, 0);
  EXPECT_EQ(At(client.StateDir, "w1"), 2);
}

TEST_F(SaveTest, FileTouchedWhileSendingStopsTheSave) {
  // Enough files that the look after the sends runs on several workers; the
  // touched one is among the last.
  std::map<std::string, std::string> files = {{"region/r.0.0.mca", noise(20000, 2)}};
  for (int i = 0; i < 1500; i++) files["data/d" + std::to_string(i) + ".dat"] = std::to_string(i);
  std::string dir = makeWorld(files);
  std::string touched = dir + "/region/r.0.0.mca";
  // The game writes while the save asks the store: same size, new time.
  store.Route("POST", "/v1/folders/[^/]+/missing", [&](testkit::FakeStore::Call& c) {
    auto info = base::Stat(touched);
    IGNORE_ERROR(base::SetMtime(touched, info->mtime_ms + 5000));
    base::Json missing = base::Json::array();
    for (const auto& h : base::GetStrings(*base::ParseJson(c.req.body), "sha256")) {
      if (!c.state.blobs.count(h)) missing.push_back(h);
    }
    c.Reply(200, {{"missing", missing}});
  });
  base::Error err;
  SaveResult r = save(dir, {}, &err);
  EXPECT_TRUE(err.Is(ErrWorldChanged)) << err.text();
  EXPECT_TRUE(commits().empty());
  EXPECT_EQ(r.Push.Version, 0);
  EXPECT_FALSE(store.GetFolder("w1"));
}

TEST_F(SaveTest, CommitAnsweredMissing) {
  std::string dir = makeWorld({{"a.dat", noise(5000, 1)}, {"b.dat", noise(6000, 2)}});
  std::string a_sha = codec::Sha256Hex(*base::ReadFile(dir + "/a.dat"));

  // The store lost a file between the ask and the commit: asked and sent again.
  versions.BeforeNextCommit([&](testkit::FakeStore::State& s) { s.blobs.erase(a_sha); });
  SaveResult r = save(dir);
  EXPECT_EQ(r.Push.Version, 1);
  EXPECT_EQ(store.Requests("POST", "/v1/folders/w1/missing").size(), 2u);
  EXPECT_EQ(commits().size(), 2u);
  EXPECT_EQ(r.Sent, 4);  // level.dat, a.dat, b.dat, then a.dat again
  EXPECT_NE(log.find("WARN server lost files before the save; sending them again world=w1 files=1"),
            "");

  // The same answer twice, or one without a list, ends the save.
  struct Case {
    std::string body;
    int times;
    size_t commits;
  } cases[] = {{R"({"error":"missing","missing":["ab"]})", 2, 2}, {R"({"error":"missing"})", 1, 1}};
  for (const auto& c : cases) {
    store.ClearRequests();
    tmp.Put("world/new.dat", c.body);  // something new to commit
    store.FailNext("POST", "/v1/folders/w1/versions", 409, c.body, c.times);
    base::Error err;
    save(dir, {}, &err);
    const HTTPError* e = err.As<HTTPError>();
    ASSERT_TRUE(e) << err.text();
    EXPECT_EQ(e->Code, "missing");
    EXPECT_EQ(commits().size(), c.commits) << c.body;
  }
}

TEST_F(SaveTest, CommitQuery) {
  auto opts = [](std::string name, std::string claim, bool release, CopyOf copy) {
    SaveOptions o;
    o.Name = std::move(name);
    o.Claim = std::move(claim);
    o.Release = release;
    o.CopyOf = std::move(copy);
    return o;
  };
  struct Case {
    std::string name;
    SaveOptions opts;
    std::map<std::string, std::string> query;
  } cases[] = {
      {"plain", opts("", "", false, {}), {{"base", "0"}}},
      {"release without a claim", opts("", "", true, {}), {{"base", "0"}}},
      {"claim and release",
       opts("", "c1", true, {}),
       {{"base", "0"}, {"claim", "c1"}, {"release", "1"}}},
      {"claim", opts("", "c1", false, {}), {{"base", "0"}, {"claim", "c1"}}},
      {"copy without a world", opts("", "", false, CopyOf{"", 3, 0, false}), {{"base", "0"}}},
      {"copy",
       opts("Copy", "", false, CopyOf{"src", 3, 77, true}),
       {{"base", "0"},
        {"name", "Copy"},
        {"copyOf", "src"},
        {"copyVersion", "3"},
        {"copyAt", "77"},
        {"copyCreative", "1"}}},
  };
  std::string dir = makeWorld({});
  for (const auto& c : cases) {
    // Answered without a real commit, so the base stays 0.
    store.FailNext("POST", "/v1/folders/w1/versions", 200,
                   R"({"world":"w1","version":5,"isHead":true})");
    store.ClearRequests();
    SaveResult r = save(dir, c.opts);
    auto cs = commits();
    ASSERT_EQ(cs.size(), 1u);
    std::map<std::string, std::string> got(cs[0].query.begin(), cs[0].query.end());
    EXPECT_EQ(got, c.query) << c.name;
    EXPECT_EQ(cs[0].Header("X-Gravelin-Play-Secs"), "0") << c.name;
    EXPECT_EQ(r.Push.Version, 5);
    // Forget the version again.
    ASSERT_TRUE(base::RemoveAll(client.StateDir).ok());
  }
}

TEST_F(SaveTest, ModsFileIsToldWhenItChanges) {
  std::string dir = makeWorld({{"veltrin-pack.json", R"({"mods":1})"}});
  auto packs = [&] { return store.Requests("PUT", "/v1/folders/w1/pack"); };

  save(dir);
  ASSERT_EQ(packs().size(), 1u);
  EXPECT_EQ(packs()[0].body, R"({"mods":1})");
  EXPECT_EQ(packs()[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(store.GetFolder("w1")->info["pack"], base::Json({{"mods", 1}}));

  tmp.Put("world/other.dat", "x");
  save(dir);
  EXPECT_EQ(packs().size(), 1u);  // unchanged: not sent again

  tmp.Put("world/veltrin-pack.json", R"({"mods":2})");
  store.FailNext("PUT", "/v1/folders/w1/pack", 400, "no");
  SaveResult r = save(dir);  // a failed upload leaves the save done
  EXPECT_EQ(r.Push.Version, 3);
  EXPECT_EQ(packs().size(), 2u);
  EXPECT_NE(log.find("WARN telling the store the world's mods world=w1 err="), "");

  tmp.Put("world/other.dat", "y");
  save(dir);  // and is tried again
  EXPECT_EQ(packs().size(), 3u);
  EXPECT_EQ(store.GetFolder("w1")->info["pack"], base::Json({{"mods", 2}}));
}

// The store has the version even when the state file can't be written: the
// save is done, and the next one builds on it.
TEST_F(SaveTest, CommittedSaveWhoseStateCannotBeWritten) {
  std::string dir = makeWorld({{"a.dat", noise(5000, 1)}});
  std::string blocker = statePath(client.StateDir, "w1") + ".tmp";
  versions.BeforeNextCommit([&](auto&) { ASSERT_TRUE(base::MakeDirs(blocker + "/x").ok()); });
  SaveResult r = save(dir);
  EXPECT_EQ(r.Push.Version, 1);
  EXPECT_EQ(At(client.StateDir, "w1"), 0);  // the file still says nothing
  EXPECT_NE(log.find("WARN couldn't record the save world=w1 err="), "");

  ASSERT_TRUE(base::RemoveAll(blocker).ok());
  tmp.Put("world/b.dat", "more");
  store.ClearRequests();
  r = save(dir);
  EXPECT_EQ(r.Base, 1);
  EXPECT_EQ(r.Sent, 1);  // only the new file
  EXPECT_EQ(commits()[0].Param("base"), "1");
  EXPECT_EQ(At(client.StateDir, "w1"), 2);
}

// Files from outside the folder (the world's mod set) are saved under their
// relative paths, with the folders above them, and the mods file among them
// is told to the store.
TEST_F(SaveTest, ExtraFilesFromOutside) {
  std::string dir = makeWorld({{"region/r.0.0.mca", noise(5000, 1)}});
  tmp.Put("set/pack.json", R"({"mods":["a"]})");
  tmp.Put("set/a.jar", noise(7000, 2));
  SaveOptions opts;
  opts.Extra = {{"veltrin-pack.json", tmp.Join("set/pack.json")},
                {"veltrin-pack/mods/a.jar", tmp.Join("set/a.jar")}};
  SaveResult r = save(dir, opts);
  EXPECT_EQ(r.Files, 4);
  auto stored = ManifestFromJson(storedManifest("w1", 1));
  ASSERT_TRUE(stored);
  std::vector<std::string> paths;
  for (const File& f : stored->Files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"level.dat", "region/r.0.0.mca", "veltrin-pack.json",
                                             "veltrin-pack/mods/a.jar"}));
  EXPECT_EQ(stored->Dirs,
            (std::vector<std::string>{"region", "veltrin-pack", "veltrin-pack/mods"}));
  EXPECT_EQ(*store.Blob(stored->Files[3].SHA256), *base::ReadFile(tmp.Join("set/a.jar")));
  auto packs = store.Requests("PUT", "/v1/folders/w1/pack");
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].body, R"({"mods":["a"]})");
  EXPECT_FALSE(base::Exists(dir + "/veltrin-pack.json"));  // nothing is copied in

  // An outside file that is gone, or a path no manifest may hold, stops the
  // save before anything is asked.
  struct Case {
    std::map<std::string, std::string> extra;
    std::string want;
  } cases[] = {
      {{{"veltrin-pack/mods/b.jar", tmp.Join("set/b.jar")}}, "veltrin-pack/mods/b.jar: "},
      {{{"../b.jar", tmp.Join("set/a.jar")}}, "bad path \"../b.jar\""},
  };
  for (const auto& c : cases) {
    store.ClearRequests();
    opts.Extra = c.extra;
    base::Error err;
    save(dir, opts, &err);
    EXPECT_EQ(err.text().rfind(c.want, 0), 0u) << err.text();
    EXPECT_TRUE(store.Requests().empty());
  }
}

TEST_F(SaveTest, NewPlaceHashesAnewButKeepsPackBases) {
  std::string dir = makeWorld({{"big.dat", noise(65536, 3)}});
  save(dir);
  std::string moved = tmp.Join("moved");
  ASSERT_TRUE(base::Rename(dir, moved).ok());
  rewriteBlock(moved + "/big.dat", 3, 30);
  SaveResult r;
  ASSERT_TRUE((Save(ctx, client, "w1", moved, {}, &r)).ok());
  EXPECT_EQ(r.Read, 2);
  EXPECT_EQ(r.Packed, 1);
}

TEST_F(SaveTest, RefusedBeforeAnyRequest) {
  std::string dir = makeWorld({});
  base::Error err = Save(ctx, client, "bad id", dir, {});
  EXPECT_FALSE(err.ok());

  auto held = lockWorld(client.StateDir, "w1");
  ASSERT_TRUE(held);
  EXPECT_TRUE(Save(ctx, client, "w1", dir, {}).Is(ErrBusy));
  held->Unlock();

  ASSERT_TRUE(base::RemoveAll(dir + "/level.dat").ok());
  tmp.Put("world/x.dat", "x");
  err = Save(ctx, client, "w1", dir, {});
  EXPECT_NE(err.text().find("no level.dat"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().rfind(dir + ": ", 0), 0u) << err.text();
  EXPECT_TRUE(store.Requests().empty());
}

TEST_F(SaveTest, GeneratedWorldRoundTrip) {
  testkit::WorldTreeOptions opt;
  opt.regions = 6;
  auto tree = testkit::WorldTree::Make(tmp.Join("gen"), opt);
  ASSERT_TRUE(tree) << tree.error().text();
  SaveResult r;
  ASSERT_TRUE((Save(ctx, client, "g1", tree->root(), {}, &r)).ok());
  EXPECT_EQ(r.Files, static_cast<int>(tree->listedFiles().size()));
  EXPECT_EQ(r.Size, tree->totalBytes());
  for (const auto& region : tree->regionFiles()) ASSERT_TRUE(tree->RewriteBlocks(region, 2).ok());
  ASSERT_TRUE((Save(ctx, client, "g1", tree->root(), {}, &r)).ok());
  EXPECT_EQ(r.Packed, static_cast<int>(tree->regionFiles().size()));
  auto stored = ManifestFromJson(storedManifest("g1", 2));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Files, filesOf(tree->root()));
}

}  // namespace
}  // namespace worldsync
