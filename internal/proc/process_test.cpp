#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "proc/proc.h"
#include "testing/temp_dir.h"

namespace proc {
namespace {

using namespace std::chrono_literals;

struct LongRun {
  std::vector<std::string> lines;
  base::StringWriter err;
  std::unique_ptr<Process> p;

  base::Error Start(const base::Context& ctx, std::vector<std::string> argv, Streams s = {},
                    Options opts = {}) {
    s.on_line = [this](std::string_view line) { lines.emplace_back(line); };
    s.err = &err;
    auto started = Process::Start(ctx, argv, opts, std::move(s));
    if (!started) return started.error();
    p = std::move(*started);
    return {};
  }
};

std::vector<pid_t> ReadPids(const std::string& path) {
  std::vector<pid_t> pids;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    std::string s = base::ReadStateFile(path);
    if (s.empty() || s.back() != '\n') continue;
    size_t pos = 0;
    while (pos < s.size()) {
      size_t nl = s.find('\n', pos);
      pids.push_back(std::stoi(s.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return pids;
  }
  return pids;
}

void ExpectGone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++, std::this_thread::sleep_for(10ms)) gone = !Alive(pid);
    EXPECT_TRUE(gone) << pid;
  }
}

void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, LinesErrorOutputAndExitStatus) {
  LongRun r;
  ASSERT_TRUE(r.Start(base::Context::Background(),
                      {"sh", "-c", "printf 'a\\nb\\r\\n\\nlast'; echo oops >&2; exit 3"})
                  .ok());
  base::Error err = r.p->Wait();
  EXPECT_EQ(err.text(), "exit status 3");
  ASSERT_NE(err.As<ExitStatus>(), nullptr);
  EXPECT_EQ(err.As<ExitStatus>()->code, 3);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b\r", "", "last"}));
  EXPECT_EQ(r.err.out, "oops\n");
  EXPECT_FALSE(r.p->line_too_long());

  LongRun ok;
  ASSERT_TRUE(ok.Start(base::Context::Background(), {"true"}).ok());
  EXPECT_TRUE(ok.p->Wait().ok());
  ExpectNoChildren();
}

TEST(ProcessTest, TooLongLineEndsTheReadingAndTheRestIsDrained) {
  LongRun r;
  Streams s;
  s.buffer = 16;
  s.max_line = 64;
  // The line buffer grows past its start for a line of 40 bytes.
  ASSERT_TRUE(r.Start(base::Context::Background(),
                      {"sh", "-c",
                       "echo short; printf '%040d\\n' 0; printf '%0100d\\n' 0; "
                       "i=0; while [ $i -lt 2000 ]; do echo after; i=$((i+1)); done"},
                      s)
                  .ok());
  EXPECT_TRUE(r.p->Wait().ok());
  EXPECT_TRUE(r.p->line_too_long());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1], std::string(40, '0'));
}

TEST(ProcessTest, ContextEndKillsTheWholeGroup) {
  testkit::TempDir tmp;
  std::string pids = tmp.Join("pids");
  base::Context ctx = base::Context::Background().WithCancel();
  LongRun r;
  ASSERT_TRUE(
      r.Start(ctx, {"sh", "-c",
                    "sleep 1000 & echo $! >> " + pids + "; sh -c 'sleep 1000 & echo $! >> " + pids +
                        "; wait' & echo $! >> " + pids + "; echo ready; wait"})
          .ok());
  auto children = ReadPids(pids);
  ctx.Cancel();
  base::Error err = r.p->Wait();
  EXPECT_TRUE(err.Is(base::ErrCanceled)) << err.text();
  ExpectGone(children);
  ExpectNoChildren();
}

