#include "window/window.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "gfx/canvas.h"
#include "proc/proc.h"
#include "testing/xvfb.h"
#include "ui/sheet.h"
#include "ui/ui.h"

namespace window {
namespace {

using namespace std::chrono_literals;

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testkit::Xvfb;
    if (xvfb_->ok()) setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) GTEST_SKIP() << "no X server: " << xvfb_->error();
  }
  static testkit::Xvfb* xvfb_;
};
testkit::Xvfb* WindowTest::xvfb_ = nullptr;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the loop on this thread, drawing the kit sheet for every frame, until
// the window is destroyed; `side` runs on a thread of its own once the
// window's view is known.
struct Loop {
  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  std::atomic<int> frames{0};
  void* view = nullptr;
  gfx::OpList last;
  std::string error;

  void Run(Window& w, const Options& o, std::function<void(Loop&)> side) {
    w.SetOptions(o);
    std::thread t;
    for (;;) {
      Event e = w.Next();
      if (e.kind == Event::Destroyed) {
        error = e.err.text();
        break;
      }
      if (e.kind == Event::View) {
        view = e.view;
        t = std::thread([this, side] { side(*this); });
      }
      if (e.kind == Event::Frame) {
        gfx::Frame gtx;
        gtx.width = e.width;
        gtx.height = e.height;
        gtx.now = e.now;
        last.Reset();
        gtx.ops = &last;
        ui::KitSheet(*u, gtx);
        w.Draw(last, gtx.redraw);
        ++frames;  // once drawn, so that `side` can wait for the first
      }
    }
    if (t.joinable()) t.join();
  }
};

TEST_F(WindowTest, ShowsTheSameKitSheetAsTheWindowlessRender) {
  for (auto [W, H] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    auto w = Open(&ui::theme());
    ASSERT_TRUE(w.has_value()) << w.error().text();
    std::string png;
    std::shared_ptr<Door> door = (*w)->door();
    Loop loop;
    loop.Run(**w, Options{"Veltrin", 800, 500, W, H}, [&](Loop& l) {
      // A large first frame can take a while under a sanitizer.
      for (int i = 0; i < 400 && l.frames == 0; ++i) std::this_thread::sleep_for(25ms);
      std::this_thread::sleep_for(700ms);
      const std::string id = std::to_string(reinterpret_cast<uintptr_t>(l.view));
      auto out = proc::Run(base::Context::Background(),
                           {"sh", "-c", "xwd -silent -id \"$0\" | convert xwd:- png:-", id});
      if (out && out->ok()) png = out->out;
      door->Leave();
    });
    ASSERT_NE(loop.view, nullptr) << loop.error;
    ASSERT_FALSE(png.empty());
    auto shot = codec::DecodePng(png);
    ASSERT_TRUE(shot.has_value()) << shot.error().text();
    ASSERT_EQ(shot->width, W);
    ASSERT_EQ(shot->height, H);
    gfx::Canvas canvas(W, H, &ui::theme());
    canvas.Paint(loop.last);
    codec::Image want = canvas.Image();
    int off = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      const codec::Rgba a = shot->pixels[i], b = want.pixels[i];
      off += a.r != b.r || a.g != b.g || a.b != b.b;
    }
    EXPECT_EQ(off, 0) << W << "x" << H;
    if (off != 0) {
      if (auto mine = codec::EncodePng(want))
        IGNORE_ERROR(base::WriteFileAtomic("window-want-" + std::to_string(W) + ".png", *mine));
      IGNORE_ERROR(base::WriteFileAtomic("window-got-" + std::to_string(W) + ".png", png));
    }
  }
}

TEST_F(WindowTest, IdleDrawsNothingAndRedrawsCoalesce) {
  auto w = Open(&ui::theme());
  ASSERT_TRUE(w.has_value()) << w.error().text();
  std::shared_ptr<Door> door = (*w)->door();
  Loop loop;
  int idle_frames = -1, burst_frames = -1;
  double idle_cpu = 0;
  loop.Run(**w, Options{"Veltrin", 800, 500, 1120, 700}, [&](Loop& l) {
    std::this_thread::sleep_for(500ms);  // the first frames settle
    const int before = l.frames;
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(2s);
    idle_cpu = CpuSeconds() - cpu;
    idle_frames = l.frames - before;
    const int start = l.frames;
    for (int i = 0; i < 100; ++i) door->Redraw();
    std::this_thread::sleep_for(500ms);
    burst_frames = l.frames - start;
    door->Leave();
  });
  EXPECT_EQ(idle_frames, 0);
  EXPECT_LT(idle_cpu, 0.020);
  EXPECT_GE(burst_frames, 1);
  EXPECT_LE(burst_frames, 10);
  // The loop has ended: requests are dropped, also once the window is gone.
  door->Redraw();
  door->Raise();
  door->Leave();
  w->reset();
  door->Redraw();
  door->Leave();
}

}  // namespace
}  // namespace window
