// The window's start: skerrow_fakes from its start to its first presented
// frame (target: under 500 ms) and to its window being mapped, beside
// xmessage's start to its window being mapped, under a private X server.
// Minimum and median of 5 runs each, after one run of each to warm up.
//
// A window counts as mapped when `xdotool search --onlyvisible` finds it;
// xdotool is asked every 2 ms rather than with --sync, which looks only
// every half second. The first frame is the first file the frame writer of
// skerrow_fakes (VELTRIN_FRAME_PNG) puts down, so it includes that frame's
// second paint and PNG encoding.
//
//   build/release/bench/start_bench
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "proc/proc.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "start_bench: %s\n", what.c_str());
  std::exit(1);
}

// Standard error of a run, kept to say why a window never came.
class Kept : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data.substr(0, 4096 - std::min<size_t>(text_.size(), 4096)));
    return {};
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

struct Times {
  double mapped = 0;  // seconds from the start
  double frame = 0;   // skerrow_fakes only
};

// Whether a window of that exact name is viewable on the display.
bool Mapped(const std::string& display, const std::string& name) {
  proc::Options o;
  o.env = {"DISPLAY=" + display};
  o.timeout = 5s;
  auto r = proc::Run(base::Context::Background(),
                     {"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, o);
  return r && r->ok();
}

// Starts argv, waits until its window is mapped (and, when `frame` is not
// empty, that file exists), then ends it with SIGTERM and waits for its end.
// A failure is returned, not ended on, so that the X server is ended too.
base::Result<Times> Once(const std::vector<std::string>& argv, const proc::Options& opts,
                         const std::string& display, const std::string& name,
                         const std::string& frame) {
  const auto start = Clock::now();
  Kept err;
  proc::Streams streams;
  streams.err = &err;
  auto run = proc::Process::Start(base::Context::Background(), argv, opts, std::move(streams));
  if (!run) return base::Fail(base::Error::New(argv[0] + ": " + run.error().text()));
  std::unique_ptr<proc::Process> p = std::move(*run);
  std::thread waiter([&] { IGNORE_ERROR(p->Wait()); });
  Times t;
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  while ((t.mapped == 0 || (!frame.empty() && t.frame == 0)) && since() < 60) {
    if (!frame.empty() && t.frame == 0 && base::Exists(frame)) t.frame = since();
    if (t.mapped == 0 && Mapped(display, name)) t.mapped = since();
    std::this_thread::sleep_for(2ms);
  }
  IGNORE_ERROR(proc::Kill(p->pid(), SIGTERM));
  waiter.join();
  if (t.mapped == 0 || (!frame.empty() && t.frame == 0))
    return base::Fail(base::Error::New(argv[0] + ": no window in 60 s\n" + err.text()));
  return t;
}

struct Stats {
  double min = 0, median = 0;
};
Stats Of(std::vector<double> v) {
  return {*std::min_element(v.begin(), v.end()), bench::Median(v)};
}

}  // namespace

int main() {
  testkit::Xvfb x;
  if (!x.ok()) die("no X server: " + x.error());
  testkit::TempDir dir;
  if (!base::MakeDirs(dir.Join("home")).ok() || !base::MakeDirs(dir.Join("game/saves")).ok())
    die("mkdir");

  // The program as a household's computer starts it: its data folder made
  // by an earlier start; the maker's services refused at once on loopback.
  proc::Options fakes;
  fakes.env = {"DISPLAY=" + x.display(),
               "SKERROW_DATA=" + dir.Join("data"),
               "SKERROW_GAME_DIR=" + dir.Join("game"),
               "VELTRIN_FIND_HOME=" + dir.Join("home"),
               "VELTRIN_NO_TRAY=1",
               "SKERROW_UPDATE_BASE=http://127.0.0.1:9/update/",
               "SKERROW_REPORT_URL=http://127.0.0.1:9/v1/events",
               "SKERROW_WORLDS_SERVER=http://127.0.0.1:9"};
  proc::Options xmessage;
  xmessage.env = {"DISPLAY=" + x.display()};

  constexpr int kRuns = 5;
  std::vector<double> frame, mapped, other;
  for (int i = 0; i <= kRuns; ++i) {
    const std::string png = dir.Join("frames-" + std::to_string(i) + "/frame-%d.png");
    if (!base::MakeDirs(base::DirName(png)).ok()) {
      std::fprintf(stderr, "start_bench: mkdir\n");
      return 1;
    }
    proc::Options o = fakes;
    o.env.push_back("VELTRIN_FRAME_PNG=" + png);
    auto t = Once({SKERROW_FAKES_PROGRAM}, o, x.display(), "Veltrin",
                  dir.Join("frames-" + std::to_string(i) + "/frame-1.png"));
    auto m = t ? Once({"xmessage", "-title", "start_bench", "Veltrin"}, xmessage, x.display(),
                      "start_bench", "")
               : base::Result<Times>(base::Fail(t.error()));
    if (!m) {
      std::fprintf(stderr, "start_bench: %s\n", m.error().text().c_str());
      return 1;
    }
    if (i == 0) continue;  // the warm-up: the first start also writes out the driver
    frame.push_back(t->frame);
    mapped.push_back(t->mapped);
    other.push_back(m->mapped);
  }
  const Stats f = Of(frame), w = Of(mapped), o = Of(other);
  std::printf("skerrow_fakes first frame: min %.0f ms, median %.0f ms (target: under 500 ms)\n",
              f.min * 1e3, f.median * 1e3);
  std::printf("skerrow_fakes window mapped: min %.0f ms, median %.0f ms\n", w.min * 1e3,
              w.median * 1e3);
  std::printf("xmessage window mapped: min %.0f ms, median %.0f ms\n", o.min * 1e3, o.median * 1e3);
  std::printf("ratio, first frame / xmessage mapped: min %.2fx, median %.2fx\n", f.min / o.min,
              f.median / o.median);
  std::printf("ratio, mapped / xmessage mapped: min %.2fx, median %.2fx\n", w.min / o.min,
              w.median / o.median);
  return 0;
}