TEST(ProcessTest, KillFromAnotherThreadAndTimeOut) {
  LongRun r;
  ASSERT_TRUE(r.Start(base::Context::Background(), {"sleep", "1000"}).ok());
  std::thread killer([&] { r.p->Kill(); });
  EXPECT_EQ(r.p->Wait().text(), "signal: killed");
  killer.join();
  r.p->Kill();  // after the reaping: nothing

  LongRun slow;
  Options opts;
  opts.timeout = 100ms;
  ASSERT_TRUE(slow.Start(base::Context::Background(), {"sleep", "1000"}, {}, opts).ok());
  EXPECT_TRUE(slow.p->Wait().Is(base::ErrDeadlineExceeded));

  LongRun never_waited;
  ASSERT_TRUE(never_waited.Start(base::Context::Background(), {"sleep", "1000"}).ok());
  never_waited.p.reset();
  ExpectNoChildren();
}

TEST(ProcessTest, OutputHeldOpenAfterTheExitIsReadOnlyAWhile) {
  LongRun r;
  ASSERT_TRUE(r.Start(base::Context::Background(), {"sh", "-c", "sleep 1000 & echo started"}).ok());
  pid_t group = r.p->pid();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(r.p->Wait().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(r.lines, std::vector<std::string>{"started"});
  kill(-group, SIGKILL);
}

TEST(ProcessTest, InputWrittenByTheCallerAndItsEnd) {
  LongRun run;
  Streams s;
  s.write_input = true;
  ASSERT_TRUE(run.Start(base::Context::Background(), {"cat"}, std::move(s)).ok());
  EXPECT_TRUE(run.p->Write("one\ntw").ok());
  EXPECT_TRUE(run.p->Write("o\n").ok());
  run.p->CloseInput();  // cat ends only when its input does
  EXPECT_TRUE(run.p->Wait().ok());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "two"}));

  // A run that stopped reading: an error, and the program goes on.
  LongRun gone;
  s = {};
  s.write_input = true;
  ASSERT_TRUE(gone.Start(base::Context::Background(), {"true"}, std::move(s)).ok());
  EXPECT_TRUE(gone.p->Wait().ok());
  EXPECT_FALSE(gone.p->Write(std::string(1 << 20, 'x')).ok());

  LongRun plain;
  ASSERT_TRUE(plain.Start(base::Context::Background(), {"true"}).ok());
  EXPECT_FALSE(plain.p->Write("x").ok());
  EXPECT_TRUE(plain.p->Wait().ok());
}

TEST(ProcessTest, StartFailures) {
  LongRun r;
  EXPECT_FALSE(r.Start(base::Context::Background(), {"/no/such/program"}).ok());
  base::Context done = base::Context::Background().WithCancel();
  done.Cancel();
  EXPECT_TRUE(r.Start(done, {"true"}).Is(base::ErrCanceled));
}

TEST(RunTest, OwnGroupIsKilledWholeWhenStopped) {
  testkit::TempDir tmp;
  std::string pids = tmp.Join("pids");
  Options opts;
  opts.own_group = true;
  opts.timeout = 300ms;
  auto got = proc::Run(base::Context::Background(),
                       {"sh", "-c", "sleep 1000 & echo $! >> " + pids + "; wait"}, opts);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::ErrDeadlineExceeded));
  ExpectGone(ReadPids(pids));
  ExpectNoChildren();
}

TEST(StartTimeTest, SameProcessSameTimeOthersDiffer) {
  auto mine = StartTime(getpid());
  ASSERT_TRUE(mine.has_value()) << mine.error().text();
  EXPECT_EQ(StartTime(getpid()).value(), *mine);
  EXPECT_FALSE(StartTime(0).has_value());
  EXPECT_FALSE(StartTime(0x3ffffff).has_value());
  std::this_thread::sleep_for(20ms);
  LongRun r;
  ASSERT_TRUE(r.Start(base::Context::Background(), {"sleep", "1000"}).ok());
  auto child = StartTime(r.p->pid());
  ASSERT_TRUE(child.has_value());
  EXPECT_GT(*child, *mine);
  r.p->Kill();
  IGNORE_ERROR(r.p->Wait());
}

}  // namespace
}  // namespace proc
