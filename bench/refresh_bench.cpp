// The hub's Refresh of 500 worlds (gzip level.dat, 64x64 icon) and 50
// servers with icons, against reading the same bytes with the system's tools:
// one `gzip -dc` of every level.dat plus one `cat` of the icons and
// servers.dat. Target: within 4x. Prints min and median of 5 runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/file.h"
#include "codec/png.h"
#include "nbt/nbt.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

constexpr int kWorlds = 500, kServers = 50, kRuns = 5;

std::string Icon(std::mt19937& rng) {
  codec::Image img{.width = 64, .height = 64, .pixels = std::vector<codec::Rgba>(64 * 64)};
  // Blocks of colour with some noise, like the game's world icons.
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      uint8_t base = static_cast<uint8_t>((x / 8 + y / 8) * 17);
      img.at(x, y) = {static_cast<uint8_t>(base + rng() % 16),
                      static_cast<uint8_t>(base / 2 + rng() % 16),
                      static_cast<uint8_t>(200 - base / 3), 255};
    }
  }
  return codec::EncodePng(img).value();
}

std::string Base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 3; k >= 0; k--) out += abc[(v >> (6 * k)) & 63];
  }
  if (size_t left = in.size() - i; left > 0) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (left == 2) v |= uint8_t(in[i + 1]) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += left == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A level.dat of a real one's shape: the Data compound with its game rules,
// player and world-generation settings.
nbt::Compound Level(int i, std::mt19937& rng) {
  nbt::Compound data = nbt::NewCompound();
  data.Set("LevelName", nbt::Str("World " + std::to_string(i)));
  data.Set("LastPlayed", nbt::Long(1700000000000 + i * 1000));
  data.Set("DataVersion", nbt::Int(4189));
  nbt::Compound rules = nbt::NewCompound();
  for (int r = 0; r < 50; r++)
    rules.Set("rule" + std::to_string(r), nbt::Str(r % 2 ? "true" : "false"));
  data.Set("GameRules", nbt::Of(rules));
  nbt::Compound player = nbt::NewCompound();
  std::vector<int8_t> inventory(1500);
  for (auto& b : inventory) b = static_cast<int8_t>(rng() % 8);
  player.Set("Inventory", nbt::Bytes(inventory));
  for (int r = 0; r < 40; r++)
    player.Set("stat" + std::to_string(r), nbt::Double(rng() % 1000 / 7.0));
  data.Set("Player", nbt::Of(player));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  return root;
}

}  // namespace

int main() {
  testkit::TempDir dir;
  const std::string game = dir.Join("game");
  std::mt19937 rng(7);
  for (int i = 0; i < kWorlds; i++) {
    std::string folder = game + "/saves/world" + std::to_string(i);
    if (!base::MakeDirs(folder).ok() ||
        !nbt::WriteFile(folder + "/level.dat", Level(i, rng), true).ok() ||
        !base::WriteFileAtomic(folder + "/icon.png", Icon(rng)).ok()) {
      std::fprintf(stderr, "refresh_bench: could not write the worlds\n");
      return 1;
    }
  }
  nbt::List list = nbt::NewList(nbt::kCompound);
  for (int i = 0; i < kServers; i++) {
    nbt::Compound c = nbt::NewCompound();
    c.Set("name", nbt::Str("Server " + std::to_string(i)));
    c.Set("ip", nbt::Str("s" + std::to_string(i) + ".example.net"));
    c.Set("icon", nbt::Str(Base64(Icon(rng))));
    list.Add(nbt::Of(c));
  }
  nbt::Compound servers = nbt::NewCompound();
  servers.Set("servers", nbt::Of(list));
  if (!nbt::WriteFile(game + "/servers.dat", servers, false).ok()) return 1;

  app::App hub;
  hub.Data = dir.Join("data");
  hub.GameDir = game;
  hub.Log = base::Logger::Discard();
  std::vector<double> ours, tools;
  for (int r = 0; r < kRuns; r++) {
    ours.push_back(bench::Best(1, [&] { hub.Refresh(); }));
    tools.push_back(bench::InChild("tools", [&] {
                      std::string cmd = "cd '" + game +
                                        "' && gzip -dc saves/*/level.dat > /dev/null && "
                                        "cat saves/*/icon.png servers.dat > /dev/null";
                      return std::system(cmd.c_str()) == 0 ? 0 : 1;
                    }).secs);
  }
  app::Snapshot s = hub.Snapshot();
  if (s.Worlds.size() != kWorlds || s.Servers.size() != kServers + 1 || !s.Worlds[0].Icon) {
    std::fprintf(stderr, "refresh_bench: Refresh read %zu worlds, %zu servers\n", s.Worlds.size(),
                 s.Servers.size());
    return 1;
  }
  double our_min = *std::min_element(ours.begin(), ours.end()),
         tool_min = *std::min_element(tools.begin(), tools.end());
  std::printf("Refresh of %d worlds and %d servers: min %.1f ms, median %.1f ms\n", kWorlds,
              kServers, our_min * 1e3, bench::Median(ours) * 1e3);
  std::printf("gzip -dc + cat of the same files:  min %.1f ms, median %.1f ms\n", tool_min * 1e3,
              bench::Median(tools) * 1e3);
  std::printf("ratio (ours / tools): min %.2fx, median %.2fx (target: at most 4x)\n",
              our_min / tool_min, bench::Median(ours) / bench::Median(tools));
  return 0;
}
