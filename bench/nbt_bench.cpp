// NBT read and write speed on two synthetic files of about 20 MB: one of
// many small compounds, lists and strings (like big player or level files),
// one of long int and long arrays (like chunk sections). Each is also read
// gzip-compressed and compared with `gzip -dc` of the same file, and both
// are compared with prismarine-nbt under node when it is installed
// (npm install prismarine-nbt in $PNBT_DIR, default /tmp/pnbt).
//
//   build/release/bench/nbt_bench
//   NBT_BENCH_SCALE=0.1 build/release/bench/nbt_bench   # a quick run on ~2 MB files
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "base/file.h"
#include "codec/gzip.h"
#include "nbt/nbt.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Best;

// As Best, for a read whose result is freed after its time is taken: the
// tree a read builds is the caller's to keep, so its freeing is no part of
// the read.
template <class F>
double BestRead(int runs, F fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    auto start = Clock::now();
    auto result = fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double MBps(size_t bytes, double secs) { return bytes / secs / 1e6; }

// NBT_BENCH_SCALE shrinks (or grows) both files.
int Scaled(int n) {
  const char* env = std::getenv("NBT_BENCH_SCALE");
  double scale = env && *env ? std::atof(env) : 1.0;
  return std::max(1, static_cast<int>(n * (scale > 0 ? scale : 1.0)));
}

nbt::Tag DoubleList(std::mt19937& rng, int n) {
  nbt::List l = nbt::NewList(nbt::kDouble);
  for (int i = 0; i < n; i++)
    l.Add(nbt::Double(std::uniform_real_distribution<double>(-3e4, 3e4)(rng)));
  return nbt::Of(l);
}

// Entities with positions, attributes and inventories, until ~20 MB.
nbt::Compound CompoundHeavy() {
  std::mt19937 rng(1);
  const char* ids[] = {"minecraft:zombie", "minecraft:cow", "minecraft:villager",
                       "minecraft:item_frame"};
  const char* items[] = {"minecraft:diamond_sword", "minecraft:oak_log", "minecraft:bread",
                         "minecraft:torch"};
  nbt::List entities = nbt::NewList(nbt::kCompound);
  for (int e = 0, n = Scaled(30000); e < n; e++) {
    nbt::Compound c = nbt::NewCompound();
    c.Set("id", nbt::Str(ids[e % 4]));
    c.Set("Pos", DoubleList(rng, 3));
    c.Set("Motion", DoubleList(rng, 3));
    nbt::List rot = nbt::NewList(nbt::kFloat);
    rot.Add(nbt::Float(90.5f));
    rot.Add(nbt::Float(-12.25f));
    c.Set("Rotation", nbt::Of(rot));
    c.Set("Health", nbt::Float(20));
    c.Set("OnGround", nbt::Byte(1));
    c.Set("Air", nbt::Short(300));
    c.Set("UUID", nbt::Ints({1, 2, 3, static_cast<int32_t>(e)}));
    nbt::List tags = nbt::NewList(nbt::kString);
    tags.Add(nbt::Str("spawned_by_player"));
    c.Set("Tags", nbt::Of(tags));
    nbt::List attrs = nbt::NewList(nbt::kCompound);
    for (const char* a : {"minecraft:generic.max_health", "minecraft:generic.movement_speed"}) {
      nbt::Compound at = nbt::NewCompound();
      at.Set("Name", nbt::Str(a));
      at.Set("Base", nbt::Double(0.25));
      attrs.Add(nbt::Of(at));
    }
    c.Set("Attributes", nbt::Of(attrs));
    nbt::List inv = nbt::NewList(nbt::kCompound);
    for (int s = 0; s < 3; s++) {
      nbt::Compound it = nbt::NewCompound();
      it.Set("Slot", nbt::Byte(static_cast<int8_t>(s)));
      it.Set("id", nbt::Str(items[(e + s) % 4]));
      it.Set("Count", nbt::Byte(64));
      nbt::Compound tag = nbt::NewCompound();
      tag.Set("Damage", nbt::Int(s * 7));
      nbt::Compound display = nbt::NewCompound();
      display.Set("Name", nbt::Str(R"({"text":"Item )" + std::to_string(e) + R"("})"));
      tag.Set("display", nbt::Of(display));
      it.Set("tag", nbt::Of(tag));
      inv.Add(nbt::Of(it));
    }
    c.Set("Inventory", nbt::Of(inv));
    entities.Add(nbt::Of(c));
  }
  nbt::Compound data = nbt::NewCompound();
  data.Set("Entities", nbt::Of(entities));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  return root;
}

// Chunk-like sections of long and int arrays, until ~20 MB.
nbt::Compound ArrayHeavy() {
  std::mt19937_64 rng(2);
  nbt::List sections = nbt::NewList(nbt::kCompound);
  for (int s = 0, n = Scaled(600); s < n; s++) {
    nbt::Compound c = nbt::NewCompound();
    c.Set("Y", nbt::Byte(static_cast<int8_t>(s % 24)));
    std::vector<int64_t> states(3072);
    for (auto& v : states) v = static_cast<int64_t>(rng() & 0x0F0F0F0F0F0F0F0Full);
    c.Set("BlockStates", nbt::Longs(std::move(states)));
    std::vector<int32_t> biomes(1024);
    for (auto& v : biomes) v = static_cast<int32_t>(rng() % 64);
    c.Set("Biomes", nbt::Ints(std::move(biomes)));
    c.Set("BlockLight", nbt::Bytes(std::vector<int8_t>(2048, 15)));
    sections.Add(nbt::Of(c));
  }
  nbt::Compound root = nbt::NewCompound();
  root.Set("Sections", nbt::Of(sections));
  return root;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

const char* kNodeScript = R"JS(
const path = require('path');
const fs = require('fs');
let nbt;
try { nbt = require(path.join(process.env.PNBT_DIR, 'node_modules', 'prismarine-nbt')); }
catch (e) { console.log('missing'); process.exit(0); }
const data = fs.readFileSync(process.argv[2]);
let best = 1e30, bestW = 1e30, value;
for (let i = 0; i < 5; i++) {
  const t = process.hrtime.bigint();
  value = nbt.parseUncompressed(data, 'big');
  best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9);
}
for (let i = 0; i < 3; i++) {
  const t = process.hrtime.bigint();
  nbt.writeUncompressed(value, 'big');
  bestW = Math.min(bestW, Number(process.hrtime.bigint() - t) / 1e9);
}
console.log(best + ' ' + bestW);
)JS";

