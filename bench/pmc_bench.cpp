// The game driver wrapper against outside tools on the same data:
//
// - the event reader over the fake driver printing 1,000,000 "download"
//   events, against awk -F'\t' counting the same lines fed by cat through a
//   pipe; and the reader's peak memory, measured in a process of its own;
// - Extract of an unchanged 8 MB image (the content check included) against
//   sha256sum of the file.
//
//   build/release/bench/pmc_bench
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "pmc/pmc.h"
#include "proc/proc.h"
#include "timing.h"

namespace {

constexpr int kEvents = 1000000;
const char* kLine = "download\t123/4567\t8901234/56789012";

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Installs through the scripted fake driver; the events counted.
int64_t ReadEvents(const std::string& exe, const std::string& dir) {
  pmc::PMC p;
  p.Exe = exe;
  p.MainDir = dir + "/minecraft";
  p.Accounts = dir + "/portablemc_msa.json";
  int64_t n = 0;
  auto got = p.Install(base::Context::Background(), "fabric:1.21.1:0.16.9", dir + "/game",
                       [&](int64_t, int64_t, int64_t, int64_t) { n++; });
  return got ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The reader alone, for its peak memory: pmc_bench --reader EXE DIR
  // prints this process's high-water mark of resident memory, in KiB.
  if (argc == 4 && std::string(argv[1]) == "--reader") {
    if (ReadEvents(argv[2], argv[3]) != kEvents) return 1;
    std::string status = base::ReadStateFile("/proc/self/status");
    size_t at = status.find("VmHWM:");
    if (at == std::string::npos) return 1;
    std::printf("%ld\n", std::atol(status.c_str() + at + 6));
    return 0;
  }

  std::string dir = "/tmp/pmc-bench.XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  auto exe = pmc::Extract(dir + "/bin");
  if (!exe) {
    std::fprintf(stderr, "extract: %s\n", exe.error().text().c_str());
    return 1;
  }
  base::Json script = {{"install", {{"repeat", {{"line", kLine}, {"count", kEvents}}}}}};
  if (!base::MakeDirs(dir + "/minecraft").ok() ||
      !base::WriteFileAtomic(dir + "/minecraft/fakedriver.json", base::DumpJson(script)).ok())
    return 1;
  std::string lines;
  for (int i = 0; i < kEvents; i++) (lines += kLine) += '\n';
  if (!base::WriteFileAtomic(dir + "/events.txt", lines).ok()) return 1;

  // Alternating, so that neither side gets the quieter moments of a shared
  // machine.
  int64_t counted = 0;
  double ours = 1e30, awk = 1e30;
  for (int i = 0; i < 7; i++) {
    ours = std::min(ours, bench::Best(1, [&] { counted = ReadEvents(*exe, dir); }));
    awk = std::min(
        awk, bench::Best(1, [&] {
          Sh("cat '" + dir + "/events.txt' | awk -F'\\t' '{ n++ } END { print n }' > /dev/null");
        }));
  }
  std::printf("event reader, %d events: ours %.3f s, cat | awk %.3f s, ratio %.2f%s\n", kEvents,
              ours, awk, ours / awk, counted == kEvents ? "" : "  (WRONG COUNT)");

  // In a process of its own: the peak of ours alone, not of this program's
  // test data.
  auto reader = proc::Run(base::Context::Background(), {proc::SelfPath(), "--reader", *exe, dir});
  if (!reader || !reader->ok()) {
    std::printf("event reader peak memory: READER FAILED\n");
  } else {
    std::printf("event reader peak memory: %.1f MiB (target under 20 MiB)\n",
                std::atol(reader->out.c_str()) / 1024.0);
  }

  // 8 MB of bytes that do not repeat.
  std::string image(8 << 20, '\0');
  uint64_t seed = 1;
  for (size_t i = 0; i + 8 <= image.size(); i += 8) {
    uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    __builtin_memcpy(image.data() + i, &z, 8);
  }
  auto path = pmc::Extract(dir + "/img", image);  // written once
  if (!path) return 1;
  bool ok = true;
  double extract =
      bench::Best(5, [&] { ok = ok && pmc::Extract(dir + "/img", image).has_value(); });
  double sha = bench::Best(5, [&] { Sh("sha256sum '" + *path + "' > /dev/null"); });
  std::printf("extract of an unchanged 8 MB image: ours %.4f s, sha256sum %.4f s, ratio %.2f%s\n",
              extract, sha, extract / sha, ok ? "" : "  (FAILED)");

  IGNORE_ERROR(base::RemoveAll(dir));
  return 0;
}
