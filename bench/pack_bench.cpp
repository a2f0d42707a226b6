// EncodePack and DecodePack on a 64 MiB region-like file of which 1% of the
// 4 KiB blocks were rewritten, against `zstd --patch-from` (level 3, as ours)
// and `xdelta3` (source window as large as the base) on the same pair of
// files: pack size and time, files from the page cache.
//
//   build/release/bench/pack_bench
//   PACK_BENCH_MB=8 PACK_BENCH_CHANGED=5 build/release/bench/pack_bench   (size, percent changed)
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>

#include "base/fd.h"
#include "base/file.h"
#include "codec/hash.h"
#include "deltapack/pack.h"
#include "testing/world_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double Best(int runs, const std::function<bool()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    auto start = Clock::now();
    if (!fn()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

int64_t Env(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

int64_t FileSize(const std::string& path) {
  auto info = base::Stat(path);
  return info ? info->size : -1;
}

std::string FileSha(const std::string& path) {
  auto data = base::ReadFile(path, size_t{1} << 32);
  return data ? codec::Sha256Hex(*data) : "";
}

void Row(const char* name, int64_t pack, int64_t file, double enc, double dec, bool ok) {
  if (enc < 0 || dec < 0) {
    std::printf("  %-22s failed to run\n", name);
    return;
  }
  std::printf("  %-22s %10lld bytes (%5.2f%% of the file)  encode %7.1f ms  decode %7.1f ms%s\n",
              name, static_cast<long long>(pack), 100.0 * pack / file, enc * 1e3, dec * 1e3,
              ok ? "" : "  OUTPUT DIFFERS");
}

}  // namespace

int main() {
  const int64_t mb = Env("PACK_BENCH_MB", 64);
  const int64_t percent = Env("PACK_BENCH_CHANGED", 1);
  std::string dir = "/tmp/pack-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string base_path = dir + "/base.mca", new_path = dir + "/new.mca";

  // The base: region-like blocks. The new file: the same with percent% of
  // its blocks given fresh chunk data, as a play session rewrites chunks.
  std::mt19937_64 rng(11);
  const size_t blocks = static_cast<size_t>(mb << 20) / deltapack::kBlockSize;
  std::string base_data;
  base_data.reserve(blocks * deltapack::kBlockSize);
  for (size_t i = 0; i < blocks; i++) base_data += testkit::WorldTree::RegionBlock(rng);
  std::string new_data = base_data;
  std::vector<size_t> order(blocks);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), rng);
  const size_t changed = blocks * static_cast<size_t>(percent) / 100;
  for (size_t k = 0; k < changed; k++) {
    char* p = new_data.data() + order[k] * deltapack::kBlockSize;
    for (size_t i = 0; i < deltapack::kBlockSize; i += 8) {
      uint64_t v = rng();
      std::memcpy(p + i, &v, 8);
    }
  }
  if (!base::WriteFileStraight(base_path, base_data).ok() ||
      !base::WriteFileStraight(new_path, new_data).ok())
    return 1;
  const int64_t size = static_cast<int64_t>(new_data.size());
  const std::string want = codec::Sha256Hex(new_data);

  // In a save the base's sums come from the sync state; time them apart.
  std::vector<uint64_t> base_sums;
  double t_sums = Best(3, [&] {
    auto f = base::File::Open(base_path, O_RDONLY);
    if (!f) return false;
    auto sum = deltapack::SumReader(*f);
    if (!sum) return false;
    base_sums = std::move(sum->Blocks);
    return true;
  });

  const std::string ours = dir + "/ours.pack", ours_out = dir + "/ours.out";
  double t_enc = Best(3, [&] {
    auto in = base::File::Open(new_path, O_RDONLY);
    auto out = base::File::Open(ours, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !out) return false;
    auto sum = deltapack::EncodePack(*out, base_sums, *in, size, 0);
    return sum && sum->SHA256 == want && out->Close().ok();
  });
  double t_dec = Best(3, [&] {
    auto base = ::base::File::Open(base_path, O_RDONLY);
    auto pack = ::base::File::Open(ours, O_RDONLY);
    auto out = ::base::File::Open(ours_out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!base || !pack || !out) return false;
    deltapack::FileReaderAt at(base->fd());
    auto n = deltapack::DecodePack(*out, at, static_cast<int64_t>(base_data.size()), *pack, size);
    return n && *n == size && out->Close().ok();
  });

  const std::string zp = dir + "/zstd.patch", zo = dir + "/zstd.out";
  double z_enc = Best(3, [&] {
    return Run("zstd -q -f -3 --patch-from='" + base_path + "' '" + new_path + "' -o '" + zp +
               "' 2>/dev/null");
  });
  double z_dec = Best(3, [&] {
    return Run("zstd -q -f -d --long=31 --patch-from='" + base_path + "' '" + zp + "' -o '" + zo +
               "'");
  });

  const std::string window = std::to_string(std::max<int64_t>(size, 1 << 20));
  const std::string xp = dir + "/xdelta.patch", xo = dir + "/xdelta.out";
  double x_enc = Best(3, [&] {
    return Run("xdelta3 -e -f -B " + window + " -s '" + base_path + "' '" + new_path + "' '" + xp +
               "'");
  });
  double x_dec = Best(3, [&] {
    return Run("xdelta3 -d -f -B " + window + " -s '" + base_path + "' '" + xp + "' '" + xo + "'");
  });

  std::printf("Delta packs: %lld MiB region-like file, %zu of %zu blocks (%lld%%) rewritten\n",
              static_cast<long long>(mb), changed, blocks, static_cast<long long>(percent));
  std::printf(
      "  the changed blocks alone: %lld bytes; base block sums: %.1f ms (kept in the sync state)\n",
      static_cast<long long>(changed * deltapack::kBlockSize), t_sums * 1e3);
  Row("EncodePack/DecodePack", FileSize(ours), size, t_enc, t_dec, FileSha(ours_out) == want);
  Row("zstd -3 --patch-from", FileSize(zp), size, z_enc, z_dec, FileSha(zo) == want);
  Row("xdelta3", FileSize(xp), size, x_enc, x_dec, FileSha(xo) == want);
  if (t_enc > 0 && z_enc > 0 && x_enc > 0) {
    std::printf("  ours / zstd:    size %.2fx  encode time %.2fx  decode time %.2fx\n",
                double(FileSize(ours)) / FileSize(zp), t_enc / z_enc, t_dec / z_dec);
    std::printf("  ours / xdelta3: size %.2fx  encode time %.2fx  decode time %.2fx\n",
                double(FileSize(ours)) / FileSize(xp), t_enc / x_enc, t_dec / x_dec);
  }
  if (!std::getenv("PACK_BENCH_KEEP"))
    IGNORE_ERROR(base::RemoveAll(dir));
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