void Run(const char* label, const nbt::Compound& tree, const std::string& dir,
         const std::string& pnbt) {
  std::string plain = *nbt::Encode(tree);
  std::string packed = *codec::Gzip(plain);
  std::string plain_path = dir + "/" + label + ".nbt", gz_path = dir + "/" + label + ".nbt.gz";
  IGNORE_ERROR(base::WriteFileStraight(plain_path, plain));
  IGNORE_ERROR(base::WriteFileStraight(gz_path, packed));
  size_t n = plain.size();

  nbt::Compound root = nbt::Read(plain)->root;
  double read_mem = BestRead(5, [&] { return nbt::Read(plain); });
  double encode = BestRead(5, [&] { return nbt::Encode(root); });
  double read_file = BestRead(5, [&] { return nbt::ReadFile(plain_path); });
  double read_gz = BestRead(5, [&] { return nbt::ReadFile(gz_path); });
  double write_file = Best(3, [&] { IGNORE_ERROR(nbt::WriteFile(dir + "/out.nbt", root, false)); });
  double write_gz = Best(3, [&] { IGNORE_ERROR(nbt::WriteFile(dir + "/out.nbt.gz", root, true)); });
  double gzip_dc =
      Best(5, [&] { (void)std::system(("gzip -dc '" + gz_path + "' > /dev/null").c_str()); });

  std::printf("\n%s: %.1f MB plain, %.1f MB gzip\n", label, n / 1e6, packed.size() / 1e6);
  std::printf("  read into tree (memory)   %8.1f ms  %7.0f MB/s\n", read_mem * 1e3,
              MBps(n, read_mem));
  std::printf("  ReadFile plain            %8.1f ms  %7.0f MB/s\n", read_file * 1e3,
              MBps(n, read_file));
  std::printf("  ReadFile gzip             %8.1f ms  %7.0f MB/s\n", read_gz * 1e3,
              MBps(n, read_gz));
  std::printf(
      "  gzip -dc > /dev/null      %8.1f ms  %7.0f MB/s   ReadFile gzip / gzip -dc = %.2fx\n",
      gzip_dc * 1e3, MBps(n, gzip_dc), read_gz / gzip_dc);
  std::printf("  encode (memory)           %8.1f ms  %7.0f MB/s\n", encode * 1e3, MBps(n, encode));
  std::printf("  WriteFile plain (synced)  %8.1f ms  %7.0f MB/s\n", write_file * 1e3,
              MBps(n, write_file));
  std::printf("  WriteFile gzip (synced)   %8.1f ms  %7.0f MB/s\n", write_gz * 1e3,
              MBps(n, write_gz));

  std::string out =
      Shell("PNBT_DIR='" + pnbt + "' node '" + dir + "/pnbt.js' '" + plain_path + "' 2>/dev/null");
  double p_read = 0, p_write = 0;
  if (std::sscanf(out.c_str(), "%lf %lf", &p_read, &p_write) == 2 && p_read > 0) {
    std::printf("  prismarine-nbt read       %8.1f ms  %7.0f MB/s   ours %.1fx faster\n",
                p_read * 1e3, MBps(n, p_read), p_read / read_mem);
    std::printf("  prismarine-nbt write      %8.1f ms  %7.0f MB/s   ours %.1fx faster\n",
                p_write * 1e3, MBps(n, p_write), p_write / encode);
  } else {
    std::printf("  prismarine-nbt: not run (%s)\n",
                out.empty() ? "node failed" : "not installed in PNBT_DIR");
  }
}

}  // namespace

int main() {
  const char* env = std::getenv("PNBT_DIR");
  std::string pnbt = env && *env ? env : "/tmp/pnbt";
  std::string dir = "/tmp/nbt-bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  IGNORE_ERROR(base::WriteFileStraight(dir + "/pnbt.js", kNodeScript));
  Run("compound-heavy", CompoundHeavy(), dir, pnbt);
  Run("array-heavy", ArrayHeavy(), dir, pnbt);
  if (!std::getenv("NBT_BENCH_KEEP"))
    IGNORE_ERROR(base::RemoveAll(dir));
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
