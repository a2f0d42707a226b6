// The self-updater's download of a 100 MiB build from an update server on
// loopback (Check: record, download with its digest, self-test, swap),
// beside `curl -o` and `sha256sum` of the same file (target: within 1.5x),
// and the memory it takes above idle (target: at most 16 MiB).
//
//   build/release/bench/selfup_bench
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/context.h"
#include "base/file.h"
#include "proc/proc.h"
#include "selfup/selfup.h"
#include "testing/fake_updates.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "selfup_bench: %s\n", what.c_str());
  std::exit(1);
}

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

}  // namespace

int main() {
  testkit::TempDir dir;
  const std::string kA = "2026.12.17-118", kB = "2026.12.18-1";
  const std::string program = dir.Join("bin/skerrow");
  if (!base::MakeDirs(dir.Join("bin")).ok() || !base::MakeDirs(dir.Join("data")).ok()) die("mkdir");
  const std::string a = testkit::MakeBuild(program, kA);
  std::string b = testkit::MakeBuild(dir.Join("b"), kB);
  // 100 MiB, the version mark still last.
  size_t mark = b.rfind("\n#fakebuild-version:");
  b.insert(mark, std::string((100 << 20) - b.size(), '\x90'));
  if (!base::WriteFileStraight(dir.Join("b"), b, 0755).ok()) die("write b");

  testkit::FakeUpdates updates;
  if (!updates.Start().ok()) die("start the server");
  updates.PutBuild("b", b);
  updates.SetRecord(updates.Record(kB, "b", b));
  selfup::Updater up{.Base = updates.base(),
                     .Version = kA,
                     .Data = dir.Join("data"),
                     .HTTP = nullptr,
                     .Log = nullptr,
                     .Exe = program,
                     .OnSwap = nullptr,
                     .OnFail = nullptr};
  auto reset = [&] {
    ::unlink((program + ".prev").c_str());
    ::unlink(dir.Join("data/update.json").c_str());
    if (!base::WriteFileStraight(program, a, 0755).ok()) die("reset");
  };

  base::Context ctx = base::Context::Background();
  double ours = 1e30;
  long peak_kib = 0;
  for (int run = 0; run < 5; run++) {
    reset();
    // The peak is counted from here: RSS now is what the process holds idle.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long idle = StatusKiB("VmRSS");
    ours = std::min(ours, bench::Best(1, [&] {
                      auto got = up.Check(ctx);
                      if (!got.has_value() || *got != kB)
                        die("check: " + (got ? *got : got.error().text()));
                    }));
    peak_kib = std::max(peak_kib, StatusKiB("VmHWM") - idle);
  }
  const std::string out = dir.Join("curl.out");
  const std::string script = "set -e; curl -sS --fail -o '" + out + "' '" + updates.build_url("b") +
                             "'; sha256sum '" + out + "' > /dev/null";
  double tools = bench::Best(5, [&] {
    auto got = proc::Run(ctx, {"sh", "-c", script});
    if (!got.has_value() || !got->ok()) die("curl and sha256sum failed");
  });
  std::printf("build of %.0f MiB\n", static_cast<double>(b.size()) / (1 << 20));
  std::printf("%-22s %8.3f s   %-34s %8.3f s   ratio %5.2f  (target <= 1.50)\n", "Check, 100 MiB",
              ours, "curl -o + sha256sum", tools, ours / tools);
  std::printf("%-22s %8.1f MiB above idle (target <= 16)\n", "Check, peak memory",
              static_cast<double>(peak_kib) / 1024);
  return 0;
}
