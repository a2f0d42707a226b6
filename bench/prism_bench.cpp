// makeProfile of an instance with 200 mod jars and a 5,000-file config tree,
// against `cp -al` of the jars plus `cp -a` of the tree on the same files:
// the best of 7 runs each, files in the page cache. Target: within 2x.
//
//   build/release/bench/prism_bench
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/signin.h"
#include "base/file.h"
#include "base/log.h"
#include "data.h"
#include "timing.h"

namespace {

constexpr int kJars = 200;
constexpr int kConfigFolders = 50;
constexpr int kConfigFiles = 5000;
constexpr int kRuns = 7;

void Put(const std::string& path, const std::string& data) {
  if (!base::MakeDirs(base::DirName(path)).ok() || !base::WriteFileAtomic(path, data).ok()) {
    std::fprintf(stderr, "prism_bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main() {
  std::string dir = "/tmp/prism-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string prism = dir + "/prism", mods = dir + "/mods", game = dir + "/game";
  Put(prism + "/accounts.json", R"({"accounts": []})");
  int64_t jar_bytes = 0;
  for (int i = 0; i < kJars; i++) {
    std::string jar = bench::RandomBytes(64 * 1024 + (i % 16) * 64 * 1024, i + 1);
    jar_bytes += static_cast<int64_t>(jar.size());
    Put(mods + "/mod-" + std::to_string(i) + ".jar", jar);
  }
  for (int i = 0; i < kConfigFiles; i++) {
    Put(game + "/config/mod-" + std::to_string(i % kConfigFolders) + "/setting-" +
            std::to_string(i) + ".toml",
        bench::RandomBytes(512 + (i % 8) * 512, 1000 + i));
  }

  app::prismRoots = [&] { return std::vector<std::string>{prism}; };
  app::App hub;
  hub.Data = dir + "/data";
  hub.GameDir = game;
  hub.Log = base::Logger::Discard();
  if (!base::MakeDirs(hub.Data).ok()) return 1;

  const std::string instance = prism + "/instances/Bench";
  auto clean = [&] {
    IGNORE_ERROR(base::RemoveAll(instance));
    IGNORE_ERROR(base::RemoveAll(hub.Data + "/prism-profiles.json"));
    IGNORE_ERROR(base::RemoveAll(dir + "/cp"));
  };
  bool failed = false;
  double ours = 1e30, tool = 1e30;
  for (int i = 0; i < kRuns; i++) {
    clean();
    ours = std::min(ours, bench::Best(1, [&] {
                      failed |= !hub.makeProfile("Bench", "1.21.1", "fabric", "0.16.9", mods, game,
                                                 {"-Ddovrel.port=4711"});
                    }));
    clean();
    tool = std::min(
        tool, bench::TimeShell("prism_bench", "mkdir -p " + Quoted(dir + "/cp") + " && cp -al " +
                                                  Quoted(mods) + " " + Quoted(dir + "/cp/mods") +
                                                  " && cp -a " + Quoted(game + "/config") + " " +
                                                  Quoted(dir + "/cp/config")));
  }
  clean();
  IGNORE_ERROR(base::RemoveAll(dir));
  if (failed) {
    std::fprintf(stderr, "prism_bench: makeProfile failed\n");
    return 1;
  }
  std::printf("makeProfile, %d jars (%.1f MiB) and %d config files\n", kJars,
              static_cast<double>(jar_bytes) / (1 << 20), kConfigFiles);
  std::printf("  makeProfile            %8.1f ms\n", ours * 1e3);
  std::printf("  cp -al jars + cp -a    %8.1f ms\n", tool * 1e3);
  std::printf("  ratio                  %8.2fx (target <= 2x)\n", ours / tool);
  return 0;
}
