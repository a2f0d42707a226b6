// `skerrow` without an argument as a process of its own under a private X
// server, built with the fake driver and loopback fakes: it logs its start,
// its hub records its listener's port, it shows the window "Veltrin" at
// 1120 x 700 with the background, raises itself for a second start, and
// leaves when the agent asks. Without a display it says why and starts no
// hub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "base/platform.h"
#include "codec/png.h"
#include "proc/proc.h"
#include "shell.h"
#include "testing/lock_holder.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "testing/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

TEST(WindowRole, WithoutADisplayItSaysWhyAndStops) {
  testkit::TempDir dir;
  proc::Options opts;
  opts.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "SKERROW_DATA=" + dir.Join("data"),
              "SKERROW_GAME_DIR=" + dir.Join("game")};
  opts.timeout = 30s;
  auto out = proc::Run(base::Context::Background(), {SKERROW_PROGRAM}, opts);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_THAT(out->err, HasSubstr("window: "));
  EXPECT_FALSE(base::ReadFile(dir.Join("data/running.port")).has_value());  // no hub
}

TEST(WindowRole, ShowsTheWindowRaisesItselfAndLeavesWhenAsked) {
  testkit::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no X server: " << x.error();
  testkit::TempDir dir;
  const std::string data = dir.Join("data");
  // A controller path that is no pipe is left as it is.
  dir.Put("pad", "mine");
  proc::Options opts;
  // The window starts an agent: it finds no worlds and is ended below.
  opts.env = {"DISPLAY=" + x.display(),
              "SKERROW_DATA=" + data,
              "SKERROW_GAME_DIR=" + dir.Join("game"),
              "HOME=" + dir.path(),
              "VELTRIN_FIND_HOME=" + dir.Join("home"),
              "VELTRIN_NO_TRAY=1",
              "SKERROW_PADPIPE=" + dir.Join("pad"),
              "SKERROW_REPORT_URL=http://127.0.0.1:9/"};
  opts.timeout = 120s;

  base::Result<proc::Outcome> first = base::Fail(base::Error::New("not run"));
  std::thread t(
      [&] { first = proc::Run(base::Context::Background(), {SKERROW_FAKES_PROGRAM}, opts); });
  const bool listening =
      testkit::Within(20s, [&] { return base::ReadFile(data + "/running.port").has_value(); });
  proc::Options on_display;
  on_display.env = {"DISPLAY=" + x.display()};
  auto shot = [&](const std::string& cmd) {
    auto r = proc::Run(base::Context::Background(), {"sh", "-c", cmd}, on_display);
    return r && r->ok() ? r->out : std::string();
  };
  std::string info;
  const bool shown = listening && testkit::Within(10s, [&] {
                       info = shot("xwininfo -name Veltrin");
                       return info.find("IsViewable") != std::string::npos;
                     });
  // Shown is not drawn: on a loaded machine the first frame can come late, so
  // look again until the sky is there (the checks below still decide).
  std::string png;
  const codec::Rgba sky{0x2d, 0x9f, 0xe0, 255};
  testkit::Within(10s, [&] {
    png = shot("xwd -silent -name Veltrin | convert xwd:- png:-");
    auto img = codec::DecodePng(png);
    return img.has_value() && img->width > 5 && img->height > 0 && img->at(5, 0) == sky;
  });

  proc::Options again = opts;
  again.timeout = 20s;
  auto second = proc::Run(base::Context::Background(), {SKERROW_FAKES_PROGRAM}, again);
  const skerrow::LeaveAnswer leave = skerrow::AskLeave(data);
  t.join();
  testkit::EndAgent(data, 10s);

  ASSERT_TRUE(listening);
  const std::string log = base::ReadFile(data + "/launcher.log").value_or("");
  EXPECT_THAT(log, HasSubstr("starting (" + std::string(base::kOS) + "/" + base::kArch +
                             "), data " + data + ", game " + dir.Join("game")));
  EXPECT_THAT(log, Not(HasSubstr("game driver: ")));  // the hub wrote its driver out
  EXPECT_THAT(log, HasSubstr("pad pipe: " + dir.Join("pad") + " exists and is not a named pipe"));
  EXPECT_EQ(base::ReadFile(dir.Join("pad")).value_or(""), "mine");
  ASSERT_TRUE(shown) << info;
  EXPECT_THAT(info, HasSubstr("Width: 1120"));
  EXPECT_THAT(info, HasSubstr("Height: 700"));
  auto img = codec::DecodePng(png);
  ASSERT_TRUE(img.has_value());
  // The background: the sky colour at the top, the dark blue at the bottom.
  EXPECT_EQ(img->at(5, 0), (codec::Rgba{0x2d, 0x9f, 0xe0, 255}));
  const codec::Rgba bottom = img->at(5, img->height - 1);
  EXPECT_NEAR(bottom.r, 0x0b, 2);
  EXPECT_NEAR(bottom.g, 0x4a, 2);
  EXPECT_NEAR(bottom.b, 0x72, 2);

  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->exit_code, 0);  // the running window was raised
  EXPECT_EQ(leave, skerrow::LeaveAnswer::kLeaves);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->exit_code, 0) << first->err;
  EXPECT_FALSE(base::ReadFile(data + "/running.port").has_value());
}

// SIGINT and SIGTERM end the window as closing it does: the hub closes,
// the port file goes, the process ends with status 0.
TEST(WindowRole, ASignalClosesTheWindowAsTheUserWould) {
  testkit::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no X server: " << x.error();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testkit::TempDir dir;
    const std::string data = dir.Join("data");
    proc::Options opts;
    opts.env = {"DISPLAY=" + x.display(),
                "SKERROW_DATA=" + data,
                "SKERROW_GAME_DIR=" + dir.Join("game"),
                "HOME=" + dir.path(),
                "VELTRIN_FIND_HOME=" + dir.Join("home"),
                "VELTRIN_NO_TRAY=1",
                "SKERROW_REPORT_URL=http://127.0.0.1:9/"};
    opts.timeout = 60s;
    auto run = proc::Process::Start(base::Context::Background(), {SKERROW_FAKES_PROGRAM}, opts, {});
    ASSERT_TRUE(run.has_value()) << run.error().text();
    const bool listening =
        testkit::Within(20s, [&] { return base::ReadFile(data + "/running.port").has_value(); });
    ::kill((*run)->pid(), sig);
    base::Error ended = (*run)->Wait();
    testkit::EndAgent(data, 10s);
    ASSERT_TRUE(listening);
    EXPECT_TRUE(ended.ok()) << ended.text();
    EXPECT_FALSE(base::Exists(data + "/running.port"));
    EXPECT_THAT(base::ReadFile(data + "/launcher.log").value_or(""), Not(HasSubstr("window: ")));
  }
}

}  // namespace
