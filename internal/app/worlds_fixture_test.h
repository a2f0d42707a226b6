// A hub that is not started, with the real world side, on temporary
// folders: the keeper's status file and the copy store are written by the
// agent's and the store's own writers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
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
#include "testing/fake_reporter.h"
#include "testing/temp_dir.h"

namespace app {

using namespace std::chrono_literals;

class WorldsTest : public ::testing::Test {
 protected:
  WorldsTest() {
    hub = std::make_unique<App>();
    hub->Data = dir.Join("data");
    hub->GameDir = dir.Join("game");
    EXPECT_TRUE(base::MakeDirs(hub->Data).ok());
    EXPECT_TRUE(base::MakeDirs(Saves()).ok());
    hub->Log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log.push_back(line);
    });
    hub->Report = reports;
    hub->Env = std::map<std::string, std::string>{};
    side = std::make_shared<StoreSide>(*hub);
    hub->World = side;
  }

  std::string Saves(const std::string& folder = "") {
    return base::JoinPath(dir.Join("game/saves"), folder);
  }
  static std::string ID(const std::string& path) { return finder::World{.Path = path}.ID(); }

  static keeper::State State(const std::string& path, const std::string& name,
                             const std::string& edition = "java",
                             const std::string& launcher = "Minecraft",
                             const std::string& instance = "", int copies = 1, base::Time last = {},
                             const std::string& waiting = "", const std::string& problem = "") {
    return keeper::State{.World = {.Path = path,
                                   .Name = name,
                                   .Edition = edition,
                                   .Launcher = launcher,
                                   .Instance = instance},
                         .Copies = copies,
                         .LastCopy = last,
                         .Playing = false,
                         .Waiting = waiting,
                         .Problem = problem};
  }
  void Status(const std::vector<keeper::State>& worlds, const std::string& busy = "") {
    agent::WriteStatus(
        hub->Data,
        agent::Status{.Written = std::chrono::system_clock::now(), .Busy = busy, .Worlds = worlds});
  }

  // n copies of the folder into the store, a file changed between them;
  // the files of the newest one have the modification time `newest` (Unix
  // ms) when given. Returns the copies' times, newest first.
  std::vector<int64_t> Copies(const std::string& path, const std::string& name, int n,
                              const std::string& edition = "java",
                              const std::string& launcher = "Minecraft",
                              const std::string& instance = "", int64_t newest = 0,
                              const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    copies::Store store(agent::CopiesDir(hub->Data));
    copies::Info info;
    info.Name = name;
    info.Path = path;
    info.Edition = edition;
    info.Launcher = launcher;
    info.Instance = instance;
    std::vector<int64_t> times;
    for (int i = 0; i < n; i++) {
      home.Put(base::JoinPath(path, "data/n.txt"), std::to_string(i));
      for (const auto& [rel, data] : extra) home.Put(base::JoinPath(path, rel), data);
      if (newest != 0 && i == n - 1) {
        IGNORE_ERROR(base::Walk(path, [&](const std::string& rel, const base::FileInfo& fi) {
          if (fi.is_regular()) IGNORE_ERROR(base::SetMtime(base::JoinPath(path, rel), newest));
          return base::WalkStep::kContinue;
        }));
      }
      auto taken = store.Take(base::Context::Background(), ID(path), info, false);
      EXPECT_TRUE(taken.has_value()) << path;
      if (taken) times.insert(times.begin(), taken->copy.Taken);
    }
    return times;
  }

  std::vector<BackupWorld> Rows() {
    side->refreshBackups();
    return hub->Snapshot().Backups;
  }

  bool Logged(const std::string& part) {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  testkit::TempDir dir;
  testkit::FakeHome home{dir.path()};
  std::shared_ptr<testkit::FakeReporter> reports = std::make_shared<testkit::FakeReporter>();
  std::mutex log_mu;
  std::vector<std::string> log;
  std::unique_ptr<App> hub;
  std::shared_ptr<StoreSide> side;
};

}  // namespace app
