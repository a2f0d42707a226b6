// Copy store speed on a generated world of about 1 GiB (2,000 region files
// of 0.1 to 8 MiB with region-like content, 20,000 small files), against
// outside tools on the same folder:
//   - the first Take against `tar -cf - world | zstd -3 -T1 > /dev/null`
//     (one thread at the default level, as Take compresses; Take also hashes
//     and syncs every content file) and against a first `restic backup`;
//   - a Take with nothing changed against the stat walk
//     `find world -printf '%s %T@\n'`;
//   - a Take after rewriting 1% of the 4 KiB blocks of 20 region files
//     against a second `restic backup`;
//   - Restore against `zstd -dc world.tar.zst | tar -x` of the same content
//     (Restore syncs its files before the folder gets its name, so the tool
//     is also shown followed by `sync`).
// Every step starts after a `sync`, with the world in the page cache.
//
//   build/release/bench/copies_bench
//   COPIES_BENCH_MIB=64 build/release/bench/copies_bench   (a quick run)
//   COPIES_BENCH_KEEP=1 keeps the data under /tmp.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "copies/copies.h"
#include "testing/world_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kBlock = 4096;
constexpr int64_t kMiB = 1 << 20;

double Seconds(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Sync() { ::sync(); }

// Runs a shell command; a failure ends the benchmark.
double Shell(const std::string& cmd) {
  int rc = 0;
  double secs = Seconds([&] { rc = std::system(cmd.c_str()); });
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    std::exit(1);
  }
  return secs;
}

void Must(const base::Error& err, const char* what) {
  if (!err.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, err.text().c_str());
    std::exit(1);
  }
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Row(const char* what, double ours, const char* tool, double theirs, const char* target) {
  std::printf("%-26s %8.2f s   %-34s %8.2f s   ratio %5.2f  (%s)\n", what, ours, tool, theirs,
              ours / theirs, target);
}

// Region files of 0.1 to 8 MiB, most of them small as in a played world:
// sizes spread as 80^(u^3) over 0.1 MiB, then scaled to the budget.
base::Error AddRegions(testkit::WorldTree& tree, int count, int64_t budget, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> raw(count);
  double sum = 0;
  for (double& r : raw) {
    r = std::pow(80.0, std::pow(u(rng), 3));
    sum += r;
  }
  static const char* kDims[] = {"region", "DIM-1/region", "DIM1/region"};
  for (int i = 0; i < count; i++) {
    double mib = std::clamp(raw[i] / sum * static_cast<double>(budget) / kMiB, 0.1, 8.0);
    int64_t blocks = std::max<int64_t>(3, static_cast<int64_t>(mib * kMiB) / kBlock);
    std::string data(2 * kBlock, '\0');  // location and time tables
    data.reserve(static_cast<size_t>(blocks * kBlock));
    for (int64_t b = 2; b < blocks; b++) data += testkit::WorldTree::RegionBlock(rng);
    int q = i / 3;
    std::string rel = std::string(kDims[i % 3]) + "/r." + std::to_string(q % 40 - 20) + "." +
                      std::to_string(q / 40 - 20) + ".mca";
    RETURN_IF_ERROR(tree.Write(rel, data));
  }
  return {};
}

}  // namespace

