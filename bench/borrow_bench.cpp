// borrow of a 2 GiB world of a launcher instance in /dev/shm into a game
// folder on disk (another file system: the tree is copied, then the source
// removed), against `cp -a` then `rm -rf` of the same tree: min and median
// of 3 runs each, taken in turns. Target: within 1.3x.
//
//   build/release/bench/borrow_bench [MiB]   (default 2048)
#include <stdlib.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/context.h"
#include "base/file.h"
#include "base/log.h"
#include "data.h"
#include "minipack/minipack.h"
#include "timing.h"

namespace {

constexpr int kRuns = 3;
constexpr int kRegionMiB = 4;      // one region file
constexpr int kSmallFiles = 2000;  // player data, maps, advancements...

void Put(const std::string& path, const std::string& data) {
  if (!base::MakeDirs(base::DirName(path)).ok() || !base::WriteFileStraight(path, data).ok()) {
    std::fprintf(stderr, "borrow_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

double FreeMiB(const std::string& path) {
  struct statvfs st = {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  int mib = argc > 1 ? std::atoi(argv[1]) : 2048;
  // The source and its pristine copy in /dev/shm, one copy on disk.
  if (FreeMiB("/dev/shm") < 2.2 * mib || FreeMiB("/tmp") < 1.2 * mib) {
    std::fprintf(stderr,
                 "borrow_bench: not enough room for %d MiB in /dev/shm (%.0f MiB free) "
                 "and /tmp (%.0f MiB free)\n",
                 mib, FreeMiB("/dev/shm"), FreeMiB("/tmp"));
    return 1;
  }
  std::string shm = "/dev/shm/borrow-bench.XXXXXX", disk = "/tmp/borrow-bench.XXXXXX";
  if (!::mkdtemp(shm.data()) || !::mkdtemp(disk.data())) return 1;

  // The instance's world, kept whole in "pristine" and copied to its home
  // before each run.
  const std::string pristine = shm + "/pristine";
  const std::string region = bench::RandomBytes(kRegionMiB << 20, 7);
  const int regions = mib / kRegionMiB;
  for (int i = 0; i < regions; i++) {
    std::string bytes = region;
    bytes[i % bytes.size()] ^= 1;
    Put(pristine + "/region/r." + std::to_string(i % 32) + "." + std::to_string(i / 32) + ".mca",
        bytes);
  }
  for (int i = 0; i < kSmallFiles; i++)
    Put(pristine + "/playerdata/p-" + std::to_string(i) + ".dat",
        bench::RandomBytes(2048 + (i % 8) * 512, 100 + i));
  Put(pristine + "/level.dat", bench::RandomBytes(4096, 1));
  const std::string instance = shm + "/instances/P";
  Put(instance + "/instance.cfg", "[General]\nname=P\n");
  Put(instance + "/mmc-pack.json",
      R"({"components": [{"uid": "net.minecraft", "version": "1.21.1"}], "formatVersion": 1})");
  const std::string home = instance + "/.minecraft/saves/World";
  if (!base::MakeDirs(base::DirName(home)).ok()) return 1;

  minipack::Pack pack;
  pack.Title = "P";
  pack.Minecraft = "1.21.1";
  pack.From = "prism";
  minipack::File jar;
  jar.Slug = "e4mc";
  jar.Filename = "e4mc.jar";
  pack.Files.push_back(jar);
  const std::string packFile = shm + "/veltrin-pack.json";
  if (!pack.Save(packFile).ok()) return 1;
  Put(shm + "/e4mc.jar", bench::RandomBytes(200 << 10, 3));

  app::App hub;
  hub.Data = disk + "/data";
  hub.GameDir = disk + "/game";
  hub.Log = base::Logger::Discard();
  if (!base::MakeDirs(hub.Data).ok()) return 1;
  auto side = std::make_shared<app::StoreSide>(hub);
  side->Extras = [&](const base::Context&, const std::string&) {
    return std::map<std::string, std::string>{{"veltrin-pack.json", packFile},
                                              {"veltrin-pack/mods/e4mc.jar", shm + "/e4mc.jar"}};
  };
  const std::string target = hub.GameDir + "/saves/World", cp = disk + "/cp";

  auto reset = [&] {
    IGNORE_ERROR(base::RemoveAll(target));
    IGNORE_ERROR(base::RemoveAll(cp));
    IGNORE_ERROR(base::RemoveAll(home));
    bench::TimeShell("borrow_bench", "cp -a " + Quoted(pristine) + " " + Quoted(home) + " && sync");
  };
  bool failed = false;
  std::vector<double> ours, tool;
  for (int i = 0; i < kRuns; i++) {
    reset();
    ours.push_back(bench::Best(1, [&] {
      auto held = side->borrow(base::Context::Background(), home, "World");
      if (!held) {
        std::fprintf(stderr, "borrow_bench: %s\n", held.error().text().c_str());
        failed = true;
      }
    }));
    if (failed || base::Exists(home)) break;
    reset();
    tool.push_back(bench::TimeShell(
        "borrow_bench", "cp -a " + Quoted(home) + " " + Quoted(cp) + " && rm -rf " + Quoted(home)));
  }
  IGNORE_ERROR(base::RemoveAll(shm));
  IGNORE_ERROR(base::RemoveAll(disk));
  if (failed || tool.empty()) return 1;

  std::printf("borrow of a %d MiB world (%d region files, %d small files), /dev/shm to disk\n",
              regions * kRegionMiB, regions, kSmallFiles);
  std::printf("                      min        median\n");
  std::printf("  borrow          %8.3f s  %8.3f s\n", *std::min_element(ours.begin(), ours.end()),
              bench::Median(ours));
  std::printf("  cp -a + rm -rf  %8.3f s  %8.3f s\n", *std::min_element(tool.begin(), tool.end()),
              bench::Median(tool));
  std::printf(
      "  ratio           %8.2fx  %8.2fx (target <= 1.3x)\n",
      *std::min_element(ours.begin(), ours.end()) / *std::min_element(tool.begin(), tool.end()),
      bench::Median(ours) / bench::Median(tool));
  return 0;
}
