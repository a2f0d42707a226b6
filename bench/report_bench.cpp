// The usage reporter beside plain tools on the same data:
// - recording 10,000 events, beside appending the same lines to a file by
//   open, write and close each (target: within 2x);
// - a flush of 8 MiB of batches to a report service on loopback, beside
//   `gzip -6` and `curl --data-binary` of each batch (target: within 1.5x).
//
//   build/release/bench/report_bench
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "proc/proc.h"
#include "report/reporter.h"
#include "testing/fake_reports.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "report_bench: %s\n", what.c_str());
  std::exit(1);
}

void Row(const char* what, double ours, const char* tool, double theirs, const char* target) {
  std::printf("%-22s %8.3f s   %-34s %8.3f s   ratio %5.2f  (%s)\n", what, ours, tool, theirs,
              ours / theirs, target);
}

report::Fields Fields(int i) {
  return {{"button", "play"},
          {"controller", i % 3 == 0},
          {"world", "Island " + std::to_string(i % 17)},
          {"ms", 100 + i % 900},
          {"error", i % 10 == 0 ? "couldn't reach the world store: connection refused" : ""}};
}

}  // namespace

int main() {
  testkit::TempDir dir;
  constexpr int kEvents = 10000;

  // Events.
  report::Reporter r;
  r.Dir = dir.Join("reports");
  r.Version = "2026.12.17-118";
  if (!r.Open().ok()) die("open");
  const std::string pending = r.Dir + "/pending.jsonl";
  // The callers' fields are theirs to build: only recording is timed.
  std::vector<report::Fields> fields;
  for (int i = 0; i < kEvents; i++) fields.push_back(Fields(i));
  std::string lines;
  double ours = bench::Best(5, [&] {
    ::unlink(pending.c_str());
    for (const report::Fields& f : fields) r.Event("press", f);
  });
  lines = base::ReadStateFile(pending);
  std::vector<std::string> each;
  for (size_t at = 0; at < lines.size();) {
    size_t nl = lines.find('\n', at);
    each.push_back(lines.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  if (each.size() != kEvents) die("events were dropped");
  const std::string plain = dir.Join("plain.jsonl");
  double theirs = bench::Best(5, [&] {
    ::unlink(plain.c_str());
    for (const std::string& line : each) {
      int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) die("write");
      ::close(fd);
    }
  });
  std::printf("%d events, %.1f KiB of lines\n", kEvents, static_cast<double>(lines.size()) / 1024);
  Row("10,000 Events", ours, "open, write, close per line", theirs, "target <= 2.00");

  // Flush of 8 MiB of batches.
  testkit::FakeReports service;
  if (!service.Start().ok()) die("start the service");
  r.URL = service.url();
  r.Key = "veltrin-0123456789abcdef";
  constexpr int kBatches = 8;
  std::string batch;
  while (batch.size() + 1024 < (1 << 20)) batch += each[batch.size() % each.size()];
  const std::string src = dir.Join("src");
  if (!base::MakeDirs(src).ok()) die("mkdir");
  for (int i = 0; i < kBatches; i++) {
    if (!base::WriteFileStraight(src + "/batch-" + std::to_string(1000 + i) + ".jsonl", batch).ok())
      die("write batch");
  }
  auto put_batches = [&] {
    for (int i = 0; i < kBatches; i++) {
      std::string name = "/batch-" + std::to_string(1000 + i) + ".jsonl";
      if (!base::WriteFileStraight(r.Dir + name, batch).ok()) die("write batch");
    }
  };
  base::Context ctx = base::Context::Background();
  double flush = 1e30;
  for (int run = 0; run < 5; run++) {
    put_batches();
    flush = std::min(flush, bench::Best(1, [&] {
                       if (!r.Flush(ctx).ok()) die("flush");
                     }));
  }
  std::string script =
      "set -e; cd '" + src +
      "'; for f in batch-*.jsonl; do gzip -6 -c \"$f\" > \"$f.gz\"; "
      "curl -sS -o /dev/null --fail -H 'Content-Type: application/x-ndjson' "
      "-H 'Content-Encoding: gzip' -H 'X-Dovrel-Key: k' --data-binary @\"$f.gz\" '" +
      service.url() + "'; done";
  double tools = bench::Best(5, [&] {
    auto got = proc::Run(ctx, {"sh", "-c", script});
    if (!got.has_value() || !got->ok()) die("gzip and curl failed");
  });
  std::printf("%d batches of %.0f KiB\n", kBatches, static_cast<double>(batch.size()) / 1024);
  Row("Flush of 8 MiB", flush, "gzip -6 + curl --data-binary", tools, "target <= 1.50");
  return 0;
}
