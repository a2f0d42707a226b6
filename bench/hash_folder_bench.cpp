// hashFolder over a generated world of about 1 GiB (2,000 region files of
// 512 KiB and 20,000 small files), from the page cache:
//   cold (no hash cache: every file read)  vs  find -print0 | xargs -0 -P4 -n5000 openssl dgst
//                                              -sha256 (SHA instructions, few processes), and
//                                              the same with -n32 sha256sum
//   warm (nothing changed: nothing read)    vs  find -printf '%s %T@\n'
// each run a process of its own, shown with wall time, user and system CPU
// and peak memory (our side's child starts from this process, which holds
// the world's list and, for the warm runs, the state); and the load and
// save of the sync state that such a world leaves, and of one of a 4 GiB
// world.
//
//   build/release/bench/hash_folder_bench
//   HASH_BENCH_MB=64 build/release/bench/hash_folder_bench     (scaled down)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "base/context.h"
#include "base/file.h"
#include "testing/world_tree.h"
#include "timing.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/state_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Secs(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::Best;

int64_t EnvMB(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A state as a world of `region_files` region files of `blocks` blocks each
// and `small` small files leaves after a save: every file in Saved and in
// the hash cache, the region files with their block sums.
worldsync::state BigState(int region_files, int blocks, int small) {
  std::mt19937_64 rng(3);
  auto hash = [&] {
    worldsync::digest h;
    for (uint8_t& b : h.bytes) b = static_cast<uint8_t>(rng());
    return h;
  };
  worldsync::state s;
  s.World = "own-bench";
  s.Dir = "/Users/someone/Library/Application Support/minecraft/saves/Big World";
  s.Seq = 1234;
  auto add = [&](const std::string& path, int n) {
    const worldsync::digest h = hash();
    const int64_t size = int64_t{n} * 4096;
    s.Saved[path] = h;
    s.Files[path] =
        worldsync::cached{size, 1'700'000'000'000 + static_cast<int64_t>(rng() % 1'000'000'000), h};
    if (!worldsync::keepsSums(size)) return;
    std::vector<uint64_t> sums(static_cast<size_t>(n));
    for (auto& v : sums) v = rng();
    s.Blocks[h] = std::move(sums);
  };
  for (int i = 0; i < region_files; i++) {
    add("region/r." + std::to_string(i % 64 - 32) + "." + std::to_string(i / 64 - 32) + ".mca",
        blocks);
  }
  for (int i = 0; i < small; i++) add("playerdata/" + std::to_string(rng()) + ".dat", 1);
  return s;
}

void StateFigures(const char* label, worldsync::state& s, const std::string& dir) {
  size_t sums = 0;
  for (const auto& [_, b] : s.Blocks) sums += b.size();
  double save = Best(3, [&] {
    if (!s.save(dir).ok()) std::abort();
  });
  worldsync::state loaded;
  double load = Best(3, [&] { loaded = worldsync::loadState(dir, s.World); });
  std::string bytes;
  double encode = Best(3, [&] { bytes = worldsync::encodeState(s); });
  double decode = Best(3, [&] {
    if (!worldsync::decodeState(bytes)) std::abort();
  });
  // Whether a state needs writing: its digest (what a save keeps of the
  // state on disk), against a copy of the state and a comparison with it.
  std::string digest;
  double digest_secs = Best(3, [&] { digest = s.storedDigest(); });
  worldsync::state copy;
  double copy_secs = Best(3, [&] { copy = s; });
  double compare_secs = Best(3, [&] {
    if (!copy.sameStored(s)) std::abort();
  });
  auto info = base::Stat(worldsync::statePath(dir, s.World));
  std::printf("  state of %s: %zu files, %zu block sums, %.1f MiB on disk\n", label, s.Files.size(),
              sums, info ? info->size / 1048576.0 : -1.0);
  std::printf("    save (encode, write, fsync, rename) %7.1f ms   load %7.1f ms%s\n", save * 1e3,
              load * 1e3, loaded.sameStored(s) ? "" : "   LOADED STATE DIFFERS");
  std::printf("    of which in memory: encode %7.1f ms   decode %7.1f ms\n", encode * 1e3,
              decode * 1e3);
  std::printf("    unchanged? digest %7.1f ms   (a copy %7.1f ms and a comparison %7.1f ms)\n",
              digest_secs * 1e3, copy_secs * 1e3, compare_secs * 1e3);
}

}  // namespace

int main() {
  const int64_t mb = EnvMB("HASH_BENCH_MB", 1024);
  // 1 GiB: 2,000 region files of 128 blocks (512 KiB) and 20,000 small files.
  const int regions = std::max<int>(1, static_cast<int>(2000 * mb / 1024));
  const int small = std::max<int>(1, static_cast<int>(20000 * mb / 1024));
  std::string dir = "/tmp/hash-folder-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string world = dir + "/world";

  auto start = Clock::now();
  auto tree = testkit::WorldTree::Make(world, {.regions = regions,
                                               .region_blocks = 128,
                                               .small_files = small,
                                               .small_size = 2048,
                                               .oddities = false});
  if (!tree) {
    std::fprintf(stderr, "generate: %s\n", tree.error().text().c_str());
    return 1;
  }
  const int64_t bytes = tree->totalBytes();
  const size_t files = tree->listedFiles().size();
  std::printf(
      "hashFolder over a generated world: %zu files (%d region files, %d small), %.1f MiB, made in "
      "%.1f s\n",
      files, regions, small, bytes / 1048576.0, Secs(start));
  Run("cat $(find '" + world + "' -name '*.mca') > /dev/null");  // into the page cache

  const base::Context ctx = base::Context::Background();
  // xargs hands a whole command line of names to one process: batches of
  // 5000 start a handful of processes, four at a time; batches of 32 start
  // hundreds.
  const std::string find_openssl = "find '" + world +
                                   "' -type f -print0 | xargs -0 -P4 -n5000 openssl dgst -sha256 "
                                   "> /dev/null";
  const std::string find_sha =
      "find '" + world + "' -type f -print0 | xargs -0 -P4 -n32 sha256sum > /dev/null";
  const std::string find_stat = "find '" + world + "' -printf '%s %T@\\n' > /dev/null";
  auto tool = [](const std::string& cmd) {
    return bench::InChild("hash_folder_bench", [&] {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  };
  auto faster = [](bench::ChildRun& best, const bench::ChildRun& r) {
    if (best.secs == 0 || r.secs < best.secs) best = r;
  };
  auto row = [](const char* who, const bench::ChildRun& r) {
    bench::PrintRun(base::Sprintf("    %-30s", who).c_str(), r);
  };

  // The state a cold pass leaves, for the warm runs (and its counts).
  worldsync::state st;
  st.World = "own-bench";
  auto first = worldsync::hashFolder(ctx, world, st);
  if (!first) {
    std::fprintf(stderr, "hashFolder: %s\n", first.error().text().c_str());
    return 1;
  }
  auto hashed = [&](worldsync::state& s) {
    return bench::InChild("hash_folder_bench",
                          [&] { return worldsync::hashFolder(ctx, world, s) ? 0 : 1; });
  };

  bench::ChildRun cold, with_openssl, with_sha256sum;
  for (int i = 0; i < 3; i++) {
    worldsync::state fresh;
    fresh.World = "own-bench";
    faster(cold, hashed(fresh));
    faster(with_openssl, tool(find_openssl));
    faster(with_sha256sum, tool(find_sha));
  }
  std::printf("  cold (%d files, %.1f MiB read; best of 3):\n", first->files_hashed,
              first->bytes_hashed / 1048576.0);
  row("hashFolder", cold);
  row("find|xargs -n5000 openssl", with_openssl);
  row("find|xargs -n32 sha256sum", with_sha256sum);
  std::printf(
      "    hashFolder is %.2fx the speed of xargs openssl (target at least 1.00), %.2fx that "
      "of xargs sha256sum\n",
      with_openssl.secs / cold.secs, with_sha256sum.secs / cold.secs);

  bench::ChildRun warm, stat_walk;
  for (int i = 0; i < 5; i++) {
    faster(warm, hashed(st));
    faster(stat_walk, tool(find_stat));
  }
  std::printf("  warm (nothing changed, nothing read; best of 5):\n");
  row("hashFolder", warm);
  row("find -printf", stat_walk);
  std::printf("    hashFolder takes %.2fx the time of find -printf (target at most 2.00)\n",
              warm.secs / stat_walk.secs);

  StateFigures("this world", st, dir + "/state");
  worldsync::state big = BigState(8000, 128, 20000);  // 4 GiB of region files
  StateFigures("a 4 GiB world", big, dir + "/state");

  if (!std::getenv("HASH_BENCH_KEEP"))
    IGNORE_ERROR(base::RemoveAll(dir));
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
