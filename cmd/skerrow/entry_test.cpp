// The program's roles as a process sees them: only an exact first argument
// chooses one; anything else starts the window. And the window process's
// bad starts: a data folder that cannot be made, a controller path that is
// no pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/platform.h"
#include "proc/proc.h"
#include "selfup/selfup.h"
#include "testing/lock_holder.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "testing/xvfb.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

proc::Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, base::Duration timeout = 30s) {
  proc::Options opts;
  opts.env = env;
  opts.timeout = timeout;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = proc::Run(base::Context::Background(), argv, opts);
  EXPECT_TRUE(out.has_value()) << out.error().text();
  return out.value_or(proc::Outcome{});
}

TEST(Roles, OnlyAnExactFirstArgumentCounts) {
  enum Role { kVersion, kUninstall, kWindow };
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  const std::vector<Case> cases = {
      {{"-version"}, kVersion},
      {{"-version", "x"}, kVersion},
      {{"-uninstall"}, kUninstall},
      {{"-uninstall", "-version"}, kUninstall},
      {{}, kWindow},
      {{"x", "-version"}, kWindow},
      {{"-Version"}, kWindow},
      {{"--version"}, kWindow},
      {{" -version"}, kWindow},
      {{""}, kWindow},
      {{"-background=1"}, kWindow},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    testkit::TempDir dir;
    const std::string data = dir.Join("data");
    // No display: the window process stops at its window.
    proc::Outcome out =
        RunProgram(SKERROW_PROGRAM, c.args,
                   {"SKERROW_DATA=" + data, "HOME=" + dir.path(),
                    "DISPLAY=", "WAYLAND_DISPLAY=", "VELTRIN_FIND_HOME=" + dir.Join("home"),
                    "SKERROW_REPORT_URL=http://127.0.0.1:9/"});
    switch (c.role) {
      case kVersion:
        EXPECT_EQ(out.exit_code, 0);
        EXPECT_EQ(out.out, std::string(SKERROW_VERSION) + "\n");
        EXPECT_FALSE(base::Exists(data));  // answered before the data directory is made
        break;
      case kUninstall:
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.out, "");
        EXPECT_FALSE(base::Exists(data));
        break;
      case kWindow:
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_THAT(out.err, HasSubstr("window: "));
        EXPECT_THAT(base::ReadFile(data + "/launcher.log").value_or(""),
                    HasSubstr(std::string(" starting (") + base::kOS + "/"));
        break;
    }
  }
}

TEST(WindowStart, ADataFolderThatCannotBeMadeEndsTheStart) {
  testkit::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no X server: " << x.error();
  testkit::TempDir dir;
  dir.Put("plain", "a file where a folder should be");
  proc::Outcome out =
      RunProgram(SKERROW_FAKES_PROGRAM, {},
                 {"DISPLAY=" + x.display(), "SKERROW_DATA=" + dir.Join("plain/data"),
                  "SKERROW_GAME_DIR=" + dir.Join("game"), "HOME=" + dir.path(),
                  "VELTRIN_FIND_HOME=" + dir.Join("home"), "VELTRIN_NO_TRAY=1",
                  "SKERROW_REPORT_URL=http://127.0.0.1:9/"},
                 60s);
  EXPECT_EQ(out.exit_code, 1);
  // The log falls back to standard error; the error follows on its own line.
  EXPECT_THAT(out.err, HasSubstr(" start: "));
  EXPECT_THAT(out.err, HasSubstr("plain/data"));
  EXPECT_FALSE(base::Exists(dir.Join("game")));
}

// The update guard comes first: a start that only brings the running
// window to the front still counts as a start of a trial build.
TEST(WindowStart, ARaiseOfTheRunningWindowCountsATrialStart) {
  web::LoopbackServer window;
  std::atomic<int> raised = 0;
  window.routes().Get("/raise", [&](const httplib::Request&, httplib::Response& res) {
    ++raised;
    res.set_content("ok\n", "text/plain");
  });
  ASSERT_TRUE(window.Start().ok());
  testkit::TempDir dir;
  const std::string data = dir.Join("data");
  dir.Put("data/running.port", std::to_string(window.port()) + "\n");
  selfup::State trial;
  trial.Trying = SKERROW_VERSION;
  trial.Previous = "2026.1.1-1";
  trial.Attempts = 1;
  ASSERT_TRUE(selfup::WriteState(data, trial).ok());

  proc::Outcome out = RunProgram(SKERROW_PROGRAM, {},
                                 {"SKERROW_DATA=" + data, "HOME=" + dir.path(),
                                  "DISPLAY=", "SKERROW_UPDATE_BASE=http://127.0.0.1:9/update/"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(raised.load(), 1);
  EXPECT_EQ(selfup::ReadState(data).Attempts, 2);
  EXPECT_FALSE(base::Exists(data + "/launcher.log"));  // the running window's log, not ours
}

}  // namespace
