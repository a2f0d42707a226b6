// The main screen: live cards and the worlds list on the left, the players
// card or the sign-in card on the right.
#include <algorithm>
#include <cmath>

#include "ui/cards.h"
#include "ui/look.h"
#include "ui/rows.h"
#include "ui/signin.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr double kColumnX = 40, kColumnW = 720;
constexpr double kCardTop = 32, kCardStep = 116, kListGap = 8, kTitleOffset = 6;
constexpr double kRowStep = 96;

std::string NewWorldName(const app::Snapshot& s) {
  return s.NewWorld.Name.empty() ? "New world" : s.NewWorld.Name;
}

}  // namespace

bool startingNew(const app::Snapshot& s) { return happening(NewWorldName(s), "", s).on; }

void UI::newWorld(const d& dc, double x, double y, double w) {
  const std::string name = NewWorldName(snap);
  const Happening h = happening(name, "", snap);
  if (!h.on) {
    if (!snap.Starting.empty() || !snap.Playing.empty()) return;
    const double tw = labelWidth(dc, "New world", 800, 17);
    const Rect r = dc.rect(x, y, 62 + tw, 44);
    labels["newworld"] = "New world";
    auto [hov, foc] = hit(dc, "newworld", r, [this] {
      if (Do) Do->ShowScreen(app::ScreenNewWorld);
    });
    pill(dc, r, "", hov, foc);
    dc.plusIcon(colour(ink), x + 18, y + 13, 18);
    dc.textMid("New world", 800, colour(ink), gfx::Align::Start, x + 44, y + 22, tw + 4, 17);
    return;
  }
  double c = x + w;
  if (snap.Starting == name) {
    const double cw = labelWidth(dc, "Cancel", 800, 16) + 32;
    const Rect r = dc.rect(c - cw, y, cw, 44);
    labels["newworld"] = "Cancel";
    auto [hov, foc] = hit(dc, "newworld", r, [this] {
      if (Do) Do->CancelStart();
    });
    pill(dc, r, "Cancel", hov, foc);
    c -= 12 + cw;
  }
  dc.textMid(name + " · " + h.text, 600, colour(h.colour), gfx::Align::Start, x + 16, y + 22,
             c - x - 16, 17);
  if (h.bar) {
    dc.fill(dc.rect(x + 16, y + 40, c - x - 16, 4), colour(outline), 2);
    dc.fill(dc.rect(x + 16, y + 40, (c - x - 16) * fraction(snap.Loading), 4), colour(green), 2);
  }
}

void UI::backups(const d& dc) {
  const bool players = !snap.Accounts.empty() && !snap.Again;

  LiveWorlds lw = liveWorlds(snap);
  live = std::move(lw.cards);
  const std::vector<app::BackupWorld>& rows = lw.rows;
  for (size_t i = 0; i < live.size(); ++i) {
    liveCard(dc, kColumnX, kCardTop + kCardStep * static_cast<double>(i), kColumnW, live[i]);
  }

  const double R =
      live.empty() ? kCardTop : kCardTop + kCardStep * static_cast<double>(live.size()) + kListGap;
  dc.text("Your worlds", 900, colour(ink), gfx::Align::Start, 1, kColumnX, R + kTitleOffset, 600,
          32);
  const double O = R + 80, J = PadMode ? 666 : 714, M = J - 16;

  if (!snap.Connected && (PadMode || !startingNew(snap))) {
    const char* text = "Back up to a server";
    const double linkW = labelWidth(dc, text, 700, 16) + 24;
    const Rect r = dc.rect(760 - linkW, PadMode ? 728 : 716, linkW, 40);
    auto [hov, foc] = hit(dc, "connect", r, [this] {
      if (Do) Do->ShowScreen(app::ScreenConnect);
    });
    link(dc, r, text, hov, foc, gfx::Align::Start, 16);
  }

  const size_t n = rows.size();
  scroller& sc = scroll("backups");
  sc.view = dc.rect(32, O - 6, 736, (M - O) + 12);
  const double content = kRowStep * static_cast<double>(n) - 8;
  sc.max = static_cast<float>(std::max(0.0, content - (M - O)));
  sc.clamp();

  double drawn = 40;
  if (n > 0) {
    drawn = content;
  } else if (!live.empty()) {
    drawn = 0;
  } else {
    dc.text("No Minecraft worlds on this computer yet.", 700, colour(softInk), gfx::Align::Start, 3,
            56, O + 8, 688, 20);
  }

  const double off = sc.off;
  scrollArea(dc, sc, [&] {
    for (size_t i = 0; i < n; ++i) {
      const double ry = kRowStep * static_cast<double>(i);
      backupRow(dc, kColumnX, O + ry - off, kColumnW, ry, rows[i]);
    }
  });

  newWorld(dc, kColumnX, std::min(O + drawn + 16, J), kColumnW);
  midX = std::round(780 * dc.s());

  dc.fill(dc.rect(800, 32, 440, 736), colour(panel), 20);
  if (players) {
    playersCard(dc, 800, 440);
  } else {
    SignInColumn(*this, dc);
  }
}

}  // namespace ui
