// The modpack installer and the mod-set installer beside the outside tools
// doing the same work on the same files: a generated pack of 200 mods
// (about 150 MB, 20 KB to 5 MB each, incompressible) and 2,000 small
// overrides, served on loopback by the fake Modrinth in a process of its own.
//
//   first Ensure        vs  curl --parallel --parallel-max 12 of the archive and
//                           the mods, sha512sum of them, unzip -o of the overrides
//   Ensure, nothing new vs  sha512sum of the archive and the 200 mods
//   InstallFrom, 60     vs  curl --parallel --parallel-max 6 and sha512sum
//
// and the peak memory of the first Ensure. One run each.
//
//   build/release/bench/modpack_bench
//   MODPACK_BENCH_MB=30 build/release/bench/modpack_bench   # a smaller pack
//
// Its files go under $TMPDIR (default /tmp) and are deleted at the end.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "codec/hash.h"
#include "data.h"
#include "minipack/minipack.h"
#include "pack/pack.h"
#include "serve.h"
#include "testing/fake_modrinth.h"
#include "testing/mrpack_builder.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMods = 200;
constexpr int kOverrides = 2000;
constexpr int kInstallFiles = 60;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "modpack_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string Text(size_t n, uint64_t seed) {
  std::string s = bench::RandomBytes(n, seed);
  for (char& c : s) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  return s;
}

// Sizes from 20 KB to 5 MB, spread evenly on a log scale, scaled to the total.
std::vector<size_t> Sizes(double total_mb) {
  std::vector<double> raw;
  double sum = 0;
  for (int i = 0; i < kMods; i++) {
    double u = std::fmod(i * 0.6180339887, 1.0);
    raw.push_back(std::exp(std::log(20e3) + u * (std::log(5e6) - std::log(20e3))));
    sum += raw.back();
  }
  std::vector<size_t> out;
  for (double r : raw) {
    out.push_back(static_cast<size_t>(std::clamp(r * total_mb * 1e6 / sum, 20e3, 5e6)));
  }
  return out;
}

// The fake Modrinth with the pack, once it serves; writes the mods' list
// (address, then name) to work/mods.txt.
bench::ServerProcess startServer(const std::string& work, double total_mb) {
  return bench::StartServer("modpack_bench", [&](const bench::Ready& ready) {
    testkit::FakeModrinth fake;
    if (!fake.Start().ok()) return;
    fake.AddProject({{"id", "fo"}, {"slug", "fabulously-optimized"}});
    testkit::MrpackBuilder b("1.0", "26.2", "0.17.2");
    std::string list;
    std::vector<size_t> sizes = Sizes(total_mb);
    for (int i = 0; i < kMods; i++) {
      std::string name = "m" + std::to_string(i) + ".jar";
      std::string bytes = bench::RandomBytes(sizes[i], static_cast<uint64_t>(i) + 1);
      std::string u = fake.AddFile(name, bytes);
      b.AddFile("mods/" + name, bytes, {u});
      list += u + " " + name + " " + codec::Sha512Hex(bytes) + " " + std::to_string(bytes.size()) +
              "\n";
    }
    for (int i = 0; i < kOverrides; i++) {
      b.Override("config/c" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
                 Text(200 + static_cast<size_t>(i * 7919) % 1800, 100000 + i));
    }
    std::string mrpack = b.Build();
    if (!base::WriteFileAtomic(work + "/pack.mrpack", mrpack).ok()) return;
    fake.AddVersion({{"id", "v1"},
                     {"project_id", "fo"},
                     {"version_number", "1.0"},
                     {"version_type", "release"},
                     {"loaders", {"fabric"}},
                     {"files", {fake.FileRecord("pack.mrpack", mrpack)}}});
    list.insert(0, fake.FileUrl("pack.mrpack") + " pack.mrpack - 0\n");
    if (!base::WriteFileAtomic(work + "/mods.txt", list).ok()) return;
    ready(fake.url());
  });
}

struct Entry {
  std::string url, name, sha512;
  int64_t size = 0;
};

std::vector<Entry> readList(const std::string& path) {
  std::vector<Entry> out;
  std::string text = base::ReadFile(path).value_or("");
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    char u[512], n[128], s[160];
    long long size = 0;
    if (std::sscanf(line.c_str(), "%511s %127s %159s %lld", u, n, s, &size) == 4) {
      out.push_back({u, n, s, size});
    }
  }
  return out;
}

