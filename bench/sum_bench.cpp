// SumReader (SHA-256 and 4 KiB block sums in one pass) against sha256sum
// and openssl dgst -sha256 on the same file of random bytes, all from the
// page cache. Debian's sha256sum does not use the processor's SHA
// instructions and OpenSSL does (so does SumReader, through OpenSSL): the
// second is the fair anchor. Each whole pass runs in a process of its own,
// shown with its wall time, user and system CPU and peak memory. The pieces
// of a pass are timed on their own too, to show where the time goes.
//
//   build/release/bench/sum_bench          (1 GiB)
//   SUM_BENCH_MB=64 build/release/bench/sum_bench
#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/fd.h"
#include "base/file.h"
#include "codec/hash.h"
#include "deltapack/pack.h"
#include "deltapack/pack_internal.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Best;

double MBps(double bytes, double secs) { return bytes / secs / 1e6; }

int64_t EnvMB(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// splitmix64: fast, and random enough that nothing compresses or repeats.
void Fill(std::string& buf, uint64_t& seed) {
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    std::memcpy(buf.data() + i, &z, 8);
  }
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main() {
  const int64_t mb = EnvMB("SUM_BENCH_MB", 1024);
  const int64_t size = mb << 20;
  std::string dir = "/tmp/sum-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string path = dir + "/data.bin";

  {
    auto f = base::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f) return 1;
    std::string chunk(8 << 20, '\0');
    uint64_t seed = 1;
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      Fill(chunk, seed);
      if (!f->Write(std::string_view(chunk).substr(0, std::min<int64_t>(left, chunk.size()))).ok())
        return 1;
    }
    if (!f->Close().ok()) return 1;
  }
  Run("cat '" + path + "' > /dev/null");  // into the page cache

  // The pieces, over one 1 MiB buffer (SumReader's) passed 64 times, so
  // that they are timed from the cache as in a pass and not from memory.
  std::string mem(1 << 20, '\0');
  const double piece_bytes = 64.0 * mem.size();
  uint64_t seed = 7;
  Fill(mem, seed);
  volatile uint64_t sink = 0;
  auto perBlock = [&](const std::function<uint64_t(const char*)>& fn) {
    return Best(3, [&] {
      for (int pass = 0; pass < 64; pass++) {
        for (size_t off = 0; off < mem.size(); off += deltapack::kBlockSize)
          sink = sink + fn(mem.data() + off);
      }
    });
  };
  double t_sha = Best(3, [&] {
    codec::Hasher h(codec::HashKind::kSha256);
    for (int pass = 0; pass < 64; pass++) h.Update(mem);
    sink = sink + h.Finish()[0];
  });
  double t_crc32c =
      perBlock([](const char* p) { return codec::Crc32c(0, p, deltapack::kBlockSize); });
  double t_crc32 =
      perBlock([](const char* p) { return codec::Crc32(0, p, deltapack::kBlockSize); });
  double t_block = perBlock([](const char* p) {
    return deltapack::blockSum(std::string_view(p, deltapack::kBlockSize));
  });

  // The whole pass against the outside tools, in turns so that none gets
  // a warmer cache; the fastest of three runs of each.
  const std::string sha_out = dir + "/sha.txt", ssl_out = dir + "/openssl.txt",
                    our_out = dir + "/ours.txt";
  auto tool = [&](const std::string& cmd) {
    return bench::InChild("sum_bench", [&] {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  };
  auto faster = [](bench::ChildRun& best, const bench::ChildRun& r) {
    if (best.secs == 0 || r.secs < best.secs) best = r;
  };
  bench::ChildRun ours, sha256sum, openssl;
  for (int i = 0; i < 3; i++) {
    faster(ours, bench::InChild("sum_bench", [&] {
             auto f = base::File::Open(path, O_RDONLY);
             if (!f) return 1;
             auto sum = deltapack::SumReader(*f);
             if (!sum || sum->Size != size) return 1;
             return base::WriteFileStraight(our_out, sum->SHA256).ok() ? 0 : 1;
           }));
    faster(sha256sum, tool("sha256sum '" + path + "' > '" + sha_out + "'"));
    faster(openssl, tool("openssl dgst -sha256 -r '" + path + "' > '" + ssl_out + "'"));
  }
  auto our_hash = base::ReadFile(our_out);
  auto sha_hash = base::ReadFile(sha_out);
  auto ssl_hash = base::ReadFile(ssl_out);
  bool same = our_hash && sha_hash && ssl_hash && sha_hash->substr(0, 64) == *our_hash &&
              ssl_hash->substr(0, 64) == *our_hash;

  std::printf(
      "SumReader vs sha256sum and openssl dgst -sha256, %lld MiB of random bytes from the page "
      "cache\n",
      static_cast<long long>(mb));
  std::printf("  pieces over a 1 MiB buffer from the cache (4 KiB blocks):\n");
  std::printf("    SHA-256 (OpenSSL)        %7.0f MB/s\n", MBps(piece_bytes, t_sha));
  std::printf("    CRC-32C                  %7.0f MB/s\n", MBps(piece_bytes, t_crc32c));
  std::printf("    CRC-32                   %7.0f MB/s\n", MBps(piece_bytes, t_crc32));
  std::printf("    blockSum (both CRCs)     %7.0f MB/s\n", MBps(piece_bytes, t_block));
  std::printf("  whole passes (best of 3, each a process of its own):\n");
  auto row = [&](const char* who, const bench::ChildRun& r) {
    bench::PrintRun(base::Sprintf("    %-22s %6.0f MB/s ", who, MBps(size, r.secs)).c_str(), r);
  };
  row("SumReader", ours);
  row("sha256sum", sha256sum);
  row("openssl dgst -sha256", openssl);
  std::printf("  SumReader speed / sha256sum speed = %.2f (target at least 0.80)%s\n",
              sha256sum.secs / ours.secs, same ? "" : "  HASHES DIFFER");
  std::printf("  SumReader speed / openssl dgst -sha256 speed = %.2f\n", openssl.secs / ours.secs);
  IGNORE_ERROR(base::RemoveAll(dir));
  return same ? 0 : 1;
}
