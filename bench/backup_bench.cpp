// The own-world backup pass and restore of the hub against the fake world
// store, beside outside tools doing the same walk or the same downloads:
//
//   a pass over 200 unchanged worlds   vs  find saves -type f -printf '%T@\n'
//   restoring 20 worlds (20 MiB, 200   vs  the same blobs through
//   files each) on a new computer          xargs -P 4 curl -s, then zstd -dc
//   from a store serving zstd
//
// Each line gives the median of five runs (the walk) or of three (the
// restore); the restore runs as a fresh process (this program again), so
// its peak memory is its own. The store runs in a process of its own.
//
//   build/release/bench/backup_bench
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/context.h"
#include "base/file.h"
#include "base/log.h"
#include "codec/hash.h"
#include "serve.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"
#include "testing/world_tree.h"
#include "timing.h"
#include "worldstore/client.h"
#include "worldsync/save.h"

namespace {

constexpr int kPassWorlds = 200;
constexpr int kRestoreWorlds = 20;
constexpr const char* kKey = "k-bench";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "backup_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string shq(const std::string& s) { return "'" + s + "'"; }

bench::ChildRun shell(const std::string& cmd) {
  return bench::InChild("backup_bench", [&] {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

// A hub on its own data and game folders, signed in, not started.
std::unique_ptr<app::App> Hub(const std::string& data, const std::string& game,
                              const std::string& store) {
  auto hub = std::make_unique<app::App>();
  hub->Data = data;
  hub->GameDir = game;
  hub->Log = base::Logger::Discard();
  hub->Endpoints.WorldStore = store;
  hub->Env = std::map<std::string, std::string>{};
  hub->World = std::make_shared<app::StoreSide>(*hub);
  hub->set.Account = "Alex";
  hub->set.WorldKeys["Alex"] = kKey;
  if (!base::MakeDirs(data).ok() || !base::MakeDirs(game + "/saves").ok()) die("folders");
  return hub;
}

app::StoreSide& Side(app::App& hub) { return static_cast<app::StoreSide&>(*hub.World); }

// One world: a level.dat, `files` files of about `size` bytes of region-like
// and player-like data.
testkit::WorldTree World(const std::string& root, int files, int size, uint64_t seed) {
  testkit::WorldTreeOptions opt;
  opt.regions = 4;
  opt.region_blocks = 2;
  opt.small_files = files - 5;
  opt.small_size = size;
  opt.oddities = false;
  opt.seed = seed;
  opt.name = "World " + std::to_string(seed);
  auto made = testkit::WorldTree::Make(root, opt);
  if (!made) die(made.error().text());
  return std::move(*made);
}

bench::ServerProcess StartStore() {
  return bench::StartServer("backup_bench", [](const bench::Ready& ready) {
    testkit::FakeStore store;
    testkit::FakeVersions versions(store);
    store.KeepBodies(false);
    store.With([](testkit::FakeStore::State& s) {
      s.keep_zstd = true;
      s.serve_zstd = true;
    });
    if (base::Error err = store.Start(); !err.ok()) die("fake store: " + err.text());
    ready(store.url());
  });
}

void Pass(const std::string& root, const std::string& url) {
  const std::string game = root + "/pass-game";
  for (int i = 0; i < kPassWorlds; i++)
    World(game + "/saves/world" + std::to_string(i), 24, 1024, i + 1);
  auto hub = Hub(root + "/pass-data", game, url);
  Side(*hub).backUpWorlds(base::Context::Background());  // sends them all once
  if (Side(*hub).loadOwnWorlds().Worlds.size() != kPassWorlds) die("the first pass sent not all");

  std::vector<double> ours, find;
  for (int r = 0; r < 5; r++) {
    ours.push_back(bench::Best(1, [&] { Side(*hub).backUpWorlds(base::Context::Background()); }));
    find.push_back(
        shell("find " + shq(game + "/saves") + " -type f -printf '%T@\\n' > /dev/null").secs);
  }
  const double a = bench::Median(ours), b = bench::Median(find);
  std::printf(
      "backup pass, %d unchanged worlds: ours %.1f ms, find %.1f ms, ratio %.2f (target "
      "1.5)\n",
      kPassWorlds, a * 1e3, b * 1e3, a / b);
}

// The restore in this process: `backup_bench restore DATA GAME URL`.
int RestoreHere(const std::string& data, const std::string& game, const std::string& url) {
  auto hub = Hub(data, game, url);
  Side(*hub).restoreWorlds(base::Context::Background());
  const size_t back = Side(*hub).singlePlayer().size();
  if (back == kRestoreWorlds) return 0;
  std::fprintf(stderr, "backup_bench: %zu worlds restored\n", back);
  return 1;
}

void Restore(const std::string& root, const std::string& url) {
  // The worlds as another computer saved them.
  worldsync::Client client;
  client.Server = url;
  client.Token = kKey;
  client.StateDir = root + "/seed-state";
  std::vector<std::string> shas;
  int64_t bytes = 0;
  for (int i = 0; i < kRestoreWorlds; i++) {
    const std::string folder = root + "/seed/world" + std::to_string(i);
    testkit::WorldTree tree = World(folder, 200, 5300, 1000 + i);
    for (const std::string& rel : tree.listedFiles()) {
      auto content = base::ReadFile(tree.path(rel));
      if (!content) die(content.error().text());
      bytes += static_cast<int64_t>(content->size());
      shas.push_back(codec::Sha256Hex(*content));
    }
    const std::string id = "own-" + app::randID();
    worldsync::SaveOptions opts;
    opts.Name = "World " + std::to_string(i);
    if (base::Error err = worldsync::Save(base::Context::Background(), client, id, folder, opts);
        !err.ok())
      die("seed: " + err.text());
  }

  std::vector<double> ours, tools;
  long peak = 0;
  for (int r = 0; r < 3; r++) {
    const std::string n = std::to_string(r);
    bench::ChildRun run = bench::InChild("backup_bench", [&] {
      const std::string self = "/proc/self/exe";
      ::execl(self.c_str(), "backup_bench", "restore", (root + "/data" + n).c_str(),
              (root + "/game" + n).c_str(), url.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    ours.push_back(run.secs);
    peak = std::max(peak, run.peak_kib);

    const std::string out = root + "/curl" + n;
    if (!base::MakeDirs(out).ok()) die("folders");
    {
      std::ofstream list(out + ".args");
      for (const std::string& sha : shas)
        list << url << "/v1/blobs/" << sha << "\n-o\n" << out << "/" << sha << "\n";
    }
    const std::string headers =
        "-H 'X-Gravelin-Accept: zstd' -H 'Authorization: Bearer " + std::string(kKey) + "'";
    tools.push_back(shell("xargs -d '\\n' -P 4 -n 150 curl -s " + headers + " < " +
                          shq(out + ".args") + " && zstd -dcq " + shq(out) + "/* > /dev/null")
                        .secs);
  }
  const double a = bench::Median(ours), b = bench::Median(tools);
  std::printf(
      "restore of %d worlds (%.1f MiB, %zu files): ours %.2f s, curl+zstd %.2f s, ratio "
      "%.2f (target 1.5); peak %.1f MiB (target 128)\n",
      kRestoreWorlds, static_cast<double>(bytes) / (1 << 20), shas.size(), a, b, a / b,
      static_cast<double>(peak) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "restore") return RestoreHere(argv[2], argv[3], argv[4]);
  testkit::TempDir dir;
  bench::ServerProcess store = StartStore();
  Pass(dir.path(), store.url);
  store.Stop();
  store = StartStore();  // the restore's computer has only its own worlds there
  Restore(dir.path(), store.url);
  store.Stop();
  return 0;
}
