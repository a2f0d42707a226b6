#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "pmc/pmc.h"
#include "pmc/pmc_internal.h"
#include "proc/proc.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace pmc {
namespace {

using namespace std::chrono_literals;

// A process of ours (reaped by the test) holding a marker in its arguments.
class Marked {
 public:
  Marked(const std::vector<std::string>& argv) {
    auto p = proc::Process::Start(base::Context::Background(), argv, {}, {});
    EXPECT_TRUE(p.has_value()) << p.error().text();
    if (p) p_ = std::move(*p);
  }
  pid_t pid() const { return p_ ? p_->pid() : 0; }
  // Ends it and reaps it: no zombie stays to answer signal 0.
  void End() {
    if (!p_) return;
    p_->Kill();
    IGNORE_ERROR(p_->Wait());
    p_.reset();
  }
  ~Marked() { End(); }

 private:
  std::unique_ptr<proc::Process> p_;
};

// A looping script named "java" (its command name is "java") that starts
// two children of its own.
std::string FakeJava(const testkit::TempDir& tmp) {
  std::string path = tmp.Join("jre/bin/java");
  tmp.Put("jre/bin/java", "#!/bin/sh\nsleep 1000 &\nsleep 1000 &\nwhile :; do sleep 1; done\n");
  chmod(path.c_str(), 0755);
  return path;
}

std::string Marker() { return "veltrin-test-mark-" + std::to_string(getpid()); }

bool Gone(pid_t pid) {
  for (int i = 0; i < 500; i++, std::this_thread::sleep_for(10ms))
    if (!proc::Alive(pid)) return true;
  return false;
}

// The script may still be starting when first asked.
pid_t Find(const std::string& marker, const ProcessTools& tools = {}) {
  for (int i = 0; i < 200; i++, std::this_thread::sleep_for(20ms))
    if (pid_t pid = Running(marker, tools)) return pid;
  return 0;
}

TEST(ProcessHelpersTest, FindsTheMarkedJavaOnly) {
  testkit::TempDir tmp;
  std::string marker = Marker();
  Marked other({"sh", "-c", "while :; do sleep 1; done", marker + "-x"});
  Marked java({FakeJava(tmp), marker});
  EXPECT_EQ(Find(marker), java.pid());
  EXPECT_TRUE(IsGame(java.pid()));
  EXPECT_FALSE(IsGame(other.pid()));
  EXPECT_FALSE(IsGame(0));

  // A failing pgrep or ps reads as nothing found, not a game.
  ProcessTools broken;
  broken.pgrep = "false";
  EXPECT_EQ(Running(marker, broken), 0);
  broken.ps = "false";
  EXPECT_FALSE(IsGame(java.pid(), broken));

  pid_t pid = java.pid();
  java.End();
  EXPECT_EQ(Running(marker), 0);
  EXPECT_FALSE(IsGame(pid));
}

TEST(ProcessHelpersTest, FindGameOnAnEndedContextProbesOnce) {
  testkit::TempDir tmp;
  tmp.Put("pgrep", "#!/bin/sh\necho probe >> " + tmp.Join("probes") + "\nexit 1\n");
  chmod(tmp.Join("pgrep").c_str(), 0755);
  ProcessTools tools;
  tools.pgrep = tmp.Join("pgrep");
  base::Context ended = base::Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_EQ(FindGame(ended, Marker(), tools), 0);
  EXPECT_EQ(base::ReadStateFile(tmp.Join("probes")), "probe\n");

  // Found at a later probe, a second on.
  testkit::FakeClock clock;
  base::Context ctx = base::Context::Background().WithClock(clock);
  pid_t found = -1;
  base::Task find([&] { found = FindGame(ctx, Marker()); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  Marked java({FakeJava(tmp), Marker()});
  ASSERT_NE(Find(Marker()), 0);
  clock.Advance(1s);
  find.Join();
  EXPECT_EQ(found, java.pid());
}

TEST(ProcessHelpersTest, AdoptEndsAtTheNextProbe) {
  testkit::TempDir tmp;
  testkit::FakeClock clock;
  ProcessTools tools;
  tools.clock = &clock;
  Marked java({FakeJava(tmp), Marker()});
  auto game = Adopt(java.pid(), tools);
  EXPECT_TRUE(game->Started.Closed());
  ASSERT_TRUE(clock.WaitForTimers(1));  // probed once, alive
  EXPECT_FALSE(game->Done().Closed());
  java.End();
  clock.Advance(1s);
  EXPECT_TRUE(game->Done().Wait(base::Context::Background(), 10s));
  EXPECT_TRUE(game->Wait().ok());

  // A process id that is not there ends at once.
  EXPECT_TRUE(Adopt(0)->Done().Closed());
  auto nobody = Adopt(0x3ffffff, tools);
  EXPECT_TRUE(nobody->Done().Wait(base::Context::Background(), 10s));
}

TEST(ProcessHelpersTest, RefusedSignalCountsAsRunningAnotherStartTimeAsEnded) {
  testkit::TempDir tmp;
  testkit::FakeClock clock;
  Marked java({FakeJava(tmp), Marker()});
  std::atomic<uint64_t> start = 1000;
  ProcessTools tools;
  tools.clock = &clock;
  tools.signal = [](pid_t, int) { return EPERM; };  // another user's process
  tools.start_time = [&](pid_t) -> base::Result<uint64_t> { return start.load(); };
  EXPECT_TRUE(alive(java.pid(), tools));
  EXPECT_TRUE(IsGame(java.pid(), tools));
  auto game = Adopt(java.pid(), tools);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(1s);
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_FALSE(game->Done().Closed());
  start = 2000;  // the id now names another process
  clock.Advance(1s);
  EXPECT_TRUE(game->Done().Wait(base::Context::Background(), 10s));
  game->Close();  // ended: nothing is killed
  EXPECT_TRUE(proc::Alive(java.pid()));
}

TEST(ProcessHelpersTest, CloseTreeKillsTheProcessAndItsChildren) {
  testkit::TempDir tmp;
  Marked java({FakeJava(tmp), Marker()});
  ASSERT_EQ(Find(Marker()), java.pid());
  std::vector<pid_t> children;
  for (int i = 0; i < 200 && children.size() < 2; i++, std::this_thread::sleep_for(20ms)) {
    children.clear();
    auto out = proc::Run(base::Context::Background(), {"pgrep", "-P", std::to_string(java.pid())});
    std::string s = out ? out->out : "";
    for (size_t pos = 0; pos < s.size();) {
      size_t nl = s.find('\n', pos);
      children.push_back(std::stoi(s.substr(pos, nl - pos)));
      pos = nl + 1;
    }
  }
  ASSERT_GE(children.size(), 2u);

  auto game = Adopt(java.pid());
  game->Close();
  EXPECT_TRUE(Gone(java.pid()));
  for (pid_t child : children) EXPECT_TRUE(Gone(child)) << child;
  java.End();
  EXPECT_TRUE(game->Done().Wait(base::Context::Background(), 10s));
  game.reset();

  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace pmc
