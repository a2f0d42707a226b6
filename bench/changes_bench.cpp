// The change queue against the fakestore program (a process of its own):
// 200 queued changes (100 who-can-play changes over 10 store worlds and 100
// group moves), from the first press to the drained queue with its reloads,
// against one `curl -K` run sending the same requests in order over one
// connection (target: within 1.5x); and each press, which returns with its
// change shown, against one curl request (target: within a tenth). Prints
// min and median of 5 runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/store_side.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "testing/fake_home.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWorlds = 10, kEach = 100, kRuns = 5;
constexpr const char* kKey = "k-alex";

// Counts the worlds-list rebuilds, the last reload but two cheap local ones
// of a drained queue.
class CountingSide : public app::StoreSide {
 public:
  using StoreSide::StoreSide;
  void refreshBackups() override {
    StoreSide::refreshBackups();
    rebuilt++;
  }
  std::atomic<int> rebuilt{0};
};

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One request of a curl config file; `next` keeps the connection.
std::string CurlEntry(const std::string& url, const std::string& method, const std::string& body) {
  std::string e = "url = " + Quoted(url) + "\nrequest = " + method +
                  "\nheader = \"Authorization: Bearer " + kKey + "\"\noutput = \"/dev/null\"\n";
  if (!body.empty())
    e += "header = \"Content-Type: application/json\"\ndata = " + Quoted(body) + "\n";
  return e;
}

std::string World(int i) { return "own-bench" + std::to_string(i); }

}  // namespace

