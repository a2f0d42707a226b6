// Saving and fetching a generated world against the fake world store on
// loopback, beside the outside tools that do the same kind of job on the
// same folder:
//
//   first Save            vs  restic backup into a fresh repository, as it runs and with
//                             GOMAXPROCS set to our workers; tar -cf - world | zstd -1 -T4
//   Save after 1% change  vs  a second restic backup; rsync --no-whole-file (literal data)
//   Save without change   vs  find -printf (the stat walk)
//   full Fetch            vs  zstd -dc world.tar.zst | sha256sum
//   incremental Fetch     vs  rsync -a of the new version into a copy of the old one (the
//                             same work: only the changed files travel)
//
// Every line shows wall time, user and system CPU and peak resident memory.
// Our steps run as fresh processes (this program again), so their peak is
// theirs alone; the store runs in a process of its own and is not counted.
//
// The world has 2,000 region files of 0.1 to 8 MiB (region-like blocks from
// the testkit generator: deflated chunks, patterned sections, zero padding)
// and 20,000 small files, about 1 GiB in all. SAVE_BENCH_SCALE shrinks it
// (0.05 gives about 50 MiB).
//
//   SAVE_BENCH_SCALE=0.05 build/release/bench/save_bench
//   SAVE_BENCH_WORKERS=8 ...      (the client's workers; 4 by default, as in the program)
//   SAVE_BENCH_FIRST_ONLY=1 ...   (the first save and its anchors only)
//   SAVE_BENCH_SMALL_ONLY=1 ...   (no region files: the small files' round trips alone)
//   SAVE_BENCH_WRAP='heaptrack -o /tmp/h' ...  (our steps run under that command)
//   SAVE_BENCH_BEFORE=/tmp/old/save_bench ...  (that build's first save too, on the same
//                                               world against a store of its own)
//
// Data goes under $TMPDIR (default /tmp) and is deleted at the end.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "deltapack/pack.h"
#include "serve.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/world_tree.h"
#include "timing.h"
#include "web/server.h"
#include "worldstore/client.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::map<std::string, std::string>;

constexpr int64_t kMiB = int64_t{1} << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "save_bench: %s\n", what.c_str());
  std::exit(1);
}

using bench::ChildRun;

