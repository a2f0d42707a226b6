// The launch against the game driver run directly:
//
// - Play of a local world on the real hub (fake driver, fake Modrinth, the
//   modpack prepared) until the driver has recorded its launch, against the
//   fake driver started by hand with the same command line until it has
//   recorded it. The hub's part (account wait, options, relay settings, own
//   player, progress, JVM options) should add at most 50 ms (median of 5).
//
// - update and Snapshot of the hub holding 500 worlds with icons, 50
//   servers and 20 accounts while 4 threads update it: each median under
//   1 ms, and Snapshot within 2x of copying the three lists by hand under a
//   mutex.
//
//   build/release/bench/play_bench
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/file.h"
#include "base/json.h"
#include "nbt/nbt.h"
#include "proc/proc.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"

namespace {

using namespace std::chrono_literals;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t Lines(const std::string& path) {
  auto text = base::ReadFile(path);
  return text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// Waits until the calls file has more than n lines; seconds since t0.
double WaitRecorded(const std::string& calls, size_t n, std::chrono::steady_clock::time_point t0) {
  while (Lines(calls) <= n) {
    if (std::chrono::steady_clock::now() - t0 > 30s) return 1e9;
    std::this_thread::sleep_for(200us);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::string dir = "/tmp/play-bench.XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  testkit::FakeModrinth modrinth;
  if (!modrinth.Start().ok()) return 1;
  testkit::AddPackReleases(modrinth);
  auto driver = base::ReadFile(FAKEDRIVER_PROGRAM);
  if (!driver) return 1;

  // A driver whose launch records itself and ends at once: what is timed is
  // the way to the driver, not the game.
  const std::string data = dir + "/data", game = dir + "/game";
  if (!base::MakeDirs(data + "/minecraft").ok() || !base::MakeDirs(game + "/saves/Castle").ok())
    return 1;
  base::Json script = {{"launch", {{"lines", base::Json::array()}, {"exit", 0}}}};
  IGNORE_ERROR(base::WriteFileAtomic(data + "/minecraft/fakedriver.json", base::DumpJson(script)));
  IGNORE_ERROR(base::WriteFileAtomic(
      data + "/portablemc_msa.json",
      R"({"accounts": [{"username": "Steve", "uuid": "00000001-0000-0002-0000-000300000004"}]})"));
  IGNORE_ERROR(base::WriteFileAtomic(data + "/settings.json", R"({"account": "Steve"})"));
  nbt::Compound level = nbt::NewCompound();
  nbt::Compound d = nbt::NewCompound();
  d.Set("LevelName", nbt::Str("Castle"));
  level.Set("Data", nbt::Of(d));
  IGNORE_ERROR(nbt::WriteFile(game + "/saves/Castle/level.dat", level, true));

  app::App hub;
  hub.Data = data;
  hub.GameDir = game;
  hub.Log = base::Logger::CaptureForTesting([](const std::string&) {});
  hub.DriverImage = *driver;
  hub.Endpoints.Modrinth = modrinth.api();
  hub.Endpoints.ModBase = modrinth.mod_base();
  hub.Endpoints.WorldStore = "";  // no world store: the public broker, no request
  if (!hub.Start().ok()) return 1;
  for (int i = 0; i < 3000 && !hub.Snapshot().Ready; i++) std::this_thread::sleep_for(10ms);
  if (!hub.Snapshot().Ready) {
    std::fprintf(stderr, "the game was not prepared\n");
    return 1;
  }

  const std::string calls = data + "/minecraft/fakedriver-calls.jsonl";
  std::vector<double> ours, direct;
  std::vector<std::string> argv;
  for (int i = 0; i < 5; i++) {
    app::What w;
    w.World = "Castle";
    w.Label = "Castle";
    const size_t n = Lines(calls);
    auto t0 = std::chrono::steady_clock::now();
    hub.Play(w);
    ours.push_back(WaitRecorded(calls, n, t0));
    while (hub.Busy()) std::this_thread::sleep_for(1ms);
    while ([&] {  // the launch task's end
      std::lock_guard lock(hub.mu);
      return hub.launching;
    }())
      std::this_thread::sleep_for(1ms);
    // The same command line, by hand.
    auto text = base::ReadFile(calls);
    if (!text) return 1;
    size_t last = text->rfind('\n', text->size() - 2);
    auto j = base::ParseJson(text->substr(last == std::string::npos ? 0 : last + 1));
    if (!j) return 1;
    argv = (*j)["argv"].get<std::vector<std::string>>();
    argv[0] = hub.pmc.Exe;
    const size_t m = Lines(calls);
    t0 = std::chrono::steady_clock::now();
    proc::Options opts;
    opts.dir = (*j)["dir"].get<std::string>();
    auto run = proc::Run(base::Context::Background(), argv, opts);
    if (!run) return 1;
    direct.push_back(WaitRecorded(calls, m, t0));
  }
  const double a = Median(ours), b = Median(direct);
  std::printf(
      "Play of a world to the driver's recorded launch: ours %.1f ms, driver by hand %.1f "
      "ms, the hub adds %.1f ms (target at most 50 ms), ratio %.2f\n",
      a * 1e3, b * 1e3, (a - b) * 1e3, a / b);

  // The snapshot under load.
  {
    std::vector<app::World> worlds;
    auto icon = std::make_shared<const codec::Image>(codec::Image{
        .width = 64, .height = 64, .pixels = std::vector<codec::Rgba>(64 * 64, {9, 9, 9, 255})});
    for (int i = 0; i < 500; i++)
      worlds.push_back(
          {.Folder = "w" + std::to_string(i), .Name = "World " + std::to_string(i), .Icon = icon});
    std::vector<app::Server> servers;
    for (int i = 0; i < 50; i++)
      servers.push_back({.Name = "s" + std::to_string(i), .Address = "h.example", .Icon = icon});
    std::vector<std::string> accounts;
    for (int i = 0; i < 20; i++) accounts.push_back("player" + std::to_string(i));
    hub.update([&](app::Snapshot& s) {
      s.Worlds = worlds;
      s.Servers = servers;
      s.Accounts = accounts;
    });
    std::atomic<bool> stop{false};
    std::mutex times_mu;
    std::vector<double> updates;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
        std::vector<double> mine;
        for (int i = 0; !stop && i < 2000; i++) {
          auto t0 = std::chrono::steady_clock::now();
          hub.update([&](app::Snapshot& s) { s.Loading = static_cast<float>(t * i % 100) / 100; });
          mine.push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
          std::this_thread::sleep_for(100us);
        }
        std::lock_guard lock(times_mu);
        updates.insert(updates.end(), mine.begin(), mine.end());
      });
    }
    std::vector<double> snaps, copies;
    std::mutex by_hand_mu;
    size_t sink = 0;
    for (int i = 0; i < 300; i++) {
      auto t0 = std::chrono::steady_clock::now();
      app::Snapshot s = hub.Snapshot();
      snaps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      sink += s.Worlds.size();
      t0 = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(by_hand_mu);
        std::vector<app::World> w = worlds;
        std::vector<app::Server> sv = servers;
        std::vector<std::string> a = accounts;
        sink += w.size() + sv.size() + a.size();
      }
      copies.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    const double u = Median(updates), sn = Median(snaps), c = Median(copies);
    std::printf(
        "with 500 worlds, 50 servers, 20 accounts and 4 updaters: update %.3f ms, "
        "Snapshot %.3f ms (targets under 1 ms), copying the lists by hand %.3f ms, "
        "ratio %.2f (target within 2)%s\n",
        u * 1e3, sn * 1e3, c * 1e3, sn / c, sink ? "" : " ");
  }

  hub.Close();
  IGNORE_ERROR(base::RemoveAll(dir));
  return 0;
}