int main() {
  testkit::TempDir dir;
  // The store: Alex with ten worlds of one version each.
  dir.Put("accounts.json",
          base::Json::array({{{"token", kKey}, {"name", "Alex"}, {"id", 10}}}).dump());
  dir.Put("seed/v/level.dat", testkit::LevelDat("World"));
  dir.Put("seed/v/region/r.0.0.mca", "blocks");
  base::Json worlds = base::Json::array();
  for (int i = 0; i < kWorlds; i++)
    worlds.push_back({{"id", World(i)},
                      {"name", "World " + std::to_string(i)},
                      {"owner", "Alex"},
                      {"versions", {"v"}}});
  dir.Put("seed/seed.json", base::Json{{"worlds", worlds}}.dump());
  pid_t store = ::fork();
  if (store == 0) {
    // Its address line would mix with the figures.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout); !quiet) ::_exit(127);
    ::execl(FAKESTORE_PROGRAM, FAKESTORE_PROGRAM, "--accounts", dir.Join("accounts.json").c_str(),
            "--seed", dir.Join("seed/seed.json").c_str(), "--port-file", dir.Join("port").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string port;
  for (int i = 0; i < 500 && port.empty(); i++) {
    port = base::ReadFile(dir.Join("port")).value_or("");
    if (port.empty()) std::this_thread::sleep_for(10ms);
  }
  if (port.empty()) {
    std::fprintf(stderr, "changes_bench: the store didn't start\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::string(base::TrimSpace(port));

  // Three groups to move people and groups into.
  worldsync::Client setup;
  setup.Server = url;
  setup.Token = kKey;
  std::vector<int64_t> groups;
  for (const char* name : {"Family", "Cousins", "Pals"}) {
    auto id = setup.MakeGroup(base::Context::Background(), name);
    if (!id) {
      std::fprintf(stderr, "changes_bench: %s\n", id.error().text().c_str());
      return 1;
    }
    groups.push_back(*id);
  }

  app::App hub;
  hub.Data = dir.Join("data");
  hub.GameDir = dir.Join("game");
  hub.Log = base::Logger::Discard();
  hub.Env = std::map<std::string, std::string>{};
  hub.DriverImage = std::string();  // no driver: nothing is prepared
  dir.Put("data/settings.json",
          base::Json{{"account", "Alex"}, {"worldServer", url}, {"worldKeys", {{"Alex", kKey}}}}
              .dump());
  auto side = std::make_shared<CountingSide>(hub);
  hub.World = side;
  if (!hub.Start().ok()) return 1;

  std::vector<app::BackupWorld> rows;
  for (int i = 0; i < kWorlds; i++) {
    app::BackupWorld r;
    r.ID = "shared:" + World(i);
    r.Name = "World " + std::to_string(i);
    r.StoreID = World(i);
    r.Mine = r.Playable = true;
    r.Info.ID = World(i);
    r.Info.Head = 1;
    rows.push_back(std::move(r));
  }
  // The presses, and the same requests for curl: invites and moves by turns,
  // then the reloads of the drained queue.
  std::string config;
  std::vector<std::function<void()>> presses;
  for (int i = 0; i < kEach; i++) {
    worldsync::Invites in{.People = {20 + i % 7}, .Groups = {groups[i % 3]}, .Out = {}};
    const app::BackupWorld& row = rows[i % kWorlds];
    presses.push_back([&, row, in] { side->SetInvites(row, in); });
    config += CurlEntry(url + "/v1/folders/" + row.StoreID + "/people", "PUT",
                        base::DumpJson(worldsync::ToJson(in), base::JsonStyle::kCompact)) +
              "next\n";
    const int64_t person = i % 2 == 0 ? 30 + i % 5 : 0, group = person ? 0 : groups[i % 2 + 1];
    const int64_t to = person ? groups[i % 3] : (i % 4 == 1 ? groups[0] : 0);
    presses.push_back([&, person, group, to] { side->Move(person, group, to); });
    config += CurlEntry(url + "/v1/groups/move", "POST",
                        base::Json{{"person", person}, {"group", group}, {"to", to}}.dump()) +
              "next\n";
  }
  config += CurlEntry(url + "/v1/friends", "GET", "") + "next\n";
  config += CurlEntry(url + "/v1/groups", "GET", "") + "next\n";
  config += CurlEntry(url + "/v1/folders", "GET", "");
  dir.Put("all.curl", config);
  dir.Put("one.curl", CurlEntry(url + "/v1/groups", "GET", ""));

  auto idle = [&] {
    std::lock_guard lock(hub.mu);
    return !hub.changing;
  };
  std::vector<double> ours, tools, pressMax, pressMedian, one;
  for (int r = 0; r < kRuns; r++) {
    while (!idle()) std::this_thread::sleep_for(1ms);
    const int before = side->rebuilt.load();
    std::vector<double> each;
    auto start = std::chrono::steady_clock::now();
    for (auto& press : presses) {
      auto t = std::chrono::steady_clock::now();
      press();
      each.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    // Drained: the queue is idle and its rebuild of the rows has run.
    while (!(idle() && side->rebuilt.load() > before)) std::this_thread::sleep_for(100us);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    pressMax.push_back(*std::max_element(each.begin(), each.end()));
    pressMedian.push_back(bench::Median(each));
    tools.push_back(
        bench::TimeShell("changes_bench", "curl -s -K " + dir.Join("all.curl") + " > /dev/null"));
    one.push_back(
        bench::TimeShell("changes_bench", "curl -s -K " + dir.Join("one.curl") + " > /dev/null"));
  }
  hub.Close();
  ::kill(store, SIGTERM);
  ::waitpid(store, nullptr, 0);

  const double ourMin = *std::min_element(ours.begin(), ours.end()),
               toolMin = *std::min_element(tools.begin(), tools.end());
  std::printf(
      "200 queued changes, first press to drained with reloads: min %.1f ms, median %.1f ms\n",
      ourMin * 1e3, bench::Median(ours) * 1e3);
  std::printf("curl -K of the same 203 requests over one connection: min %.1f ms, median %.1f ms\n",
              toolMin * 1e3, bench::Median(tools) * 1e3);
  std::printf("ratio (ours / curl): min %.2fx, median %.2fx (target: within 1.5x)\n",
              ourMin / toolMin, bench::Median(ours) / bench::Median(tools));
  const double oneMedian = bench::Median(one);
  std::printf("a press, show applied: median %.1f us, slowest %.1f us (median of runs)\n",
              bench::Median(pressMedian) * 1e6, bench::Median(pressMax) * 1e6);
  std::printf("one curl request: median %.1f ms\n", oneMedian * 1e3);
  std::printf("ratio (slowest press / one curl request): %.4f (target: within 0.1)\n",
              bench::Median(pressMax) / oneMedian);
  return 0;
}
