// The launch against the game driver run directly:
//
// - Play of a local world on the real hub (fake driver, fake Modrinth, the
//   modpack prepared) until the driver has recorded its launch, against the
//   fake driver started by hand with the same command line until it has
//   recorded it. The hub's part (account wait, options, relay settings, own
//   player, progress, JVM options) should add at most 50 ms (median of 5).
//
//   build/release/bench/play_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
  hub.Close();
  IGNORE_ERROR(base::RemoveAll(dir));
  return 0;
}