// curl's config: one address and output file each.
std::string curlConfig(const std::string& path, const std::vector<Entry>& entries,
                       const std::string& dir) {
  std::string text;
  for (const auto& e : entries)
    text += "url = \"" + e.url + "\"\noutput = \"" + dir + "/" + e.name + "\"\n";
  if (!base::WriteFileAtomic(path, text).ok()) die("write " + path);
  return path;
}

void report(const char* what, double ours, double tool, double limit) {
  std::printf("%-22s ours %7.3f s, tools %7.3f s, ratio %.2f (target %.1f)\n", what, ours, tool,
              ours / tool, limit);
}

}  // namespace

int main() {
  double total_mb = 150;
  if (const char* mb = std::getenv("MODPACK_BENCH_MB")) total_mb = std::atof(mb);
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/modpack-bench.XXXXXX";
  if (!::mkdtemp(work.data())) die("mkdtemp");

  bench::ServerProcess server = startServer(work, total_mb);
  const std::string& url = server.url;
  std::vector<Entry> entries = readList(work + "/mods.txt");
  if (entries.size() != kMods + 1) die("the mod list is incomplete");
  std::printf("pack: %d mods, %.0f MB, %d overrides\n", kMods, total_mb, kOverrides);

  pack::Installer in;
  in.Data = work + "/ours/data";
  in.GameDir = work + "/ours/game";
  in.API = url + "/v2";
  auto ensure = [&in] {
    auto [state, err] = in.Ensure(base::Context::Background());
    if (!err.ok()) std::fprintf(stderr, "ensure: %s\n", err.text().c_str());
    return err.ok() ? 0 : 1;
  };

  // First Ensure.
  bench::ChildRun first = bench::InChild("modpack_bench", ensure);
  std::string tools = work + "/tools";
  if (!base::MakeDirs(tools + "/files").ok()) die("mkdir");
  std::string cfg = curlConfig(work + "/all.curl", entries, tools + "/files");
  std::string names;
  for (const auto& e : entries) names += " '" + tools + "/files/" + e.name + "'";
  double tool_first =
      bench::TimeShell("modpack_bench",
                       "curl -s -f --parallel --parallel-max 12 -K '" + cfg + "' 2>/dev/null") +
      bench::TimeShell("modpack_bench", "sha512sum" + names + " > /dev/null") +
      bench::TimeShell(
          "modpack_bench",
          "unzip -o -q '" + tools + "/files/pack.mrpack' 'overrides/*' -d '" + tools + "/game'");
  report("first Ensure", first.secs, tool_first, 1.2);

  // Ensure with nothing new.
  bench::ChildRun again = bench::InChild("modpack_bench", ensure);
  double tool_again = bench::TimeShell("modpack_bench", "sha512sum" + names + " > /dev/null");
  report("Ensure, nothing new", again.secs, tool_again, 1.3);

  // InstallFrom of 60 files.
  minipack::Pack set;
  set.Minecraft = "26.2";
  set.Loader = "fabric";
  std::vector<Entry> some(entries.begin() + 1, entries.begin() + 1 + kInstallFiles);
  for (const auto& e : some) {
    minipack::File f;
    f.Title = e.name;
    f.Filename = e.name;
    f.URL = e.url;
    f.SHA512 = e.sha512;
    f.Size = e.size;
    set.Files.push_back(f);
  }
  bench::ChildRun install = bench::InChild("modpack_bench", [&] {
    base::Error err = set.InstallFrom(base::Context::Background(), work + "/ours/install", {});
    if (!err.ok()) std::fprintf(stderr, "install: %s\n", err.text().c_str());
    return err.ok() ? 0 : 1;
  });
  if (!base::MakeDirs(tools + "/install").ok()) die("mkdir");
  std::string cfg6 = curlConfig(work + "/some.curl", some, tools + "/install");
  std::string some_names;
  for (const auto& e : some) some_names += " '" + tools + "/install/" + e.name + "'";
  double tool_install =
      bench::TimeShell("modpack_bench",
                       "curl -s -f --parallel --parallel-max 6 -K '" + cfg6 + "' 2>/dev/null") +
      bench::TimeShell("modpack_bench", "sha512sum" + some_names + " > /dev/null");
  report("InstallFrom, 60 files", install.secs, tool_install, 1.2);

  std::printf("peak memory of the first Ensure: %.1f MiB (target under 64)\n",
              static_cast<double>(first.peak_kib) / 1024);

  server.Stop();
  IGNORE_ERROR(base::RemoveAll(work));
  return 0;
}
