// Copy store speed on a generated world of about 1 GiB (2,000 region files
// of 0.1 to 8 MiB with region-like content, 20,000 small files), against
// outside tools on the same folder. Every line shows wall time, user and
// system CPU and peak memory of both sides (for a tool: its processes
// together, the peak of the largest one).
//   - the first Take against `tar -cf - world | zstd -3 -T1 > file && sync`
//     (Take also hashes and syncs every content file) and against a first
//     `restic backup`, as it runs and with GOMAXPROCS set to our workers;
//   - a Take with nothing changed (in a store that copied before, and in a
//     fresh process, as after the agent starts) against the stat walk
//     `find world -printf '%s %T@\n'`;
//   - a Take after rewriting 1% of the 4 KiB blocks of 20 region files
//     against a second `restic backup`;
//   - Restore against `zstd -dc world.tar.zst | tar -x && sync` (Restore
//     syncs its files before the folder gets its name) and `restic restore`;
//   - a CPU-bound process at normal priority beside a first Take at the
//     agent's priority (and, to compare, at normal priority), all on the
//     same few CPUs, one fewer for the process than there are: its rate
//     alone and beside each.
// Every step starts after a `sync`, with the world in the page cache.
//
//   build/release/bench/copies_bench
//   COPIES_BENCH_MIB=64 build/release/bench/copies_bench   (a quick run)
//   COPIES_BENCH_CPUS=3 runs the priority step on 3 CPUs (default 2).
//   COPIES_BENCH_KEEP=1 keeps the data under /tmp.
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/priority.h"
#include "copies/copies.h"
#include "testing/world_tree.h"
#include "timing.h"

