// The sign-in screen as Layout draws it and the cairo canvas paints it, on
// one core, its frames interleaved so the machine's load falls on all of
// them alike: the screen with a code whose QR image is cached, against the
// same screen whose code has no address to show (no QR); and a frame with a
// new 300-character address (encoded, its image made) against the cached
// frame. Targets: the cached QR within 1.1x of the screen without one; a new
// address adding at most 1 ms. Also reported: the screen waiting for a code
// and the encoder alone.
//
//   build/release/bench/signin_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "timing.h"
#include "ui/qr.h"
#include "ui/sheet.h"
#include "ui/ui.h"

namespace {

constexpr int kRuns = 101;

std::string Address(int n, int salt) {
  std::string s = "https://www.microsoft.com/link?otc=K7QM2XWA&n=" + std::to_string(salt) + "&p=";
  while (s.size() < static_cast<size_t>(n)) s += static_cast<char>('a' + s.size() % 26);
  s.resize(static_cast<size_t>(n));
  return s;
}

struct Screen {
  ui::Ignore none;
  std::unique_ptr<ui::UI> u = ui::New(&none);
  app::Snapshot snap;
  gfx::OpList ops;
  gfx::Canvas canvas;
  base::Time now = base::FromUnixMillis(1766743200000);
  std::vector<double> times;

  Screen(int w, int h, const std::string& code, const std::string& url) : canvas(w, h, u->th) {
    snap.Screen = app::ScreenSignIn;
    snap.LinkText = "microsoft.com/link";
    snap.Code = code;
    snap.CodeURL = url;
    Frame();  // warm the glyph caches and the QR cache
    Frame();
  }

  void Frame() {
    ops.Reset();
    gfx::Frame gtx;
    gtx.width = canvas.width();
    gtx.height = canvas.height();
    gtx.now = now;
    gtx.ops = &ops;
    u->Layout(gtx, snap);
    canvas.Paint(ops);
    now += std::chrono::seconds(1);
  }
  void Timed() {
    times.push_back(bench::Best(1, [&] { Frame(); }));
  }
  double Median() const { return bench::Median(times); }
};

}  // namespace

int main() {
  std::printf("%-10s %10s %10s %10s %10s %8s %10s\n", "size", "waiting", "no QR", "cached QR",
              "new addr", "ratio", "added ms");
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    Screen waiting(w, h, "", "");
    Screen plain(w, h, "K7QM2XWA", "");
    Screen cached(w, h, "K7QM2XWA", Address(300, 0));
    Screen fresh(w, h, "K7QM2XWA", Address(300, 0));
    for (int i = 0; i < kRuns; ++i) {
      waiting.Timed();
      plain.Timed();
      cached.Timed();
      fresh.snap.CodeURL = Address(300, i + 1);
      fresh.Timed();
    }
    const double ratio = cached.Median() / plain.Median();
    const double added = (fresh.Median() - cached.Median()) * 1e3;
    std::printf("%4dx%-5d %10.3f %10.3f %10.3f %10.3f %8.3f %10.3f  (1.1x: %s, 1 ms: %s)\n", w, h,
                waiting.Median() * 1e3, plain.Median() * 1e3, cached.Median() * 1e3,
                fresh.Median() * 1e3, ratio, added, ratio <= 1.1 ? "met" : "missed",
                added <= 1 ? "met" : "missed");
  }

  int salt = 1000;
  const double encode = bench::Median(kRuns, [&] {
    auto code = ui::EncodeQr(Address(300, salt++));
    if (!code) std::exit(1);
    (void)ui::QrImage(*code);
  });
  std::printf("a 300-character address encoded and made an image, alone: %.3f ms (median)\n",
              encode * 1e3);
  return 0;
}