// A tool's command line, through the shell.
ChildRun shell(const std::string& cmd) {
  return bench::InChild("save_bench", [&] {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

std::string shq(const std::string& s) { return "'" + s + "'"; }

Fields parseFields(const std::string& text) {
  Fields out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (auto eq = word.find('='); eq != std::string::npos)
      out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

int64_t num(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? 0 : std::stoll(it->second);
}

// rsync's "Literal data: 1,234 bytes".
int64_t literalData(const std::string& stats) {
  auto at = stats.find("Literal data: ");
  if (at == std::string::npos) die("no literal data in rsync's output: " + stats);
  std::string digits;
  for (size_t i = at + 14;
       i < stats.size() && (std::isdigit(static_cast<unsigned char>(stats[i])) || stats[i] == ',');
       i++) {
    if (stats[i] != ',') digits += stats[i];
  }
  return std::stoll(digits);
}

// --- The store, in a process of its own ---

// The testkit fake with our codec on its side: uploaded packs are applied,
// a download naming a blob the folder has gets a pack against it, and zstd
// uploads are served again as they came, as a store keeping compressed
// blobs would. Bodies are not recorded: a world's worth would be held.
bench::ServerProcess startStore() {
  return bench::StartServer("save_bench", [](const bench::Ready& ready) {
    testkit::FakeStore store;
    testkit::FakeVersions versions(store);
    testkit::UsePackCodec(store, {.only_when_smaller = true});
    store.KeepBodies(false);
    store.With([](testkit::FakeStore::State& s) { s.keep_zstd = true; });
    if (base::Error err = store.Start(); !err.ok()) die("fake store: " + err.text());
    ready(store.url());
  });
}

// --- The world ---

struct World {
  testkit::WorldTree tree;
  std::vector<std::string> regions;
};

World makeWorld(const std::string& root, double scale, bool small_only) {
  const int regions = small_only ? 0 : std::max(20, static_cast<int>(std::lround(2000 * scale)));
  const int small = std::max(8, static_cast<int>(std::lround(20000 * scale)));
  const int64_t target = static_cast<int64_t>(1024 * kMiB * scale);

  testkit::WorldTreeOptions opt;
  opt.regions = 0;
  opt.small_files = small;
  opt.small_size = 2048;
  opt.oddities = false;
  opt.seed = 7;
  auto made = testkit::WorldTree::Make(root, opt);
  if (!made) die(made.error().text());
  World w{std::move(*made), {}};

  // Sizes between 0.1 and 8 MiB, most of them small, as in a played world,
  // scaled so that the world reaches its size.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> weight(static_cast<size_t>(regions));
  double sum = 0;
  for (double& x : weight) {
    double v = u(rng);
    x = std::pow(80.0, v * v * v);
    sum += x;
  }
  const int64_t budget = std::max<int64_t>(target - w.tree.totalBytes(), regions * kMiB / 10);
  static const char* kDims[] = {"region", "DIM-1/region", "DIM1/region"};
  std::string data;
  for (int i = 0; i < regions; i++) {
    int64_t size =
        static_cast<int64_t>(static_cast<double>(budget) * weight[static_cast<size_t>(i)] / sum);
    size = std::clamp<int64_t>(size, kMiB / 10, 8 * kMiB);
    int64_t blocks = (size + 4095) / 4096;
    data.clear();
    for (int64_t b = 0; b < blocks; b++) data += testkit::WorldTree::RegionBlock(rng);
    int q = i / 3;
    std::string rel = std::string(kDims[i % 3]) + "/r." + std::to_string(q % 32 - 16) + "." +
                      std::to_string(q / 32 - 8) + ".mca";
    if (base::Error err = w.tree.Write(rel, data); !err.ok()) die(err.text());
    w.regions.push_back(rel);
  }
  return w;
}

// --- Our side, each a fresh process ---

// SAVE_BENCH_WORKERS: the client's workers (default 4, as in the program);
// restic's GOMAXPROCS follows it.
int workers() {
  const char* v = std::getenv("SAVE_BENCH_WORKERS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 4;
}

worldsync::Client clientFor(const std::string& url, const std::string& state_dir) {
  worldsync::Client c;
  c.Server = url;
  c.Token = "bench";
  c.PC = "bench-pc";
  c.StateDir = state_dir;
  c.Parallel = workers();
  return c;
}

// `save_bench save|fetch <url> <state dir> <folder> <out>`: one step, its
// figures written to <out> as key=value words.
int step(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string what = argv[1], url = argv[2], state_dir = argv[3], dir = argv[4];
  std::string out;
  if (what == "save") {
    worldsync::SaveResult r;
    worldsync::Client c = clientFor(url, state_dir);
    // When the uploads reached half, nine tenths and all of the bytes: the
    // last tenth is the small files, whose time is round trips.
    const auto start = Clock::now();
    std::mutex mu;
    int64_t at[3] = {0, 0, 0}, files_at[3] = {0, 0, 0}, calls = 0;
    c.Progress = [&](const worldsync::Progress& p) {
      std::lock_guard lock(mu);
      calls++;
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      const double frac[3] = {0.5, 0.9, 1.0};
      for (int i = 0; i < 3; i++) {
        if (at[i] == 0 && static_cast<double>(p.Done) >= frac[i] * static_cast<double>(p.Total)) {
          at[i] = ms;
          files_at[i] = calls;
        }
      }
    };
    base::Error err = worldsync::Save(base::Context::Background(), c, "bench", dir, {}, &r);
    if (!err.ok()) die("save: " + err.text());
    out = base::Sprintf(
        "version=%lld files=%d size=%lld read=%d sent=%d sentWhole=%lld sentBytes=%lld packed=%d "
        "readMs=%lld sendMs=%lld totalMs=%lld bytes50=%lldms/%lld bytes90=%lldms/%lld "
        "bytes100=%lldms/%lld\n",
        static_cast<long long>(r.Push.Version), r.Files, static_cast<long long>(r.Size), r.Read,
        r.Sent, static_cast<long long>(r.SentWhole), static_cast<long long>(r.SentBytes), r.Packed,
        static_cast<long long>(r.ReadMs), static_cast<long long>(r.SendMs),
        static_cast<long long>(r.TotalMs), static_cast<long long>(at[0]),
        static_cast<long long>(files_at[0]), static_cast<long long>(at[1]),
        static_cast<long long>(files_at[1]), static_cast<long long>(at[2]),
        static_cast<long long>(files_at[2]));
  } else if (what == "fetch") {
    worldsync::FetchResult r;
    base::Error err = worldsync::Fetch(base::Context::Background(), clientFor(url, state_dir),
                                       "bench", dir, {}, &r);
    if (!err.ok()) die("fetch: " + err.text());
    out = base::Sprintf(
        "version=%lld files=%d got=%d gotBytes=%lld packed=%d kept=%d totalMs=%lld\n",
        static_cast<long long>(r.Version), r.Files, r.Got, static_cast<long long>(r.GotBytes),
        r.Packed, r.Kept, static_cast<long long>(r.TotalMs));
  } else {
    return 2;
  }
  if (base::Error err = base::WriteFileStraight(argv[5], out); !err.ok()) die(err.text());
  return 0;
}

struct Ours {
  ChildRun run;
  Fields fields;
};

// `exe`: another build of this bench to run the step with (empty: this one).
Ours ours(const char* what, const std::string& url, const std::string& state_dir,
          const std::string& dir, const std::string& out, const std::string& exe = "") {
  Ours o;
  o.run = bench::InChild("save_bench", [&] {
    if (!exe.empty()) {
      ::execl(exe.c_str(), "save_bench", what, url.c_str(), state_dir.c_str(), dir.c_str(),
              out.c_str(), static_cast<char*>(nullptr));
      return 127;
    }
    if (const char* wrap = std::getenv("SAVE_BENCH_WRAP"); wrap && *wrap) {
      // A profiler around the step: through the shell, which splits its words.
      char self[4096];
      ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) return 127;
      std::string cmd = std::string(wrap) + " " + shq(std::string(self, static_cast<size_t>(n))) +
                        " " + what + " " + shq(url) + " " + shq(state_dir) + " " + shq(dir) + " " +
                        shq(out);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      return 127;
    }
    ::execl("/proc/self/exe", "save_bench", what, url.c_str(), state_dir.c_str(), dir.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  auto text = base::ReadFile(out);
  if (!text) die(text.error().text());
  o.fields = parseFields(*text);
  return o;
}

double secsOf(const ChildRun& r) { return r.secs; }
double secsOf(const Ours& o) { return o.run.secs; }

// Best of n runs (for the quick steps, whose single times are noisy).
template <class R>
R best(int n, const std::function<R()>& fn) {
  R b = fn();
  for (int i = 1; i < n; i++) {
    R r = fn();
    if (secsOf(r) < secsOf(b)) b = r;
  }
  return b;
}

std::string mib(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  return buf;
}

void row(const std::string& who, const ChildRun& r) {
  bench::PrintRun(base::Sprintf("    %-40s", who.c_str()).c_str(), r);
}

// SAVE_BENCH_VERBOSE: what our step reported, as it reported it.
void detail(const Ours& o) {
  if (const char* v = std::getenv("SAVE_BENCH_VERBOSE"); v && *v) {
    for (const auto& [k, v] : o.fields) std::printf(" %s=%s", k.c_str(), v.c_str());
    std::printf("\n");
  }
}

void ratio(const char* tool, const ChildRun& ours, const ChildRun& theirs, const char* target = "",
           const char* who = "ours") {
  std::string what = std::string(who) + " / " + tool;
  std::printf("    %-40s wall %.2f, cpu %.2f%s\n", what.c_str(), ours.secs / theirs.secs,
              ours.cpu_secs / std::max(theirs.cpu_secs, 1e-3), target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return step(argc, argv);
  double scale = 1;
  if (const char* s = std::getenv("SAVE_BENCH_SCALE"); s && *s) scale = std::atof(s);
  if (scale <= 0 || scale > 4) die("SAVE_BENCH_SCALE must be above 0 and at most 4");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string top = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/save_bench.XXXXXX";
  if (!::mkdtemp(top.data())) die("mkdtemp");
  const std::string world = top + "/world";
  const std::string copy = top + "/rsync-copy";
  const std::string old_copy = top + "/old-copy";
  const std::string fetched = top + "/fetched";
  const std::string tarzst = top + "/world.tar.zst";
  const std::string out = top + "/step.txt";
  const std::string parent = shq(top);
  auto restic = [&](const std::string& repo, const std::string& env = "") {
    return env + " RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=" + shq(top + "/restic-cache-" + repo) +
           " restic --quiet -r " + shq(top + "/" + repo) + " ";
  };
  // restic with as many threads as our workers.
  const std::string matched = "GOMAXPROCS=" + std::to_string(workers());

  // The stores first, while this process has no threads to fork with.
  bench::ServerProcess store = startStore();
  const char* before_exe = std::getenv("SAVE_BENCH_BEFORE");
  const bool with_before = before_exe && *before_exe;
  std::optional<bench::ServerProcess> before_store;
  if (with_before) before_store.emplace(startStore());

  auto gen_start = Clock::now();
  const char* small_only = std::getenv("SAVE_BENCH_SMALL_ONLY");
  World w = makeWorld(world, scale, small_only && *small_only);
  const int64_t total = w.tree.totalBytes();
  const size_t files = w.tree.listedFiles().size();
  std::printf("world: %zu files (%zu region files), %s, made in %.1f s; store at %s\n\n", files,
              w.regions.size(), mib(total).c_str(),
              std::chrono::duration<double>(Clock::now() - gen_start).count(), store.url.c_str());

  // Untimed preparations: the copies rsync updates later, the archive the
  // fetch is compared with, fresh restic repositories.
  const char* only = std::getenv("SAVE_BENCH_FIRST_ONLY");
  const bool first_only = only && *only;
  if (!first_only) {
    shell("cp -a " + shq(world) + " " + shq(copy));
    shell("cp -a " + shq(world) + " " + shq(old_copy));
    shell("tar -C " + parent + " -cf - world | zstd -q -1 -T4 -o " + shq(tarzst));
  }
  shell(restic("restic") + "init > /dev/null");
  shell(restic("restic-matched") + "init > /dev/null");

  std::printf("first save\n");
  ChildRun tar = shell("tar -C " + parent + " -cf - world | zstd -q -1 -T4 > /dev/null");
  std::optional<Ours> before;
  if (with_before) {
    before = ours("save", before_store->url, top + "/state-before", world, out, before_exe);
  }
  Ours first = ours("save", store.url, top + "/state-save", world, out);
  ChildRun backup1 = shell(restic("restic") + "backup " + shq(world));
  ChildRun backup1m = shell(restic("restic-matched", matched) + "backup " + shq(world));
  if (before) detail(*before);
  detail(first);
  if (before) row("before (" + std::string(before_exe) + ")", before->run);
  row("ours", first.run);
  row("restic backup (fresh repository)", backup1);
  row("restic backup, " + matched, backup1m);
  row("tar | zstd -1 -T4", tar);
  if (before) ratio("restic backup", before->run, backup1, "", "before");
  ratio("restic backup", first.run, backup1, " (target: wall at most 0.70)");
  ratio(("restic backup, " + matched).c_str(), first.run, backup1m);
  ratio("tar | zstd -1 -T4", first.run, tar);
  if (before) ratio("before", first.run, before->run);
  std::printf("    peak %.2f KiB per file (target at most 2); sent %s over the wire for %s\n\n",
              static_cast<double>(first.run.peak_kib) / static_cast<double>(files),
              mib(num(first.fields, "sentBytes")).c_str(), mib(num(first.fields, "size")).c_str());
  if (before_store) before_store->Stop();
  if (first_only) {
    store.Stop();
    if (base::Error err = base::RemoveAll(top); !err.ok())
      std::fprintf(stderr, "save_bench: cleaning up: %s\n", err.text().c_str());
    return 0;
  }

  std::printf("full fetch into an empty folder\n");
  Ours full = ours("fetch", store.url, top + "/state-fetch", fetched, out);
  ChildRun unzst = shell("zstd -q -dc " + shq(tarzst) + " | sha256sum > /dev/null");
  detail(full);
  row("ours", full.run);
  row("zstd -dc | sha256sum", unzst);
  ratio("zstd -dc | sha256sum", full.run, unzst);
  std::printf("    got %lld files, %s off the wire\n\n",
              static_cast<long long>(num(full.fields, "got")),
              mib(num(full.fields, "gotBytes")).c_str());

  // Play: 1% of the blocks of 20 region files rewritten.
  int64_t changed = 0;
  for (size_t i = 0; i < 20 && i < w.regions.size(); i++) {
    const std::string& rel = w.regions[i * w.regions.size() / 20];
    auto info = base::Stat(w.tree.path(rel));
    if (!info) die(info.error().text());
    int blocks = static_cast<int>((info->size + 4095) / 4096);
    int k = std::max(1, blocks / 100);
    if (base::Error err = w.tree.RewriteBlocks(rel, k); !err.ok()) die(err.text());
    changed += int64_t{k} * 4096;
  }

  std::printf("save after rewriting 1%% of the blocks of 20 region files (%s changed)\n",
              mib(changed).c_str());
  Ours second = ours("save", store.url, top + "/state-save", world, out);
  const std::string stats = top + "/rsync-stats.txt";
  ChildRun rsync = shell("rsync -a --no-whole-file --stats " + shq(world + "/") + " " +
                         shq(copy + "/") + " > " + shq(stats));
  ChildRun backup2 = shell(restic("restic") + "backup " + shq(world));
  auto stats_text = base::ReadFile(stats);
  if (!stats_text) die(stats_text.error().text());
  const int64_t literal = literalData(*stats_text);
  detail(second);
  row("ours", second.run);
  row("restic backup (second)", backup2);
  row("rsync --no-whole-file", rsync);
  ratio("restic backup (second)", second.run, backup2);
  ratio("rsync --no-whole-file", second.run, rsync);
  std::printf(
      "    bytes sent: ours %lld (%d files, %d as packs) | rsync literal data %lld | ratio "
      "%.2f\n\n",
      static_cast<long long>(num(second.fields, "sentBytes")),
      static_cast<int>(num(second.fields, "sent")), static_cast<int>(num(second.fields, "packed")),
      static_cast<long long>(literal),
      static_cast<double>(num(second.fields, "sentBytes")) /
          static_cast<double>(std::max<int64_t>(literal, 1)));

  std::printf("save with nothing changed (best of 3)\n");
  Ours still =
      best<Ours>(3, [&] { return ours("save", store.url, top + "/state-save", world, out); });
  ChildRun find = best<ChildRun>(
      3, [&] { return shell("find " + shq(world) + " -printf '%p %s %T@\\n' > /dev/null"); });
  detail(still);
  row("ours", still.run);
  row("find -printf", find);
  ratio("find -printf", still.run, find);
  std::printf("    read %lld files, sent %lld\n\n",
              static_cast<long long>(num(still.fields, "read")),
              static_cast<long long>(num(still.fields, "sent")));

  std::printf("incremental fetch of the change\n");
  Ours incr = ours("fetch", store.url, top + "/state-fetch", fetched, out);
  ChildRun resync = shell("rsync -a " + shq(world + "/") + " " + shq(old_copy + "/"));
  detail(incr);
  row("ours", incr.run);
  row("rsync -a into a copy of the old version", resync);
  ratio("rsync -a", incr.run, resync);
  std::printf("    got %lld files (%lld as packs), %s off the wire; kept %lld\n",
              static_cast<long long>(num(incr.fields, "got")),
              static_cast<long long>(num(incr.fields, "packed")),
              mib(num(incr.fields, "gotBytes")).c_str(),
              static_cast<long long>(num(incr.fields, "kept")));

  store.Stop();
  if (base::Error err = base::RemoveAll(top); !err.ok())
    std::fprintf(stderr, "save_bench: cleaning up: %s\n", err.text().c_str());
  return 0;
}
