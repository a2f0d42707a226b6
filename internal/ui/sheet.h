// Two fixed drawings made of the kit: a sheet of every routine (the goldens
// and the window tests compare it) and a frame shaped like the worlds
// screen (the kit's benchmark). Both draw the background and the canvas as
// Layout does.
#pragma once

#include <algorithm>
#include <string>

#include "ui/look.h"
#include "ui/ui.h"

namespace ui {

// An 8 x 8 head in four colours.
inline Image SheetHead() {
  auto img = std::make_shared<codec::Image>();
  img->width = img->height = 8;
  img->pixels.resize(64);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool hair = y < 2, eye = y == 4 && (x == 2 || x == 5);
      img->at(x, y) = hair  ? codec::Rgba{90, 56, 30, 255}
                      : eye ? codec::Rgba{40, 60, 200, 255}
                            : codec::Rgba{230, 180, 140, 255};
    }
  }
  return img;
}

// Runs `body` on the canvas of a frame as Layout places it.
template <class Body>
void OnCanvas(UI& u, gfx::Frame& gtx, Body body) {
  const int W = std::max(gtx.width, 1), H = std::max(gtx.height, 1);
  background(d{gtx, *u.th});
  const double s = std::min(W / 1280.0, H / 800.0);
  gtx.ppu = s;
  const int cw = static_cast<int>(1280 * s), ch = static_cast<int>(800 * s);
  gtx.ops->Add(gfx::Offset{static_cast<float>((W - cw) / 2), static_cast<float>((H - ch) / 2)});
  body(d{gtx, *u.th});
  gtx.ops->Add(gfx::Pop{});
}

inline void KitSheet(UI& u, gfx::Frame& gtx) {
  static const Image head = SheetHead();
  u.Face = [](const std::string& uuid) { return uuid == "head" ? head : Image{}; };
  OnCanvas(u, gtx, [&](const d& dc) {
    dc.fill(dc.rect(40, 40, 560, 320), colour(panel), 24);
    dc.stroke(dc.rect(40, 40, 560, 320), colour(outline), 24, 2);
    const int weights[] = {600, 700, 800, 900};
    for (int i = 0; i < 4; ++i) {
      dc.text1("Weight " + std::to_string(weights[i]) + ": Play with friends", weights[i],
               colour(ink), 64, 60 + 40 * i, 520, 24);
    }
    dc.text("Start", 800, colour(softInk), gfx::Align::Start, 0, 64, 230, 500, 20);
    dc.text("Middle", 800, colour(softInk), gfx::Align::Middle, 0, 64, 230, 500, 20);
    dc.text("End", 800, colour(softInk), gfx::Align::End, 0, 64, 230, 500, 20);
    dc.text("A long world name that does not fit on two short lines at all, not even close", 700,
            colour(warn), gfx::Align::Start, 2, 64, 270, 260, 18);
    dc.textMid("Middle of 340", 700, colour(accent), gfx::Align::Start, 340, 300, 240, 16);
    dc.fill(dc.rect(660, 40, 200, 56), colour(green), 14);
    dc.textMid("Play", 900, colour(greenInk), gfx::Align::Middle, 660, 68, 200, 18);
    dc.plusIcon(colour(ink), 880, 40, 56);
    dc.check(0, 960, 44, 40);
    dc.check(1, 1020, 44, 40);
    dc.check(2, 1080, 44, 40);
    dc.more(1140, 64, 40);
    dc.backIcon(colour(ink), 1180, 44, 40);
    dc.branch(true, colour(outline), 660, 130, 900, 200);
    dc.branch(false, colour(outline), 660, 130, 900, 291);
    u.face(dc, "Steve", "head", 960, 140, 64);
    u.face(dc, "Alex", "", 1040, 140, 64);
    u.face(dc, "", "", 1120, 140, 64);
    dc.fill(dc.rect(660, 380, 560, 200), colour(boxFill), 20);
    dc.text1("Couldn't connect. Check the internet → then try again.", 800, colour(ink), 680, 400,
             520, 20);
    dc.text("Wide: " + std::to_string(static_cast<int>(dc.width("Wide", 800, 20))), 800,
            colour(yellow), gfx::Align::Start, 0, 680, 450, 520, 20);
    dc.text("Faces: " + std::to_string(static_cast<int>(dc.facesWidth(5, 32))), 600,
            colour(labelInk), gfx::Align::Start, 0, 680, 490, 520, 20);
    dc.text("Line one\nLine two", 600, colour(softInk), gfx::Align::Start, 0, 64, 420, 400, 22);
  });
}

// Two live cards, eight world rows, fifteen faces and sixty texts.
inline void WorldsLike(UI& u, gfx::Frame& gtx) {
  static const Image head = SheetHead();
  u.Face = [](const std::string& uuid) { return uuid.empty() ? Image{} : head; };
  OnCanvas(u, gtx, [&](const d& dc) {
    int texts = 0;
    dc.fill(dc.rect(24, 24, 756, 752), colour(panel), 24);
    dc.fill(dc.rect(804, 24, 452, 752), colour(panel), 24);
    texts += 2;
    dc.text1("Worlds", 900, colour(ink), 48, 40, 300, 30);
    dc.text1("Friends", 900, colour(ink), 828, 40, 300, 30);
    for (int c = 0; c < 2; ++c) {
      const double x = 48 + c * 364;
      dc.fill(dc.rect(x, 92, 348, 120), colour(tintStrong), 18);
      dc.text1("Island " + std::to_string(c + 1), 800, colour(ink), x + 20, 104, 300, 22);
      dc.text1("Alex is playing", 700, colour(softInk), x + 20, 136, 300, 16);
      dc.fill(dc.rect(x + 220, 160, 110, 40), colour(green), 12);
      dc.textMid("Join", 900, colour(greenInk), gfx::Align::Middle, x + 220, 180, 110, 16);
      texts += 3;
    }
    for (int r = 0; r < 8; ++r) {
      const double y = 232 + r * 66;
      dc.fill(dc.rect(48, y, 708, 58), colour(tint), 14);
      dc.text1("World number " + std::to_string(r + 1), 800, colour(ink), 68, y + 6, 420, 20);
      dc.text1("Backed up 5 minutes ago", 700, colour(accent), 68, y + 32, 420, 15);
      dc.fill(dc.rect(640, y + 9, 100, 40), colour(green), 12);
      dc.textMid("Play", 900, colour(greenInk), gfx::Align::Middle, 640, y + 29, 100, 16);
      dc.more(600, y + 29, 20);
      texts += 3;
    }
    for (int p = 0; p < 15; ++p) {
      const double y = 92 + p * 44;
      const std::string name = "Player " + std::to_string(p + 1);
      u.face(dc, name, p % 2 ? "uuid" : "", 828, y, 36);
      dc.text1(name, 800, colour(ink), 876, y, 320, 17);
      dc.text1(p % 3 ? "Online" : "Playing Island", 600, colour(softInk), 876, y + 20, 320, 13);
      texts += 2;
    }
    while (texts < 60) {
      dc.text1("Note", 600, colour(softInk), 48, 760, 100, 12);
      ++texts;
    }
  });
}

}  // namespace ui
