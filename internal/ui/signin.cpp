// The sign-in screen, the sign-in card, the account chooser and the cached
// QR code they show the sign-in address with.
#include "ui/signin.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gfx/canvas.h"
#include "ui/look.h"

namespace ui {

namespace {

constexpr gfx::Colour kWhite{255, 255, 255, 255};
// While no code has come the hub changes nothing the frame could show, so
// the waiting screens look again on their own.
constexpr auto kWaitRedraw = std::chrono::milliseconds(300);
constexpr size_t kChooserButtons = 6;

const char* Title(const app::Snapshot& s) {
  return s.Again ? "Sign in again" : "Sign in with Microsoft";
}

constexpr const char* kAgainLine = "Microsoft asks you to sign in again every so often.";

// A fraction of the hub's within 0 and 1, NaN as 0, so percentages and
// pixel widths never convert an out-of-range float.
float Fraction(float f) { return std::isnan(f) ? 0.f : std::clamp(f, 0.f, 1.f); }

void AskAgain(const d& dc) {
  dc.gtx.RedrawAt(dc.gtx.now + std::chrono::duration_cast<base::Duration>(kWaitRedraw));
}

// Try again, with its top-left corner at (x, y): 200 by 60.
void Retry(UI& u, const d& dc, double x, double y) {
  const Rect r = dc.rect(x, y, 200, 60);
  u.labels["retry"] = "Try again";
  auto [hov, foc] = u.hit(dc, "retry", r, [&u] {
    if (u.Do) u.Do->RetrySignIn();
  });
  dc.fill(r, colour(hov ? greenHover : green), 14);
  dc.textMid("Try again", 900, colour(greenInk), gfx::Align::Middle, x, y + 30, 200, 20);
  if (foc) u.ring(dc, r, 14);
}

}  // namespace

void UI::drawQR(const d& dc, const std::string& text, const Rect& r) {
  if (text.empty()) return;
  if (text != qrFor) {
    base::Result<QrCode> code = qrEncode ? qrEncode(text) : EncodeQr(text);
    if (!code) return;  // the square stays empty; the cache stays as it was
    qr.bitmap = gfx::ToBitmap(QrImage(*code));
    qrFor = text;
  }
  dc.image(qr, r, 0);
}

void UI::signIn(const d& dc) {
  const app::Snapshot& s = snap;
  if (s.Adding) {
    const Rect r = dc.rect(1068, 40, 92, 52);
    auto [hov, foc] = hit(dc, "back", r, [this] {
      if (Do) Do->CancelAddAccount();
    });
    dc.fill(r, colour(hov ? tintStrong : tint), 14);
    dc.backIcon(colour(ink), 1076, 52, 28);
    dc.textMid("Back", 800, colour(ink), gfx::Align::Start, 1104, 66, 60, 18);
    if (foc) ring(dc, r, 14);
  }
  dc.text(Title(s), 900, colour(ink), gfx::Align::Start, 1, 120, 56, 1040, 44);
  dc.text(s.Again ? kAgainLine : "Use the account you play Minecraft with.", 700, colour(accent),
          gfx::Align::Start, 1, 122, 118, 1040, 20);
  dc.fill(dc.rect(120, 180, 1040, 470), colour(panel), 20);
  if (s.SignInProblem.empty()) dc.fill(dc.rect(150, 210, 410, 410), kWhite, 16);

  if (!s.SignInProblem.empty()) {
    dc.text(s.SignInProblem, 800, colour(warn), gfx::Align::Start, 3, 600, 260, 530, 24);
    Retry(*this, dc, 600, 400);
  } else if (!s.Code.empty()) {
    drawQR(dc, s.CodeURL, dc.rect(170, 230, 370, 370));
    dc.text("Scan this with your phone’s camera", 800, colour(ink), gfx::Align::Start, 2, 600, 250,
            530, 26);
    dc.text("and sign in there.", 800, colour(ink), gfx::Align::Start, 1, 600, 294, 530, 26);
    dc.text("Or go to " + s.LinkText + " on any phone or computer and type", 700, colour(softInk),
            gfx::Align::Start, 2, 600, 390, 530, 20);
    dc.text(s.Code, 900, colour(green), gfx::Align::Start, 1, 598, 456, 530, 56);
  } else {
    dc.textMid("Getting a code…", 700, colour(skyBottom), gfx::Align::Middle, 150, 415, 410, 20);
    dc.text("One moment…", 800, colour(ink), gfx::Align::Start, 1, 600, 260, 530, 26);
    AskAgain(dc);
  }

  if (s.Preparing) {
    const float f = Fraction(s.PrepFraction);
    const int percent = static_cast<int>(100 * f + 0.5f);
    dc.text("Getting Minecraft ready… " + std::to_string(percent) + "%", 700, colour(softInk),
            gfx::Align::Start, 1, 122, 668, 800, 19);
    const Rect track = dc.rect(122, 702, 1036, 8);
    dc.fill(track, colour(tint), 4);
    const int done = static_cast<int>(static_cast<float>(track.width()) * f);
    if (done >= 1) dc.fill(Rect{track.x0, track.y0, track.x0 + done, track.y1}, colour(green), 4);
  }
}

void SignInCard(UI& u, const d& dc) {
  const app::Snapshot& s = u.snap;
  dc.text(Title(s), 900, colour(ink), gfx::Align::Start, 1, 840, 64, 360, 32);
  dc.text(s.Again ? kAgainLine
                  : "Sign in to play, and to get your worlds back on any computer. Your worlds "
                    "are backed up either way.",
          700, colour(accent), gfx::Align::Start, 3, 840, 112, 360, 18);
  if (!s.SignInProblem.empty()) {
    dc.text(s.SignInProblem, 800, colour(warn), gfx::Align::Start, 4, 840, 220, 360, 22);
    Retry(u, dc, 840, 360);
    return;
  }
  dc.fill(dc.rect(860, 200, 320, 320), kWhite, 16);
  if (!s.Code.empty()) {
    u.drawQR(dc, s.CodeURL, dc.rect(878, 218, 284, 284));
    dc.text("Scan with your phone’s camera, or go to " + s.LinkText + " and type", 700,
            colour(softInk), gfx::Align::Start, 2, 840, 548, 360, 19);
    dc.text(s.Code, 900, colour(green), gfx::Align::Start, 1, 838, 608, 360, 48);
  } else {
    dc.textMid("Getting a code…", 700, colour(skyBottom), gfx::Align::Middle, 860, 360, 320, 20);
    AskAgain(dc);
  }
}

void AccountChooser(UI& u, const d& dc) {
  const std::vector<std::string>& names = u.snap.PrismNames;
  dc.text("Which Minecraft account is yours?", 900, colour(ink), gfx::Align::Start, 2, 840, 64, 360,
          32);
  const size_t n = std::min(names.size(), kChooserButtons);
  for (size_t i = 0; i < n; ++i) {
    const std::string name = names[i];
    u.button(
        dc, "prism:" + name, name, true,
        [&u, name] {
          if (u.Do) u.Do->UsePrism(name);
        },
        "", 840, 184 + 76.0 * static_cast<double>(i), 360, 60, 22, 0);
  }
  u.button(
      dc, "notprism", "Use a different account", false,
      [&u] {
        if (u.Do) u.Do->NotPrism();
      },
      "", 840, 184 + 76.0 * static_cast<double>(n) + 8, 360, 52, 18, 0);
}

void SignInColumn(UI& u, const d& dc) {
  if (u.snap.PrismNames.size() >= 2) {
    AccountChooser(u, dc);
  } else {
    SignInCard(u, dc);
  }
}

}  // namespace ui
