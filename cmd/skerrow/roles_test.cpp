// The window process's helpers around the agent and the app bundle: the
// agent check, what the agent role does when the agent ends, and the
// rename of an older app bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "shell.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace skerrow {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Captured {
  std::shared_ptr<base::Logger> log = base::Logger::CaptureForTesting([this](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  });
  std::mutex mu;
  std::vector<std::string> lines;
};

// The agent operations as calls: "login <program>", "start <program>", ...
struct FakeAgent {
  bool running = false;
  base::Error fail;  // what every start gives back
  LeaveAnswer answer = LeaveAnswer::kLeaves;
  std::vector<std::string> calls;

  AgentOps Ops() {
    AgentOps ops;
    ops.Running = [this](const std::string&) { return running; };
    auto op = [this](std::string name) {
      return [this, name](const std::string& program) {
        calls.push_back(name + " " + program);
        return fail;
      };
    };
    ops.StartWithComputer = op("login");
    ops.StartBackground = op("start");
    ops.RestartBackground = op("restart");
    ops.StartTrashWatch = op("trash");
    ops.AskLeave = [this](const std::string&) {
      calls.push_back("leave?");
      return answer;
    };
    return ops;
  }
};

TEST(EnsureBackground, LoginItemAndAgent) {
  struct Case {
    std::string program;
    const char* data;  // SKERROW_DATA
    bool running;
    bool fail;
    std::vector<std::string> calls, log;
  };
  const base::Error no = base::Error::New("no launchd");
  const std::vector<Case> cases = {
      {"", nullptr, false, false, {}, {}},
      {"/bin/skerrow", nullptr, false, false, {"login /bin/skerrow", "start /bin/skerrow"}, {}},
      {"/bin/skerrow", nullptr, true, false, {"login /bin/skerrow"}, {}},
      {"/bin/skerrow", "/tmp/d", false, false, {"start /bin/skerrow"}, {}},
      {"/bin/skerrow", "/tmp/d", true, false, {}, {}},
      {"/bin/skerrow",
       nullptr,
       false,
       true,
       {"login /bin/skerrow", "start /bin/skerrow"},
       {"start with computer: no launchd", "start background: no launchd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.data ? c.data : "-") + (c.running ? " running" : ""));
    testkit::ScopedEnv env;
    env.Set("SKERROW_DATA", c.data);
    FakeAgent agent;
    agent.running = c.running;
    if (c.fail) agent.fail = no;
    Captured log;
    ensureBackground("/data", c.program, *log.log, agent.Ops());
    EXPECT_EQ(agent.calls, c.calls);
    EXPECT_EQ(log.lines, c.log);
  }
}

TEST(RunBackground, WhatFollowsTheAgentsEnd) {
  struct Case {
    agent::Outcome outcome;
    const char* data;  // SKERROW_DATA
    LeaveAnswer answer;
    bool fail;
    int status;
    std::vector<std::string> calls, log;
  };
  const std::vector<Case> cases = {
      {agent::Outcome::kOtherAgent, nullptr, {}, false, 0, {}, {"already running"}},
      {agent::Outcome::kQuit,
       nullptr,
       LeaveAnswer::kLeaves,
       false,
       0,
       {"leave?", "trash /p/skerrow"},
       {}},
      {agent::Outcome::kQuit,
       nullptr,
       LeaveAnswer::kStays,
       true,
       0,
       {"leave?", "trash /p/skerrow"},
       {"quit: the window stays, Minecraft is open", "watch the trash: no"}},
      {agent::Outcome::kQuit,
       nullptr,
       LeaveAnswer::kNoWindow,
       false,
       0,
       {"leave?", "trash /p/skerrow"},
       {}},
      // A data directory of the user's choosing starts no Trash watcher.
      {agent::Outcome::kQuit,
       "/tmp/d",
       LeaveAnswer::kStays,
       false,
       0,
       {"leave?"},
       {"quit: the window stays, Minecraft is open"}},
      {agent::Outcome::kNewProgram, nullptr, {}, false, 0, {"restart /p/skerrow"}, {}},
      {agent::Outcome::kNewProgram,
       nullptr,
       {},
       true,
       0,
       {"restart /p/skerrow"},
       {"start the new version: no"}},
      {agent::Outcome::kFailed, nullptr, {}, false, 1, {}, {"can't start: locked out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    testkit::ScopedEnv env;
    env.Set("SKERROW_DATA", c.data);
    FakeAgent agent;
    agent.answer = c.answer;
    if (c.fail) agent.fail = base::Error::New("no");
    Captured log;
    agent::Ended end{.outcome = c.outcome,
                     .cause = c.outcome == agent::Outcome::kFailed ? base::Error::New("locked out")
                                                                   : base::Error{}};
    EXPECT_EQ(afterAgent(end, "/data", "/p/skerrow", *log.log, false, agent.Ops()), c.status);
    EXPECT_EQ(agent.calls, c.calls);
    EXPECT_EQ(log.lines, c.log);
  }
}

// Records the commands and answers with a fixed outcome.
struct FakeRunner : Runner {
  base::Error fail;
  std::string output;
  std::vector<std::vector<std::string>> ran;
  base::Error Run(const std::vector<std::string>& argv, std::string& out) override {
    ran.push_back(argv);
    out = output;
    return fail;
  }
};

constexpr char kPlist[] =
    "<plist><dict><key>CFBundleName</key><string>Dovrel Minecraft</string>"
    "<key>CFBundleDisplayName</key><string>Marrowby</string>"
    "<key>Note</key><string>Marrowby Farm</string></dict></plist>";
constexpr char kRenamed[] =
    "<plist><dict><key>CFBundleName</key><string>Veltrin</string>"
    "<key>CFBundleDisplayName</key><string>Veltrin</string>"
    "<key>Note</key><string>Marrowby Farm</string></dict></plist>";

TEST(RenameMacApp, AnOlderBundleTakesTheNewName) {
  struct Case {
    std::string name;
    std::string bundle;  // the folder the program lies in, three levels up
    std::string plist;   // empty: none
    bool beside;         // a Veltrin.app is there already
    bool sign_fails;
    bool signed_again;
    std::string bundle_after;
    std::string plist_after;
    std::vector<std::string> log;  // with <dir> for the folder
  };
  const std::string big(1 << 20, 'x');
  const std::vector<Case> cases = {
      {"old names in the list",
       "Dovrel Minecraft.app",
       kPlist,
       false,
       false,
       true,
       "Veltrin.app",
       kRenamed,
       {"renamed <dir>/Dovrel Minecraft.app to <dir>/Veltrin.app"}},
      {"the first older name",
       "Marrowby.app",
       kPlist,
       false,
       false,
       true,
       "Veltrin.app",
       kRenamed,
       {"renamed <dir>/Marrowby.app to <dir>/Veltrin.app"}},
      {"a list without old names is not signed again",
       "Dovrel Minecraft.app",
       kRenamed,
       false,
       false,
       false,
       "Veltrin.app",
       kRenamed,
       {"renamed <dir>/Dovrel Minecraft.app to <dir>/Veltrin.app"}},
      {"the new name taken beside it",
       "Dovrel Minecraft.app",
       kPlist,
       true,
       false,
       true,
       "Dovrel Minecraft.app",
       kRenamed,
       {}},
      {"signing fails and the rename goes on",
       "Marrowby.app",
       kPlist,
       false,
       true,
       true,
       "Veltrin.app",
       kRenamed,
       {"rename app: codesign: exit status 1 no identity",
        "renamed <dir>/Marrowby.app to <dir>/Veltrin.app"}},
      {"another product's bundle",
       "Other.app",
       kPlist,
       false,
       false,
       false,
       "Other.app",
       kPlist,
       {}},
      {"no property list", "Marrowby.app", "", false, false, false, "Marrowby.app", "", {}},
      {"an oversized property list is left whole",
       "Marrowby.app",
       big + kPlist,
       false,
       false,
       false,
       "Marrowby.app",
       big + kPlist,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    dir.Put(c.bundle + "/Contents/MacOS/skerrow", "#!");
    if (!c.plist.empty()) dir.Put(c.bundle + "/Contents/Info.plist", c.plist);
    if (c.beside) dir.Put("Veltrin.app/Contents/Info.plist", "theirs");
    // The program as the system reports it may be a link to the real file.
    const std::string link = dir.Join("skerrow-link");
    ASSERT_EQ(::symlink(dir.Join(c.bundle + "/Contents/MacOS/skerrow").c_str(), link.c_str()), 0);
    FakeRunner runner;
    if (c.sign_fails) {
      runner.fail = base::Error::New("exit status 1");
      runner.output = "  no identity\n";
    }
    Captured log;
    renameMacApp(link, *log.log, runner);

    EXPECT_TRUE(base::Exists(dir.Join(c.bundle_after + "/Contents/MacOS/skerrow")));
    if (!c.plist_after.empty()) {
      EXPECT_EQ(
          base::ReadFile(dir.Join(c.bundle_after + "/Contents/Info.plist"), 2 << 20).value_or("?"),
          c.plist_after);
    }
    if (c.signed_again) {
      EXPECT_THAT(runner.ran, ElementsAre(ElementsAre("/usr/bin/codesign", "--force", "--deep",
                                                      "-s", "-", dir.Join(c.bundle))));
    } else {
      EXPECT_THAT(runner.ran, IsEmpty());
    }
    std::vector<std::string> want;
    for (std::string line : c.log) {
      for (size_t at; (at = line.find("<dir>")) != std::string::npos;)
        line.replace(at, 5, dir.path());
      want.push_back(line);
    }
    EXPECT_EQ(log.lines, want);
  }
}

TEST(RenameMacApp, NothingWithoutAProgramPath) {
  FakeRunner runner;
  Captured log;
  renameMacApp("", *log.log, runner);
  renameMacApp("/nowhere/Marrowby.app/Contents/MacOS/skerrow", *log.log, runner);
  EXPECT_THAT(runner.ran, IsEmpty());
  EXPECT_THAT(log.lines, IsEmpty());
}

}  // namespace
}  // namespace skerrow
