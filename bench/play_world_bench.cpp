// A press of Play on an up-to-date world (one of 200 on the loopback fake
// store) until the launch is asked for: the store list refreshed, the
// world's own entry looked at, its version compared and the request handed
// to Play, against `curl -s` of the same list request. Target: within 2x.
// Prints min and median of 7 runs each.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "nbt/nbt.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/temp_dir.h"
#include "timing.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace {

constexpr int kWorlds = 200, kRuns = 7;

bool MakeWorld(const std::string& path) {
  nbt::Compound data = nbt::NewCompound();
  data.Set("LevelName", nbt::Str("Castle"));
  nbt::Compound root = nbt::NewCompound();
  root.Set("Data", nbt::Of(data));
  return base::MakeDirs(path + "/region").ok() &&
         nbt::WriteFile(path + "/level.dat", root, true).ok() &&
         base::WriteFileAtomic(path + "/region/r.0.0.mca", std::string(1 << 16, 'r')).ok();
}

}  // namespace

int main() {
  testkit::TempDir dir;
  testkit::FakeStore store;
  testkit::FakeVersions versions(store);
  if (!store.Start().ok()) return 1;
  for (int i = 0; i < kWorlds; i++) {
    store.AddWorld({{"id", "own-" + std::to_string(100000 + i)},
                    {"name", "World " + std::to_string(i)},
                    {"head", 3},
                    {"createdBy", "Sam"},
                    {"playedAt", 1700000000000 + i}});
  }
  app::App hub;
  hub.Data = dir.Join("data");
  hub.GameDir = dir.Join("game");
  hub.Log = base::Logger::Discard();
  hub.Env = std::map<std::string, std::string>{};
  hub.set.Account = "Alex";
  hub.set.WorldServer = store.url();
  hub.set.WorldKeys["Alex"] = "key";
  if (!base::MakeDirs(hub.Data).ok()) return 1;
  app::StoreSide side(hub);

  // The played world: saved from this computer, so it is up to date here.
  const std::string folder = dir.Join("game/saves/Castle");
  auto client = side.worldClient();
  if (!client || !MakeWorld(folder) ||
      !worldsync::Save(base::Context::Background(), *client, "own-castle", folder).ok())
    return 1;
  side.changeOwnWorlds([](app::OwnWorlds& w) { w.Worlds["Castle"] = {.ID = "own-castle"}; });
  app::World row;
  row.Folder = "Castle";
  row.Name = "Castle";
  row.ID = "own-castle";
  row.Mine = true;

  // What the check task of a press runs, then the hand-over to Play.
  auto press = [&] {
    app::World r = row;
    side.checkShared(base::Context::Background(), r);
    if (!r.Shared && !side.catchUp(base::Context::Background(), r)) std::exit(1);
    side.playWorld(r);
  };
  std::vector<double> ours, tools;
  for (int r = 0; r < kRuns; r++) {
    store.ClearRequests();
    ours.push_back(bench::Best(1, press));
    if (hub.Snapshot().Starting != "Castle" ||
        !store.Requests("GET", "/v1/folders/own-castle/versions/.*").empty()) {
      std::fprintf(stderr, "play_world_bench: the press did not go straight to Play\n");
      return 1;
    }
    hub.CancelStart();
    tools.push_back(bench::InChild("curl", [&] {
                      std::string cmd = "curl -s -H 'Authorization: Bearer key' '" + store.url() +
                                        "/v1/folders' > /dev/null";
                      return std::system(cmd.c_str()) == 0 ? 0 : 1;
                    }).secs);
  }
  double our_min = *std::min_element(ours.begin(), ours.end()),
         tool_min = *std::min_element(tools.begin(), tools.end());
  std::printf("Play of an up-to-date world (%d on the store): min %.2f ms, median %.2f ms\n",
              kWorlds + 1, our_min * 1e3, bench::Median(ours) * 1e3);
  std::printf("curl -s of the same list:                   min %.2f ms, median %.2f ms\n",
              tool_min * 1e3, bench::Median(tools) * 1e3);
  std::printf("ratio (ours / tools): min %.2fx, median %.2fx (target: within 2x)\n",
              our_min / tool_min, bench::Median(ours) / bench::Median(tools));
  return 0;
}
