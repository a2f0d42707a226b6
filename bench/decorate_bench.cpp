// The rows the window shows, made from 500 local rows, 500 own-worlds
// entries, 500 store worlds (read from the account's cache each run) and 50
// borrowed worlds, against `jq -c .` over the same three files. Target: at
// most 1x. Prints min and median of 5 runs each.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

constexpr int kRows = 500, kStore = 500, kBorrowed = 50, kRuns = 5;

std::string ID(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "own-%024d", i);
  return buf;
}

}  // namespace

int main() {
  testkit::TempDir dir;
  app::App hub;
  hub.Data = dir.Join("data");
  hub.GameDir = dir.Join("game");
  hub.Log = base::Logger::Discard();
  hub.set.Account = "Alex";
  app::StoreSide side(hub);

  base::Json own = {{"worlds", base::Json::object()}};
  std::vector<app::World> rows;
  for (int i = 0; i < kRows; i++) {
    const std::string folder = "world" + std::to_string(i);
    own["worlds"][folder] = {{"id", ID(i)}, {"account", i % 3 ? "Alex" : "Sam"}, {"saved", i}};
    if (i % 7 == 0) own["worlds"][folder]["from"] = "Sam";
    app::World w;
    w.Folder = folder;
    w.Name = "World " + std::to_string(i);
    rows.push_back(std::move(w));
  }
  base::Json store = base::Json::array();
  for (int i = 0; i < kStore; i++) {
    worldsync::WorldInfo w;
    w.ID = ID(i * 2);  // half have a folder here
    w.Name = "Store world " + std::to_string(i);
    w.Head = 3;
    w.Shared = i % 2 == 0;
    w.Mine = i % 3 == 0;
    w.CreatedBy = "Sam";
    w.PlayedAt = 1700000000000 + i;
    for (int p = 1; p <= 2; p++) {
      worldsync::Member m;
      m.ID = p;
      m.Name = p == 1 ? "Alex" : "Sam";
      w.People.push_back(m);
    }
    store.push_back(worldsync::ToJson(w));
  }
  base::Json borrowed = base::Json::object();
  for (int i = 0; i < kBorrowed; i++)
    borrowed["world" + std::to_string(i * 10)] =
        dir.Join("prism/instances/i/saves/w" + std::to_string(i));
  if (!base::MakeDirs(dir.Join("data/store-worlds")).ok() ||
      !base::WriteFileAtomic(dir.Join("data/own-worlds.json"), base::DumpJson(own)).ok() ||
      !base::WriteFileAtomic(side.storeWorldsFile("Alex"),
                             base::DumpJson(store, base::JsonStyle::kCompact))
           .ok() ||
      !base::WriteFileAtomic(dir.Join("data/borrowed.json"), base::DumpJson(borrowed)).ok()) {
    std::fprintf(stderr, "decorate_bench: could not write the records\n");
    return 1;
  }

  std::vector<double> ours, tools;
  size_t shown = 0;
  for (int r = 0; r < kRuns; r++) {
    ours.push_back(bench::Best(1, [&] {
      {
        std::lock_guard lock(hub.mu);
        hub.storeWorlds.reset();  // read the cache again, as after a switch
      }
      shown = side.decorate(rows).size();
    }));
    tools.push_back(bench::InChild("jq", [&] {
                      std::string cmd = "cd '" + dir.Join("data") +
                                        "' && jq -c . own-worlds.json store-worlds/Alex.json "
                                        "borrowed.json > /dev/null";
                      return std::system(cmd.c_str()) == 0 ? 0 : 1;
                    }).secs);
  }
  if (shown < kRows) {
    std::fprintf(stderr, "decorate_bench: %zu rows\n", shown);
    return 1;
  }
  double our_min = *std::min_element(ours.begin(), ours.end()),
         tool_min = *std::min_element(tools.begin(), tools.end());
  std::printf("decorate of %d rows, %d store worlds, %d borrowed: min %.2f ms, median %.2f ms\n",
              kRows, kStore, kBorrowed, our_min * 1e3, bench::Median(ours) * 1e3);
  std::printf("jq -c . of the same files:                         min %.2f ms, median %.2f ms\n",
              tool_min * 1e3, bench::Median(tools) * 1e3);
  std::printf("ratio (ours / jq): min %.2fx, median %.2fx (target: at most 1x)\n",
              our_min / tool_min, bench::Median(ours) / bench::Median(tools));
  return 0;
}
