// Copies of a world folder, beside the outside tools doing the same copy:
//
//   cloneWorld of a 1 GiB world (2,000 region    vs  cp -a --reflink=auto
//   files, 20,000 small ones)                            (target: within 1.2x)
//   makeCopy of the head version of a 256 MiB    vs  cp -a of the folder
//   world whose folder here is unchanged                 (target: within 1.5x)
//
// The second copy is made on the world store and fetched into a clone of
// the folder here: nothing may be downloaded. The store runs in a process of
// its own. Each line gives min and median of three runs; the page cache is
// flushed (sync) before each run and copies are removed between them.
//
//   build/release/bench/clone_bench [folder]    (default: $TMPDIR or /tmp)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/clone.h"
#include "app/store_side.h"
#include "base/context.h"
#include "base/file.h"
#include "base/log.h"
#include "serve.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/world_tree.h"
#include "timing.h"
#include "worldsync/save.h"

namespace {

constexpr int kRuns = 3;
constexpr const char* kKey = "k-bench";
constexpr const char* kWorldID = "own-cccccccccccccccccccccccc";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "clone_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string shq(const std::string& s) { return "'" + s + "'"; }

void Sync() { ::sync(); }

void Remove(const std::string& path) {
  if (base::Error err = base::RemoveAll(path); !err.ok()) die(err.text());
}

void Make(const std::string& root, int regions, int blocks, int small) {
  testkit::WorldTreeOptions opt;
  opt.regions = regions;
  opt.region_blocks = blocks;
  opt.small_files = small;
  opt.small_size = 2048;
  opt.oddities = false;
  opt.name = "Castle";
  auto made = testkit::WorldTree::Make(root, opt);
  if (!made) die(made.error().text());
  std::printf("world %s: %zu files, %.0f MiB\n", base::BaseName(root).c_str(),
              made->listedFiles().size(), static_cast<double>(made->totalBytes()) / (1 << 20));
}

struct Line {
  std::vector<double> ours, tool;
};

void Print(const char* what, const char* tool, const Line& l, double target) {
  auto min = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("%s: ours min %.3f s, median %.3f s; %s min %.3f s, median %.3f s\n", what,
              min(l.ours), bench::Median(l.ours), tool, min(l.tool), bench::Median(l.tool));
  std::printf("  ratio (ours / %s): min %.2fx, median %.2fx (target: within %.1fx)\n", tool,
              min(l.ours) / min(l.tool), bench::Median(l.ours) / bench::Median(l.tool), target);
}

// The fake store in a child process, with a route that counts the blob
// downloads it served.
bench::ServerProcess StartStore() {
  return bench::StartServer("clone_bench", [](const bench::Ready& ready) {
    testkit::FakeStore store;
    testkit::FakeVersions versions(store);
    store.KeepBodies(false);
    store.Route(
        "GET", "/bench/downloads",
        [](testkit::FakeStore::Call& c) {
          c.Reply(200, {{"n", c.store.Requests("GET", "/v1/blobs/.*").size()}});
        },
        false, testkit::FakeStore::Access::kOwn);
    if (base::Error err = store.Start(); !err.ok()) die("fake store: " + err.text());
    ready(store.url());
  });
}

long Downloads(const std::string& url) {
  std::string cmd = "curl -s " + shq(url + "/bench/downloads");
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) die("curl");
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  auto json = base::ParseJson(std::string_view(buf, n));
  if (!json || !json->is_object()) die("downloads: " + std::string(buf, n));
  return json->value("n", -1L);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = argc > 1 ? argv[1] : tmp ? tmp : "/tmp";
  const std::string root = base::JoinPath(parent, "clone-bench-" + std::to_string(::getpid()));
  if (!base::MakeDirs(root).ok()) die("folder " + root);

  // cloneWorld against cp -a --reflink=auto.
  {
    const std::string src = root + "/big";
    Make(src, 2000, 131, 20000);
    Line l;
    for (int r = 0; r < kRuns; r++) {
      Sync();
      l.ours.push_back(bench::Best(1, [&] {
        if (base::Error err = app::cloneWorld(src, root + "/ours"); !err.ok()) die(err.text());
      }));
      Remove(root + "/ours");
      Sync();
      l.tool.push_back(bench::TimeShell(
          "clone_bench", "cp -a --reflink=auto " + shq(src) + " " + shq(root + "/cp")));
      Remove(root + "/cp");
    }
    Remove(src);
    Print("cloneWorld, 1 GiB", "cp -a --reflink=auto", l, 1.2);
  }

  // makeCopy of the head of an unchanged world here against cp -a.
  {
    bench::ServerProcess server = StartStore();
    const std::string data = root + "/data", game = root + "/game";
    const std::string folder = game + "/saves/Castle";
    Make(folder, 500, 128, 5000);
    app::App hub;
    hub.Data = data;
    hub.GameDir = game;
    hub.Log = base::Logger::Discard();
    hub.Endpoints.WorldStore = server.url;
    hub.Env = std::map<std::string, std::string>{};
    hub.set.Account = "Alex";
    hub.set.WorldKeys["Alex"] = kKey;
    if (!base::MakeDirs(data).ok()) die("folders");
    auto side = std::make_shared<app::StoreSide>(hub);
    hub.World = side;
    auto client = side->worldClient();
    worldsync::SaveOptions o;
    o.Name = "Castle";
    worldsync::SaveResult saved;
    if (!client) die("no client");
    if (base::Error err =
            worldsync::Save(base::Context::Background(), *client, kWorldID, folder, o, &saved);
        !err.ok())
      die("save: " + err.text());
    side->changeOwnWorlds([](app::OwnWorlds& w) { w.Worlds["Castle"] = {.ID = kWorldID}; });
    app::BackupWorld row;
    row.Name = "Castle";
    row.Path = folder;
    row.Folder = "Castle";
    row.StoreID = kWorldID;
    row.Playable = true;
    row.Mine = true;
    app::Moment head;
    head.At = std::chrono::system_clock::now();
    head.Version = saved.Push.Version;

    Line l;
    const long before = Downloads(server.url);
    for (int r = 0; r < kRuns; r++) {
      Sync();
      std::string made;
      l.ours.push_back(bench::Best(1, [&] {
        auto copy = side->makeCopy(row, head, "Castle copy", false, "Alex");
        if (!copy) die("makeCopy: " + copy.error().text());
        made = copy->Folder;
      }));
      Remove(game + "/saves/" + made);
      Sync();
      l.tool.push_back(
          bench::TimeShell("clone_bench", "cp -a " + shq(folder) + " " + shq(root + "/cp")));
      Remove(root + "/cp");
    }
    const long downloads = Downloads(server.url) - before;
    server.Stop();
    Print("a copy of the head of an unchanged 256 MiB world", "cp -a", l, 1.5);
    std::printf("  files downloaded for the copies: %ld\n", downloads);
    if (downloads != 0) die("the copy downloaded files");
  }
  Remove(root);
  return 0;
}