namespace {

constexpr int64_t kBlock = 4096;
constexpr int64_t kMiB = 1 << 20;
// The copy store's workers at most, the threads restic is given to match.
constexpr int kOurThreads = 4;

void Must(const base::Error& err, const char* what) {
  if (!err.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, err.text().c_str());
    std::exit(1);
  }
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command in a child; a failure ends the benchmark.
bench::ChildRun Shell(const std::string& cmd) {
  return bench::InChild(cmd.c_str(), [&] { return std::system(cmd.c_str()) == 0 ? 0 : 1; });
}

void Sync() { ::sync(); }

void Compare(const char* what, const bench::ChildRun& ours, const char* tool,
             const bench::ChildRun& theirs, const char* target) {
  std::printf("%s: ratio %.2f (%s)\n", what, ours.secs / theirs.secs, target);
  bench::PrintRun("  ours ", ours);
  std::printf("  %s:\n", tool);
  bench::PrintRun("       ", theirs);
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

// A CPU-bound process standing in for the game: one spinning thread per
// CPU given, counting rounds until it is stopped.
class Spinner {
 public:
  Spinner(const cpu_set_t& cpus, int threads) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::sched_setaffinity(0, sizeof cpus, &cpus);
      static std::atomic<bool> stop{false};
      ::signal(SIGUSR1, [](int) { stop = true; });
      std::vector<std::atomic<uint64_t>> counts(threads);
      std::vector<pid_t> kids;
      auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> spin;
      for (int t = 0; t < threads; t++) {
        spin.emplace_back([&, t] {
          uint64_t x = 88172645463325252ULL, n = 0;
          while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 4096; i++) {
              x ^= x << 13;
              x ^= x >> 7;
              x ^= x << 17;
            }
            ++n;
          }
          counts[t] = n + (x & 1);
        });
      }
      for (std::thread& t : spin) t.join();
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      uint64_t total = 0;
      for (auto& c : counts) total += c;
      double rate = static_cast<double>(total) / secs;
      (void)!::write(out[1], &rate, sizeof rate);
      ::_exit(0);
    }
    ::close(out[1]);
    fd_ = out[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all threads spinning
  }
  // Rounds per second over its life.
  double Stop() {
    ::kill(pid_, SIGUSR1);
    double rate = 0;
    if (::read(fd_, &rate, sizeof rate) != sizeof rate) std::exit(1);
    ::close(fd_);
    ::waitpid(pid_, nullptr, 0);
    return rate;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it comes
  const char* env = std::getenv("COPIES_BENCH_MIB");
  const int64_t mib = env && *env ? std::max(8L, std::atol(env)) : 1024;
  const int regions = std::max<int>(20, static_cast<int>(2000 * mib / 1024));
  const int small = std::max<int>(200, static_cast<int>(20000 * mib / 1024));
  const char* cpus_env = std::getenv("COPIES_BENCH_CPUS");
  const int prio_cpus = cpus_env && *cpus_env ? std::max(2, std::atoi(cpus_env)) : 2;

  std::string dir = "/tmp/copies-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string world = dir + "/world";
  const std::string store_dir = dir + "/copies";
  ::setenv("RESTIC_PASSWORD", "bench", 1);
  auto restic = [&](const std::string& repo) {
    return "restic -q -r " + Quote(dir + "/" + repo) + " --cache-dir " +
           Quote(dir + "/restic-cache-" + repo);
  };

  testkit::WorldTreeOptions opt;
  opt.regions = 0;
  opt.small_files = small;
  opt.oddities = false;
  auto tree = testkit::WorldTree::Make(world, opt);
  if (!tree) Must(tree.error(), "world");
  std::mt19937_64 rng(7);
  Must(AddRegions(*tree, regions, mib * kMiB - tree->totalBytes(), rng), "regions");
  const int64_t total = tree->totalBytes();
  const int files_count = regions + small;
  std::printf("world: %d region files, %d small files, %.1f MiB; %ld CPUs\n", regions, small,
              static_cast<double>(total) / kMiB, ::sysconf(_SC_NPROCESSORS_ONLN));

  copies::Info info;
  info.Name = "Generated World";
  info.Path = world;
  info.Edition = "java";
  const base::Context ctx = base::Context::Background();
  // A Take in a fresh process, as the agent's first copy of a world.
  auto take_in_child = [&](const std::string& store, bool low) {
    return bench::InChild("take", [&, store, low] {
      if (low) IGNORE_ERROR(base::LowerThreadPriority());
      copies::Store s(store);
      auto t = s.Take(ctx, "bench", info, false);
      if (!t || !t->made) return 1;
      return 0;
    });
  };

  const std::string cd = "cd " + Quote(dir) + " && ";
  Sync();
  auto tar_zstd = Shell(cd + "tar -cf - world | zstd -3 -T1 -q > world.tar.zst && sync");
  Sync();
  auto first = take_in_child(store_dir, false);
  Shell(restic("restic") + " init > /dev/null");
  Shell(restic("restic-matched") + " init > /dev/null");
  Sync();
  auto restic_first = Shell(cd + restic("restic") + " backup world > /dev/null");
  Sync();
  auto restic_matched = Shell(cd + "GOMAXPROCS=" + std::to_string(kOurThreads) + " " +
                              restic("restic-matched") + " backup world > /dev/null");
  Compare("first Take", first, "tar -cf - | zstd -3 -T1 > file && sync", tar_zstd,
          "target <= 1.20");
  std::printf("  kernel CPU per GiB: %.2f s (target <= 3); peak target %.1f MiB\n",
              first.sys_secs / (static_cast<double>(total) / (1024 * kMiB)),
              64 + files_count / 1024.0);
  Compare("first Take", first, "restic backup (first)", restic_first, "target < 1");
  Compare("first Take", first, "GOMAXPROCS=4 restic backup (first)", restic_matched, "target < 1");

  copies::Store store(store_dir);
  auto take = [&](bool want_made) {
    auto t = store.Take(ctx, "bench", info, false);
    if (!t) Must(t.error(), "take");
    if (t->made != want_made) {
      std::fprintf(stderr, "take: made %d, expected %d\n", t->made, want_made);
      std::exit(1);
    }
    return t->copy.Taken;
  };
  Sync();
  auto find_walk = Shell(cd + "find world -printf '%s %T@\\n' > /dev/null");
  auto unchanged_cold = bench::InProcess([&] { take(false); });
  auto unchanged = bench::InProcess([&] { take(false); });
  Compare("Take, nothing changed", unchanged, "find -printf '%s %T@'", find_walk, "target <= 2.00");
  Compare("Take, nothing changed, fresh process", unchanged_cold, "find -printf '%s %T@'",
          find_walk, "once after a start");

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
  auto second = bench::InProcess([&] { taken = take(true); });
  Sync();
  auto restic_second = Shell(cd + restic("restic") + " backup world > /dev/null");
  Compare("Take after the change", second, "restic backup (second)", restic_second,
          "target <= 0.30");

  Must(base::MakeDirs(dir + "/untar"), "mkdir");
  Sync();
  auto untar = Shell(cd + "zstd -dc world.tar.zst | tar -xf - -C untar && sync");
  Sync();
  auto restic_restore =
      Shell(cd + restic("restic") + " restore latest --target restic-out > /dev/null && sync");
  Sync();
  auto restore = bench::InChild("restore", [&] {
    copies::Store s(store_dir);
    return s.Restore(ctx, "bench", taken, dir + "/restored/world").ok() ? 0 : 1;
  });
  Compare("Restore", restore, "zstd -dc | tar -x && sync", untar, "target <= 1.20");
  Compare("Restore", restore, "restic restore && sync", restic_restore, "target < 1");

  // The priority step: everything on the first few CPUs, the spinner on all
  // but one of them.
  cpu_set_t all, few;
  CPU_ZERO(&few);
  ::sched_getaffinity(0, sizeof all, &all);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < prio_cpus; c++) {
    if (CPU_ISSET(c, &all)) CPU_SET(c, &few), n++;
  }
  ::sched_setaffinity(0, sizeof few, &few);
  const int spin_threads = prio_cpus - 1;
  std::printf("beside a CPU-bound process (%d threads at normal priority) on %d CPUs:\n",
              spin_threads, prio_cpus);
  auto spin_alone = [&](double secs) {
    Spinner spinner(few, spin_threads);
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    return spinner.Stop();
  };
  auto beside = [&](bool low, const char* name, double alone) {
    IGNORE_ERROR(base::RemoveAll(dir + "/prio-copies"));
    Sync();
    Spinner spinner(few, spin_threads);
    auto t = take_in_child(dir + "/prio-copies", low);
    double rate = spinner.Stop();
    std::printf("  %s: the process at %.1f%% of its rate alone (%.3g rounds/s; target >= 90%%)\n",
                name, 100 * rate / alone, rate);
    bench::PrintRun("    Take", t);
    return t.secs;
  };
  double alone = spin_alone(2);
  std::printf("  alone: %.3g rounds/s\n", alone);
  beside(true, "Take at the agent's priority", alone);
  beside(false, "Take at normal priority", alone);
  ::sched_setaffinity(0, sizeof all, &all);

  if (std::getenv("COPIES_BENCH_KEEP")) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    IGNORE_ERROR(base::RemoveAll(dir));
  }
  return 0;
}
