#include "proc/proc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace proc {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "proc_test.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (for real: the process runs on its own) until the file has a whole line.
std::string WaitForLine(const std::string& path) {
  for (auto end = SteadyClock::now() + 10s; SteadyClock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    std::string s = ReadFile(path);
    if (!s.empty() && s.back() == '\n') return s;
  }
  return "";
}

// No child of ours is left unreaped.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

base::Context Background() { return base::Context::Background(); }

Options InDir(std::string dir) {
  Options opts;
  opts.dir = std::move(dir);
  return opts;
}

Options TimeOut(base::Duration d) {
  Options opts;
  opts.timeout = d;
  return opts;
}

TEST(Run, CapturesOutputErrorAndExitCode) {
  auto got = proc::Run(Background(), {"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->out, "out\n");
  EXPECT_EQ(got->err, "err\n");
  EXPECT_EQ(got->exit_code, 3);
  EXPECT_FALSE(got->ok());

  auto signaled = proc::Run(Background(), {"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(signaled.has_value()) << signaled.error().text();
  EXPECT_EQ(signaled->exit_code, -1);
  EXPECT_EQ(signaled->signal, SIGKILL);
  ExpectNoChildren();
}

TEST(Run, InputEnvironmentAndFolder) {
  TempDir dir;
  Options opts;
  opts.input = "line one\nline two\n";
  opts.env = {"PROC_TEST_A=1", "PROC_TEST_A=2", "HOME=/elsewhere"};
  opts.dir = dir.path();
  auto got = proc::Run(Background(), {"sh", "-c", "cat; echo \"$PROC_TEST_A $HOME\"; pwd"}, opts);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::string real_dir = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(got->out, "line one\nline two\n2 /elsewhere\n" + real_dir + "\n");
  EXPECT_TRUE(got->ok());

  // Without input the child reads an empty stream instead of ours.
  auto empty = proc::Run(Background(), {"cat"});
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(empty->out, "");
}

TEST(Run, LargeOutputOnBothStreams) {
  // Far beyond a pipe's buffer on each stream at once: both must be drained.
  auto got = proc::Run(Background(),
                       {"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->out.size(), 3000000u);
  EXPECT_EQ(got->err.size(), 2000000u);

  // With a cap, the rest is read (the child is not blocked) and dropped.
  proc::Options capped;
  capped.output_limit = 65536;
  got = proc::Run(
      Background(),
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 10 /dev/zero >&2; echo done >&2"}, capped);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->out.size(), 65536u);
  EXPECT_EQ(got->err.size(), 15u);
  EXPECT_EQ(got->exit_code, 0);
}

TEST(Run, StartFailures) {
  TempDir dir;
  std::string not_executable = dir.path() + "/script";
  std::ofstream(not_executable) << "#!/bin/sh\n";

  auto missing = proc::Run(Background(), {"proc-test-no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotExist()) << missing.error().text();

  auto denied = proc::Run(Background(), {not_executable});
  ASSERT_FALSE(denied.has_value());
  EXPECT_TRUE(denied.error().IsPermission()) << denied.error().text();

  auto bad_dir = proc::Run(Background(), {"true"}, InDir(dir.path() + "/missing"));
  EXPECT_FALSE(bad_dir.has_value());

  EXPECT_FALSE(proc::Run(Background(), {}).has_value());
  ExpectNoChildren();
}

TEST(Run, TimeoutKillsTheChild) {
  auto start = SteadyClock::now();
  auto got = proc::Run(Background(), {"sleep", "10"}, TimeOut(200ms));
  EXPECT_LT(SteadyClock::now() - start, 5s);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrDeadlineExceeded)) << got.error().text();
  EXPECT_EQ(got.error().text(), "sleep: timed out after 200ms");
  ExpectNoChildren();

  // Also when the child has let go of its output and only runs on.
  start = SteadyClock::now();
  got =
      proc::Run(Background(), {"sh", "-c", "exec >/dev/null 2>&1; exec sleep 10"}, TimeOut(200ms));
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_FALSE(got.has_value());
  ExpectNoChildren();
}

TEST(Run, EndingContextKillsTheChild) {
  base::Context ctx = Background().WithCancel();
  auto start = SteadyClock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto got = proc::Run(ctx, {"sleep", "10"});
  canceller.join();
  EXPECT_LT(SteadyClock::now() - start, 5s);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrCanceled)) << got.error().text();
  ExpectNoChildren();

  // An ended context starts nothing.
  auto late = proc::Run(ctx, {"sh", "-c", "exit 0"});
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(base::ErrCanceled));

  auto deadline = proc::Run(Background().WithTimeout(200ms), {"sleep", "10"});
  ASSERT_FALSE(deadline.has_value());
  EXPECT_TRUE(deadline.error().Is(base::ErrDeadlineExceeded)) << deadline.error().text();
  ExpectNoChildren();
}

TEST(StartDetached, RunsInItsOwnSessionAndIsNotOurChild) {
  TempDir dir;
  std::string file = dir.path() + "/pid";
  // The pid, the session, and where standard output goes.
  auto pid = StartDetached(
      {"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/1) > \"$1\"",
       "sh", file});
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  ExpectNoChildren();

  std::istringstream line(WaitForLine(file));
  pid_t written = 0, session = 0;
  std::string out;
  line >> written >> session >> out;
  EXPECT_EQ(written, *pid);
  EXPECT_NE(session, getsid(0));
  EXPECT_EQ(out, "/dev/null");
}

TEST(StartDetached, StartFailuresAreErrors) {
  TempDir dir;
  std::string not_executable = dir.path() + "/script";
  std::ofstream(not_executable) << "#!/bin/sh\n";

  auto missing = StartDetached({dir.path() + "/missing"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotExist()) << missing.error().text();

  auto denied = StartDetached({not_executable});
  ASSERT_FALSE(denied.has_value());
  EXPECT_TRUE(denied.error().IsPermission()) << denied.error().text();

  auto bad_dir = StartDetached({"true"}, InDir(dir.path() + "/missing"));
  ASSERT_FALSE(bad_dir.has_value());
  EXPECT_TRUE(bad_dir.error().IsNotExist()) << bad_dir.error().text();
  ExpectNoChildren();
}

TEST(Signals, KillAndAlive) {
  auto pid = StartDetached({"sleep", "30"});
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  EXPECT_TRUE(Alive(*pid));
  ASSERT_TRUE(Kill(*pid, SIGKILL).ok());
  bool gone = false;
  for (auto end = SteadyClock::now() + 10s; !gone && SteadyClock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    gone = !Alive(*pid);
  }
  EXPECT_TRUE(gone);

  EXPECT_TRUE(Alive(getpid()));
  EXPECT_FALSE(Alive(0));
  EXPECT_FALSE(Alive(-1));
  EXPECT_FALSE(Kill(0, SIGTERM).ok());   // would signal our whole group
  EXPECT_FALSE(Kill(-1, SIGTERM).ok());  // would signal everything we may
}

TEST(ListProcesses, HoldsOurselves) {
  auto list = ListProcesses();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  std::string comm = ReadFile("/proc/self/comm");
  comm.pop_back();
  const ProcessEntry* self = nullptr;
  for (const ProcessEntry& e : *list) {
    if (e.pid == getpid()) self = &e;
  }
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, comm);
  ASSERT_FALSE(self->argv.empty());
  EXPECT_EQ(std::filesystem::path(self->argv[0]).filename(),
            std::filesystem::path(SelfPath()).filename());
}

TEST(SelfPath, IsThisProgram) {
  std::string path = SelfPath();
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/proc_test")) << path;
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
}  // namespace proc
