// Readying a world pack whose 200 mods (300 MiB) the world carries: every
// mod is linked in from the world's copy and checked by its SHA-512, then
// the fake driver "installs" the game. Against `sha512sum` of the same files
// in one run (warm cache both). Targets: within 1.3x, peak memory under
// 64 MiB (the readying runs in a child of its own).
//
//   build/release/bench/packs_bench
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "base/file.h"
#include "codec/hash.h"
#include "data.h"
#include "timing.h"

namespace {

constexpr int kMods = 200;
constexpr size_t kModSize = (size_t{300} << 20) / kMods;  // 1.5 MiB

}  // namespace

int main() {
  std::string dir = "/tmp/packs-bench.XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  auto driver = base::ReadFile(FAKEDRIVER_PROGRAM);
  if (!driver) return 1;
  const std::string data = dir + "/data", game = dir + "/game";
  const std::string world = game + "/saves/Castle";
  const std::string carried = world + "/veltrin-pack/mods";
  if (!base::MakeDirs(carried).ok() || !base::MakeDirs(data + "/minecraft").ok()) return 1;

  minipack::Pack p;
  p.Mod = "bench";
  p.Title = "Bench";
  p.Minecraft = "26.2";
  p.Loader = "fabric";
  p.LoaderVer = "0.17.2";
  for (int i = 0; i < kMods; i++) {
    std::string bytes = bench::RandomBytes(kModSize, static_cast<uint64_t>(i) + 1);
    minipack::File f;
    f.Slug = "mod" + std::to_string(i);
    f.Title = f.Slug;
    f.Filename = f.Slug + ".jar";
    f.URL = "https://files.invalid/" + f.Filename;  // never asked: the world has them all
    f.SHA512 = codec::Sha512Hex(bytes);
    f.Size = static_cast<int64_t>(bytes.size());
    f.Client = "required";
    if (!base::WriteFileAtomic(carried + "/" + f.Filename, bytes).ok()) return 1;
    p.Files.push_back(std::move(f));
  }

  app::App hub;
  hub.Data = data;
  hub.GameDir = game;
  hub.Log = base::Logger::CaptureForTesting([](const std::string&) {});
  auto exe = pmc::Extract(data + "/bin", *driver);
  if (!exe) return 1;
  hub.pmc.Exe = *exe;
  hub.pmc.MainDir = data + "/minecraft";
  hub.pmc.Accounts = data + "/portablemc_msa.json";
  const std::string packDir = hub.packDir(p);

  const std::string hash_cmd = "sha512sum " + carried + "/*.jar > /dev/null";
  bench::TimeShell("packs_bench", hash_cmd);  // warms the cache
  const double theirs = bench::Best(3, [&] { bench::TimeShell("packs_bench", hash_cmd); });

  auto ready = [&] {
    IGNORE_ERROR(base::RemoveAll(packDir));
    auto got = hub.readyPack(base::Context::Background(), p, world, nullptr);
    if (!got) std::fprintf(stderr, "readyPack: %s\n", got.error().text().c_str());
    return got.has_value() && !got->Offline;
  };
  bench::ChildRun best;
  for (int i = 0; i < 3; i++) {
    bench::ChildRun r = bench::InChild("packs_bench", [&] { return ready() ? 0 : 1; });
    if (i == 0 || r.secs < best.secs) best = r;
  }
  bench::PrintRun("readyPack:", best);
  std::printf("sha512sum: %.3f s wall\n", theirs);
  std::printf("ratio %.2fx (target <= 1.3x), peak %.1f MiB (target < 64 MiB)\n", best.secs / theirs,
              static_cast<double>(best.peak_kib) / 1024);
  IGNORE_ERROR(base::RemoveAll(dir));
  return 0;
}
