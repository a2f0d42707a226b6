// SumReader (SHA-256 and 4 KiB block sums in one pass) against sha256sum on
// the same file of random bytes, both from the page cache. The pieces of a
// pass are timed on their own too, to show where the time goes.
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
#include "codec/crc32c.h"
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

  // The whole pass against the outside tool, alternating so that neither
  // gets a warmer cache.
  double ours = 1e30, theirs = 1e30;
  std::string our_hash;
  for (int i = 0; i < 3; i++) {
    auto start = Clock::now();
    auto f = base::File::Open(path, O_RDONLY);
    if (!f) return 1;
    auto sum = deltapack::SumReader(*f);
    if (!sum || sum->Size != size) return 1;
    our_hash = sum->SHA256;
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    if (!Run("sha256sum '" + path + "' > '" + dir + "/sha.txt'")) return 1;
    theirs = std::min(theirs, std::chrono::duration<double>(Clock::now() - start).count());
  }
  auto tool_out = base::ReadFile(dir + "/sha.txt");
  bool same = tool_out && tool_out->substr(0, 64) == our_hash;

  std::printf("SumReader vs sha256sum, %lld MiB of random bytes from the page cache\n",
              static_cast<long long>(mb));
  std::printf("  CRC-32C instruction in use: %s\n",
              codec::crc32c::HasHardware() ? "yes (SSE4.2)" : "no");
  std::printf("  pieces over a 1 MiB buffer from the cache (4 KiB blocks):\n");
  std::printf("    SHA-256 (OpenSSL)        %7.0f MB/s\n", MBps(piece_bytes, t_sha));
  std::printf("    CRC-32C                  %7.0f MB/s\n", MBps(piece_bytes, t_crc32c));
  std::printf("    CRC-32 (zlib)            %7.0f MB/s\n", MBps(piece_bytes, t_crc32));
  std::printf("    blockSum (both CRCs)     %7.0f MB/s\n", MBps(piece_bytes, t_block));
  std::printf("  SumReader                  %8.1f ms  %7.0f MB/s\n", ours * 1e3, MBps(size, ours));
  std::printf("  sha256sum                  %8.1f ms  %7.0f MB/s\n", theirs * 1e3,
              MBps(size, theirs));
  std::printf("  SumReader speed / sha256sum speed = %.2f (target at least 0.80)%s\n",
              theirs / ours, same ? "" : "  HASHES DIFFER");
  IGNORE_ERROR(base::RemoveAll(dir));
  return same ? 0 : 1;
}