int main() {
  const char* env = std::getenv("COPIES_BENCH_MIB");
  const int64_t mib = env && *env ? std::max(8L, std::atol(env)) : 1024;
  const int regions = std::max<int>(20, static_cast<int>(2000 * mib / 1024));
  const int small = std::max<int>(200, static_cast<int>(20000 * mib / 1024));

  std::string dir = "/tmp/copies-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string world = dir + "/world";
  const std::string store_dir = dir + "/copies";
  const std::string repo = dir + "/restic";
  ::setenv("RESTIC_PASSWORD", "bench", 1);
  const std::string restic =
      "restic -q -r " + Quote(repo) + " --cache-dir " + Quote(dir + "/restic-cache");

  testkit::WorldTreeOptions opt;
  opt.regions = 0;
  opt.small_files = small;
  opt.oddities = false;
  auto tree = testkit::WorldTree::Make(world, opt);
  if (!tree) Must(tree.error(), "world");
  std::mt19937_64 rng(7);
  Must(AddRegions(*tree, regions, mib * kMiB - tree->totalBytes(), rng), "regions");
  const int64_t total = tree->totalBytes();
  std::printf("world: %d region files, %d small files, %.1f MiB\n", regions, small,
              static_cast<double>(total) / kMiB);

  copies::Store store(store_dir);
  copies::Info info;
  info.Name = "Generated World";
  info.Path = world;
  info.Edition = "java";
  const base::Context ctx = base::Context::Background();
  auto take = [&](bool want_made) {
    auto t = store.Take(ctx, "bench", info, false);
    if (!t) Must(t.error(), "take");
    if (t->made != want_made) {
      std::fprintf(stderr, "take: made %d, expected %d\n", t->made, want_made);
      std::exit(1);
    }
    return t->copy.Taken;
  };

  const std::string cd = "cd " + Quote(dir) + " && ";
  Sync();
  double tar_zstd = Shell(cd + "tar -cf - world | zstd -3 -T1 -q > /dev/null");
  Sync();
  double first = Seconds([&] { take(true); });
  Shell(restic + " init > /dev/null");
  Sync();
  double restic_first = Shell(cd + restic + " backup world > /dev/null");
  Row("first Take", first, "tar -cf - | zstd -3 -T1", tar_zstd, "target <= 1.30");
  Row("first Take", first, "restic backup (first)", restic_first, "target < 1");

  Sync();
  double find_walk = Shell(cd + "find world -printf '%s %T@\\n' > /dev/null");
  double unchanged = Seconds([&] { take(false); });
  Row("Take, nothing changed", unchanged, "find -printf '%s %T@'", find_walk, "target <= 2.00");

  // 1% of the blocks of 20 region files, picked at random.
  std::vector<std::string> files = tree->regionFiles();
  std::shuffle(files.begin(), files.end(), rng);
  int64_t changed_bytes = 0;
  for (size_t i = 0; i < 20 && i < files.size(); i++) {
    auto st = base::Stat(tree->path(files[i]));
    if (!st) Must(st.error(), "stat");
    int64_t blocks = st->size / kBlock;
    Must(tree->RewriteBlocks(files[i], static_cast<int>(std::max<int64_t>(1, blocks / 100))),
         "rewrite");
    changed_bytes += st->size;
  }
  std::printf("changed: 1%% of the blocks of 20 region files (%.1f MiB of files)\n",
              static_cast<double>(changed_bytes) / kMiB);
  Sync();
  int64_t taken = 0;
  double second = Seconds([&] { taken = take(true); });
  Sync();
  double restic_second = Shell(cd + restic + " backup world > /dev/null");
  Row("Take after the change", second, "restic backup (second)", restic_second, "target < 1");

  Shell(cd + "tar -cf - world | zstd -3 -T1 -q -o world.tar.zst");
  Must(base::MakeDirs(dir + "/untar"), "mkdir");
  Sync();
  double untar = Shell(cd + "zstd -dc world.tar.zst | tar -xf - -C untar");
  double untar_sync = untar + Seconds(Sync);
  Sync();
  double restore = Seconds(
      [&] { Must(store.Restore(ctx, "bench", taken, dir + "/restored/world"), "restore"); });
  Row("Restore", restore, "zstd -dc | tar -x", untar, "target <= 1.20");
  Row("Restore", restore, "zstd -dc | tar -x; sync", untar_sync, "same work on disk");

  if (std::getenv("COPIES_BENCH_KEEP")) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    IGNORE_ERROR(base::RemoveAll(dir));
  }
  return 0;
}
