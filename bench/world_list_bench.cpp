// The worlds list rebuilt from 500 worlds: the keeper's states of each, a
// copy store with 3 copies of each (and of 25 worlds gone from here), the
// own-worlds record, 50 worlds in a Prism instance of which half are
// borrowed, and the decorated rows with 500 store worlds; against a plain
// walk of the same folders, `find copies saves -printf '%T@ %s\n'`.
// Target: at most 2x. Prints min and median of 7 runs each.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/processes.h"
#include "agent/status.h"
#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "keeper/keeper.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

constexpr int kWorlds = 500, kInstance = 50, kGone = 25, kCopies = 3, kRuns = 7;

std::string StoreID(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "own-%024d", i);
  return buf;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "world_list_bench: %s\n", what);
  return false;
}

// Three copies of the world at `path`, one file changed between them.
bool Copies(copies::Store& store, testkit::FakeHome& home, const std::string& path,
            const std::string& name, const std::string& launcher) {
  copies::Info info;
  info.Name = name;
  info.Path = path;
  info.Edition = "java";
  info.Launcher = launcher;
  for (int c = 0; c < kCopies; c++) {
    home.Put(path + "/data/n.txt", std::to_string(c));
    if (!store.Take(base::Context::Background(), finder::World{.Path = path}.ID(), info, false))
      return Fail("a copy failed");
  }
  return true;
}

}  // namespace

int main() {
  testkit::TempDir dir;
  testkit::FakeHome home(dir.path());
  app::App hub;
  hub.Data = dir.Join("data");
  hub.GameDir = dir.Join("game");
  hub.Log = base::Logger::Discard();
  hub.set.Account = "Alex";
  app::StoreSide side(hub);
  copies::Store store(agent::CopiesDir(hub.Data));
  const std::string inst = home.MmcInstance("prism/instances/P", "P");

  agent::Status status;
  std::map<std::string, std::string> borrowed;
  app::OwnWorlds own;
  std::vector<app::World> local;
  std::vector<worldsync::WorldInfo> storeWorlds;
  for (int i = 0; i < kWorlds; i++) {
    const std::string name = "World " + std::to_string(i);
    const bool prism = i < kInstance;
    const std::string folder = "world" + std::to_string(i);
    std::string path;
    if (prism && i % 2 == 0) {
      // Borrowed: in "saves", its home empty.
      path = home.JavaWorld(dir.Join("game/saves"), folder, name);
      borrowed[folder] = inst + "/saves/" + folder;
    } else if (prism) {
      path = home.JavaWorld(inst + "/saves", folder, name);
      borrowed[folder] = path;  // given back
    } else {
      path = home.JavaWorld(dir.Join("game/saves"), folder, name);
    }
    if (!Copies(store, home, path, name, prism ? "Prism" : "Minecraft")) return 1;
    keeper::State s;
    s.World = {.Path = path,
               .Name = name,
               .Edition = "java",
               .Launcher = prism && i % 2 ? "Prism" : "Veltrin",
               .Instance = prism && i % 2 ? "P" : ""};
    s.Copies = kCopies;
    s.LastCopy = std::chrono::system_clock::now() - std::chrono::minutes(i);
    status.Worlds.push_back(s);
    own.Worlds[folder] = {.ID = StoreID(i), .Account = "Alex"};
    if (base::DirName(path) == dir.Join("game/saves")) {
      app::World w;
      w.Folder = folder;
      w.Name = name;
      local.push_back(std::move(w));
    }
    worldsync::WorldInfo info;
    info.ID = StoreID(i);
    info.Name = name;
    info.Head = 3;
    info.Shared = i % 2 == 0;
    info.Mine = i % 3 != 0;
    info.CreatedBy = "Sam";
    info.PlayedAt = 1700000000000 + i;
    storeWorlds.push_back(std::move(info));
  }
  for (int i = 0; i < kGone; i++) {
    const std::string path = home.JavaWorld("old/saves", "gone" + std::to_string(i), "Gone");
    if (!Copies(store, home, path, "Gone", "Minecraft")) return 1;
    if (!base::RemoveAll(path).ok()) return 1;
  }
  agent::WriteStatus(hub.Data, status);
  side.saveOwnWorlds(own);
  if (!side.saveBorrowed(borrowed).ok()) return 1;
  {
    std::lock_guard lock(hub.mu);
    hub.localWorlds = local;
    hub.storeWorlds = storeWorlds;
    hub.snap.Screen = app::ScreenWorlds;
  }
  side.redecorate();

  std::vector<double> ours, tools;
  size_t shown = 0;
  for (int r = 0; r < kRuns; r++) {
    ours.push_back(bench::Best(1, [&] {
      side.refreshBackups();
      shown = hub.Snapshot().Backups.size();
    }));
    tools.push_back(bench::InChild("find", [&] {
                      std::string cmd = "cd '" + dir.path() +
                                        "' && find data/copies game/saves prism "
                                        "-printf '%T@ %s\\n' > /dev/null";
                      return std::system(cmd.c_str()) == 0 ? 0 : 1;
                    }).secs);
  }
  if (shown < kWorlds + kGone) {
    std::fprintf(stderr, "world_list_bench: %zu rows\n", shown);
    return 1;
  }
  double our_min = *std::min_element(ours.begin(), ours.end()),
         tool_min = *std::min_element(tools.begin(), tools.end());
  std::printf(
      "refreshBackups of %d worlds (%d copies each, %d gone, %d in Prism): "
      "min %.2f ms, median %.2f ms\n",
      kWorlds, kCopies, kGone, kInstance, our_min * 1e3, bench::Median(ours) * 1e3);
  std::printf("find -printf of the same folders: min %.2f ms, median %.2f ms\n", tool_min * 1e3,
              bench::Median(tools) * 1e3);
  std::printf("ratio (ours / find): min %.2fx, median %.2fx (target: at most 2x)\n",
              our_min / tool_min, bench::Median(ours) / bench::Median(tools));
  return 0;
}
