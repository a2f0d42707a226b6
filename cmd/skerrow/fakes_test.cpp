// skerrow_fakes' frame writer: with VELTRIN_FRAME_PNG each presented frame
// is painted without a window and written at the window's size, to one file
// or, with a number in the path, to a file a frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/file.h"
#include "codec/png.h"
#include "proc/proc.h"
#include "shell.h"
#include "testing/lock_holder.h"
#include "testing/temp_dir.h"
#include "testing/within.h"
#include "testing/xvfb.h"

namespace {

using namespace std::chrono_literals;

// Runs skerrow_fakes with VELTRIN_FRAME_PNG=frames until `first` holds a
// whole frame, then asks it to leave; returns that frame.
codec::Image Frames(const testkit::Xvfb& x, testkit::TempDir& dir, const std::string& frames,
                    const std::string& first) {
  const std::string data = dir.Join("data");
  proc::Options opts;
  opts.env = {"DISPLAY=" + x.display(),
              "SKERROW_DATA=" + data,
              "SKERROW_GAME_DIR=" + dir.Join("game"),
              "VELTRIN_FIND_HOME=" + dir.Join("home"),
              "VELTRIN_NO_TRAY=1",
              "VELTRIN_FRAME_PNG=" + frames};
  opts.timeout = 120s;
  base::Result<proc::Outcome> run = base::Fail(base::Error::New("not run"));
  std::thread t(
      [&] { run = proc::Run(base::Context::Background(), {SKERROW_FAKES_PROGRAM}, opts); });
  codec::Image img;
  testkit::Within(30s, [&] {
    auto png = base::ReadFile(first);
    auto decoded =
        png ? codec::DecodePng(*png) : base::Result<codec::Image>(base::Fail(png.error()));
    if (decoded) img = std::move(*decoded);
    return decoded.has_value();
  });
  testkit::Within(20s, [&] { return base::ReadFile(data + "/running.port").has_value(); });
  EXPECT_EQ(skerrow::AskLeave(data), skerrow::LeaveAnswer::kLeaves);
  t.join();
  // The window started the background agent; it outlives the window.
  testkit::EndAgent(data, 10s);
  EXPECT_TRUE(run.has_value() && run->exit_code == 0) << (run ? run->err : run.error().text());
  return img;
}

TEST(FakesFrames, EachPresentedFrameIsWrittenAtTheWindowsSize) {
  testkit::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no X server: " << x.error();
  testkit::TempDir dir;

  // One file, replaced at each frame; a "%" that is no number is kept as it is.
  codec::Image latest = Frames(x, dir, dir.Join("latest-%s.png"), dir.Join("latest-%s.png"));
  ASSERT_EQ(latest.width, 1120);
  ASSERT_EQ(latest.height, 700);
  EXPECT_EQ(latest.at(5, 0), (codec::Rgba{0x2d, 0x9f, 0xe0, 255}));  // the sky at the top
  EXPECT_FALSE(base::Exists(dir.Join("latest-%s.png.tmp")));

  // A file a frame, numbered from 1.
  codec::Image first = Frames(x, dir, dir.Join("frames/f-%03d.png"), dir.Join("frames/f-001.png"));
  EXPECT_EQ(first.width, 1120);
  EXPECT_EQ(first.height, 700);
}

}  // namespace
