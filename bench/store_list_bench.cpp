// The account's store world list (500 worlds from the loopback fake store):
// fetched, checked, kept, cached and turned into rows, against
// `curl -s | jq -c .` of the same request. Target: within 1.5x. Prints min
// and median of 5 runs each.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "testing/fake_store.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

constexpr int kWorlds = 500, kRuns = 5;

}  // namespace

int main() {
  testkit::TempDir dir;
  testkit::FakeStore store;
  if (!store.Start().ok()) return 1;
  for (int i = 0; i < kWorlds; i++) {
    store.AddWorld({{"id", "own-" + std::to_string(100000 + i)},
                    {"name", "World " + std::to_string(i)},
                    {"head", 4},
                    {"shared", i % 2 == 0},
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

  std::vector<double> ours, tools;
  for (int r = 0; r < kRuns; r++) {
    ours.push_back(bench::Best(1, [&] { side.refreshWorldList(base::Context::Background()); }));
    tools.push_back(bench::InChild("curl", [&] {
                      std::string cmd = "curl -s -H 'Authorization: Bearer key' '" + store.url() +
                                        "/v1/folders' | jq -c . > /dev/null";
                      return std::system(cmd.c_str()) == 0 ? 0 : 1;
                    }).secs);
  }
  size_t shown = hub.Snapshot().Worlds.size();
  if (shown != kWorlds) {  // every one is the account's own
    std::fprintf(stderr, "store_list_bench: %zu rows\n", shown);
    return 1;
  }
  double our_min = *std::min_element(ours.begin(), ours.end()),
         tool_min = *std::min_element(tools.begin(), tools.end());
  std::printf("refreshWorldList of %d worlds: min %.2f ms, median %.2f ms\n", kWorlds,
              our_min * 1e3, bench::Median(ours) * 1e3);
  std::printf("curl -s | jq -c . of the same:  min %.2f ms, median %.2f ms\n", tool_min * 1e3,
              bench::Median(tools) * 1e3);
  std::printf("ratio (ours / tools): min %.2fx, median %.2fx (target: within 1.5x)\n",
              our_min / tool_min, bench::Median(ours) / bench::Median(tools));
  return 0;
}
