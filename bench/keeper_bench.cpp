// A keeper pass over 50 unchanged worlds, each with 10 copies in the store:
// the time of a whole pass, and of each kind of work in it measured on its
// own, to show what dominates: the finder's search, the process list, the
// change walk of every world, and the copy records. For the records it
// shows what a pass costs when it reads the newest record of every world
// (a keeper just started) and when it reads every record of every world,
// against what it reads once the newest records are remembered.
//
//   build/release/bench/keeper_bench
//   KEEPER_BENCH_WORLDS=10 KEEPER_BENCH_FILES=200 build/release/bench/keeper_bench
//   KEEPER_BENCH_KEEP=1 keeps the data under /tmp.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "finder/finder.h"
#include "keeper/change.h"
#include "keeper/keeper.h"
#include "testing/world_tree.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::Best;

void Must(const base::Error& err, const char* what) {
  if (!err.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, err.text().c_str());
    std::exit(1);
  }
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

void Row(const char* what, double secs, double pass) {
  std::printf("  %-44s %8.2f ms  %5.1f%% of a pass\n", what, secs * 1e3, 100 * secs / pass);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it comes
  const int worlds = EnvInt("KEEPER_BENCH_WORLDS", 50);
  const int files = EnvInt("KEEPER_BENCH_FILES", 1500);  // per world
  constexpr int kCopies = 10;

  std::string dir = "/tmp/keeper-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string saves = dir + "/home/Library/Application Support/minecraft/saves";
  for (int i = 0; i < worlds; i++) {
    testkit::WorldTreeOptions opt;
    opt.regions = files / 3;
    opt.region_blocks = 2;  // the pass never reads contents
    opt.small_files = files - opt.regions;
    opt.small_size = 256;
    opt.oddities = false;
    opt.seed = static_cast<uint64_t>(i + 1);
    opt.name = "World " + std::to_string(i);
    auto tree = testkit::WorldTree::Make(saves + "/World " + std::to_string(i), opt);
    if (!tree) Must(tree.error(), "world");
  }

  copies::Store store(dir + "/copies");
  finder::Places places{.OS = "darwin", .Home = dir + "/home"};
  const base::Context ctx = base::Context::Background();
  {
    keeper::Keeper first;
    first.Store = &store;
    first.Places = places;
    double secs = Seconds([&] { first.Pass(ctx); });
    std::printf("%d worlds of %d files: the first pass copies them all in %.2f s\n", worlds, files,
                secs);
  }

  // Nine older records beside each world's copy, an hour apart, so that
  // thinning keeps them all.
  const std::vector<finder::World> found = finder::Find(places);
  std::vector<std::string> ids;
  for (const finder::World& w : found) {
    ids.push_back(w.ID());
    auto newest = store.Newest(w.ID());
    if (!newest) {
      std::fprintf(stderr, "no copy of %s\n", w.Path.c_str());
      return 1;
    }
    copies::Copy older = *newest;
    for (int k = 1; k < kCopies; k++) {
      older.Taken = newest->Taken - k * 3'600'000LL;
      Must(base::WriteFileAtomic(
               store.Dir() + "/worlds/" + w.ID() + "/" + std::to_string(older.Taken) + ".json",
               copies::EncodeCopy(older)),
           "record");
    }
  }
  const auto record = base::Stat(store.Dir() + "/worlds/" + ids[0] + "/" +
                                 std::to_string(store.RecordTimes(ids[0])[0]) + ".json");
  std::printf("found %zu worlds, %d copies each, a record of %.0f KiB\n", found.size(), kCopies,
              record ? static_cast<double>(record->size) / 1024 : 0.0);

  keeper::Keeper k;
  k.Store = &store;
  k.Places = places;
  double cold = Seconds([&] { k.Pass(ctx); });  // also thins: the first pass of a keeper does
  double warm = Best(5, [&] { k.Pass(ctx); });
  for (const keeper::State& s : k.States()) {
    if (s.Copies != kCopies || !s.Waiting.empty() || !s.Problem.empty()) {
      std::fprintf(stderr, "unexpected state of %s: %d copies, %s %s\n", s.World.Name.c_str(),
                   s.Copies, s.Waiting.c_str(), s.Problem.c_str());
      return 1;
    }
  }
  std::printf(
      "pass over %zu unchanged worlds: %.2f ms (the first pass of a keeper, with thinning: %.2f "
      "ms)\n",
      found.size(), warm * 1e3, cold * 1e3);

  std::printf("its parts, each on its own:\n");
  Row("finder search", Best(5, [&] { (void)finder::Find(places); }), warm);
  Row("process list (/proc)", Best(5, [] { (void)keeper::SystemProcessNames(); }), warm);
  Row("change walk of every world",
      Best(5,
           [&] {
             for (const finder::World& w : found) IGNORE_ERROR(keeper::LookAt(w.Path, {}));
           }),
      warm);
  Row("record names of every world (each pass)",
      Best(5,
           [&] {
             for (const std::string& id : ids) (void)store.RecordTimes(id);
           }),
      warm);
  double newest = Best(3, [&] {
    for (const std::string& id : ids) (void)store.Newest(id);
  });
  Row("newest record of every world (once)", newest, warm);
  Row("every record of every world",
      Best(3,
           [&] {
             for (const std::string& id : ids) (void)store.Copies(id);
           }),
      warm);
  Row("thinning (every 6 hours)", Seconds([&] { (void)store.Thin(3, 10); }), warm);

  // Reading records against Python's json.loads of the same files (what
  // Python builds is a tree, what the store builds is its records).
  size_t records = 0;
  auto ours = bench::InProcess([&] {
    for (const std::string& id : ids) records += store.Copies(id).size();
  });
  const std::string script = dir + "/read.py";
  Must(base::WriteFileAtomic(script,
                             "import glob, json, sys\n"
                             "n = 0\n"
                             "for f in glob.glob(sys.argv[1] + '/worlds/*/[0-9]*.json'):\n"
                             "    with open(f, 'rb') as r: json.loads(r.read()); n += 1\n"
                             "print(n)\n"),
       "script");
  const std::string cmd = "python3 '" + script + "' '" + store.Dir() + "' > /dev/null";
  auto python = bench::InChild("python", [&] { return std::system(cmd.c_str()) == 0 ? 0 : 1; });
  std::printf("reading all %zu records: ratio %.2f to json.loads (target < 1)\n", records,
              ours.secs / python.secs);
  bench::PrintRun("  ours  ", ours);
  bench::PrintRun("  python", python);

  if (std::getenv("KEEPER_BENCH_KEEP")) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    IGNORE_ERROR(base::RemoveAll(dir));
  }
  return 0;
}
