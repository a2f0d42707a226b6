// The world page of one world with 1,000 versions (4 players each) on the
// fake world store, served from a process of its own, and 300 local copies
// of 1,000 files each:
//   - loadPage (the record fetched, read and the page published) against
//     `curl -s` of the same answer; target: within 1.5x;
//   - the first refreshPage (every copy record read) against
//     `jq -c '[.files[].mtime]|max'` over those records; target: at most
//     half;
//   - later refreshPage rounds (records never change: only the folder is
//     listed) against `ls -f` of the records' folder; target: within 2x.
// Prints min and median of 5 runs each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/processes.h"
#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "codec/hash.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "finder/finder.h"
#include "serve.h"
#include "testing/fake_store.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

constexpr int kVersions = 1000, kPlayers = 4, kCopies = 300, kFiles = 1000, kRuns = 5;
constexpr int64_t kT = 1'700'000'000'000;
constexpr const char* kWorld = "own-castle";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "page_bench: %s\n", why.c_str());
  std::exit(1);
}

bench::ServerProcess Store() {
  return bench::StartServer("page_bench", [](const bench::Ready& ready) {
    testkit::FakeStore store;
    store.KeepBodies(false);
    base::Json info = {{"id", kWorld},      {"name", "Castle"},
                       {"head", kVersions}, {"createdBy", "Alex"},
                       {"createdAt", kT},   {"playedAt", kT + kVersions * 60'000LL}};
    store.AddWorld(info);
    store.With([](testkit::FakeStore::State& s) {
      auto& f = s.folders[kWorld];
      for (int v = 1; v <= kVersions; v++) {
        base::Json players = base::Json::array();
        for (int p = 0; p < kPlayers; p++)
          players.push_back({{"id", p + 1},
                             {"name", "Player" + std::to_string(p)},
                             {"uuid", std::string(32, static_cast<char>('a' + p))}});
        testkit::FakeStore::Version version;
        version.info = {{"version", v},
                        {"parent", v - 1},
                        {"person", "Alex"},
                        {"pc", "pc-1"},
                        {"state", v == kVersions ? "head" : "kept"},
                        {"playSecs", 600},
                        {"receivedAt", kT + v * 60'000LL},
                        {"files", 1200},
                        {"size", 50'000'000},
                        {"players", players}};
        f.versions.push_back(std::move(version));
      }
      return 0;
    });
    if (base::Error err = store.Start(); !err.ok()) die("fake store: " + err.text());
    ready(store.url());
  });
}

// 300 records of 1,000 files each, as the keeper writes them.
void Copies(const std::string& data, const std::string& id) {
  copies::Store store(agent::CopiesDir(data));
  const std::string folder = agent::CopiesDir(data) + "/worlds/" + id;
  if (!base::MakeDirs(folder).ok()) die("no copies folder");
  for (int c = 0; c < kCopies; c++) {
    copies::Copy copy;
    copy.Taken = kT - (c + 1) * 3'600'000LL;
    for (int f = 0; f < kFiles; f++) {
      copy.Files.push_back({.Path = "region/r." + std::to_string(f) + ".0.mca",
                            .Size = 4096 + f,
                            .Mtime = copy.Taken - f * 1000,
                            .SHA256 = codec::Sha256Hex(std::to_string(c * kFiles + f))});
    }
    if (!base::WriteFileAtomic(folder + "/" + std::to_string(copy.Taken) + ".json",
                               copies::EncodeCopy(copy))
             .ok())
      die("record not written");
  }
}

struct Figures {
  std::vector<double> ours, tool;
  void Print(const char* what, const char* tool_name, const char* target) {
    double our_min = *std::min_element(ours.begin(), ours.end()),
           tool_min = *std::min_element(tool.begin(), tool.end());
    std::printf("%s: min %.2f ms, median %.2f ms\n", what, our_min * 1e3,
                bench::Median(ours) * 1e3);
    std::printf("%s of the same: min %.2f ms, median %.2f ms\n", tool_name, tool_min * 1e3,
                bench::Median(tool) * 1e3);
    std::printf("ratio (ours / tool): min %.2fx, median %.2fx (target: %s)\n\n", our_min / tool_min,
                bench::Median(ours) / bench::Median(tool), target);
  }
};

std::string shq(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main() {
  bench::ServerProcess server = Store();
  testkit::TempDir dir;
  const std::string game = dir.Join("game"), data = dir.Join("data");
  const std::string path = game + "/saves/Castle";
  const std::string id = finder::World{.Path = path}.ID();
  if (!base::MakeDirs(path).ok() || !base::MakeDirs(data).ok()) die("no folders");
  Copies(data, id);

  auto hub = std::make_unique<app::App>();
  hub->Data = data;
  hub->GameDir = game;
  hub->Log = base::Logger::Discard();
  hub->Env = std::map<std::string, std::string>{};
  hub->set.Account = "Alex";
  hub->set.WorldServer = server.url;
  hub->set.WorldKeys["Alex"] = "key";
  app::StoreSide side(*hub);
  // The row as the worlds list has it: the folder here, saved to the store.
  app::BackupWorld row{.ID = id,
                       .Name = "Castle",
                       .Path = path,
                       .Folder = "Castle",
                       .StoreID = kWorld,
                       .Mine = true,
                       .LastPlayed = base::FromUnixMillis(kT + kVersions * 60'000LL),
                       .Info = {}};
  row.Info.ID = kWorld;
  row.Info.Name = "Castle";
  row.Info.Head = kVersions;
  row.Info.Mine = true;
  hub->update([&](app::Snapshot& s) { s.Backups = std::vector<app::BackupWorld>{row}; });
  side.OpenWorld(id);  // an unstarted hub starts no tasks: loads are timed here

  Figures load;
  for (int r = 0; r < kRuns; r++) {
    load.ours.push_back(bench::Best(1, [&] { side.loadPage(base::Context::Background()); }));
    load.tool.push_back(bench::InChild("curl", [&] {
                          std::string cmd = "curl -s -H 'Authorization: Bearer key' " +
                                            shq(server.url + "/v1/folders/" + kWorld) +
                                            " > /dev/null";
                          return std::system(cmd.c_str()) == 0 ? 0 : 1;
                        }).secs);
  }
  const size_t shown = hub->Snapshot().Page.Moments.size();
  if (shown < kVersions) die("the page shows " + std::to_string(shown) + " moments");
  load.Print("loadPage of 1,000 versions", "curl -s", "within 1.5x");

  const std::string records = agent::CopiesDir(data) + "/worlds/" + id;
  Figures first, later;
  for (int r = 0; r < kRuns; r++) {
    // A side that has read no record yet.
    app::StoreSide fresh(*hub);
    first.ours.push_back(bench::Best(1, [&] { fresh.refreshPage(); }));
    first.tool.push_back(bench::InChild("jq", [&] {
                           std::string cmd = "jq -c '[.files[].mtime]|max' " + shq(records) +
                                             "/*.json > /dev/null";
                           return std::system(cmd.c_str()) == 0 ? 0 : 1;
                         }).secs);
    later.ours.push_back(bench::Best(1, [&] { fresh.refreshPage(); }));
    later.tool.push_back(bench::InChild("ls", [&] {
                           std::string cmd = "ls -f " + shq(records) + " > /dev/null";
                           return std::system(cmd.c_str()) == 0 ? 0 : 1;
                         }).secs);
  }
  size_t local = 0;
  for (const app::Moment& m : hub->Snapshot().Page.Moments) local += m.Taken != 0;
  if (local != kCopies) die(std::to_string(local) + " local copies on the page");
  first.Print("first refreshPage with 300 copies", "jq -c '[.files[].mtime]|max'", "at most 0.5x");
  later.Print("later refreshPage", "ls -f", "within 2x");
  hub.reset();
  server.Stop();
  return 0;
}
