// The notice toast and, in controller mode, the hint bar: what A, Y and B
// do now, each a bubble that can be clicked.
#include <algorithm>

#include "ui/look.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr gfx::Colour kBCircle{0xff, 0x8a, 0x7a, 255};

}  // namespace

void UI::notice(const d& dc, const std::string& text) {
  const double w = dc.width(text, 800, 18);
  const double a = std::min(w + 64, 1000.0);
  const double x = 640 - a / 2;
  const Rect r = dc.rect(x, 652, a, 64);
  dc.fill(r, colour(boxFill), 16);
  dc.stroke(r, colour(outline), 16, 1.5);
  dc.textMid(text, 800, colour(ink), gfx::Align::Middle, x + 32, 684, a - 64, 18);
}

std::string UI::aHint(const app::Snapshot& s) const {
  const std::string& f = focus;
  if (f == "name" || f == "addr") return "Type";
  if (f == "add" && !mainLabel.empty()) return s.Sending ? "" : mainLabel;
  if (f == "copy") return "Copy";
  if (f == "newworld") return s.Starting == "New world" ? "Cancel" : "New world";
  if (f.starts_with("play:")) {
    const std::string id = f.substr(5);
    for (const liveWorld& lw : live) {
      if (lw.ID != id) continue;
      return s.Starting == lw.Name ? "Cancel" : lw.joins();
    }
    for (const app::BackupWorld& w : s.Backups) {
      if (w.ID != id) continue;
      if (w.Name == s.Starting) return "Cancel";
      if (!w.Host.empty()) return "Join " + w.Host;
    }
    return "Play";
  }
  if (f.starts_with("get:")) return "Get a copy";
  if (f.starts_with("open:") || f.starts_with("group:") || f.starts_with("who:")) return "Open";
  if (f == "back") return "Back";
  if (f.starts_with("drop:")) return "Put here";
  if (f.starts_with("yes:")) return "Yes";
  if (f.starts_with("no:")) return "No";
  return f.empty() ? "" : "Select";
}

std::string UI::bHint(const app::Snapshot& s) {
  if (carry.it) return "Cancel";
  if (backTo()) return "Back";
  if (screen == app::ScreenWorlds && !s.Starting.empty()) {
    return aHint(s) == "Cancel" ? "" : "Cancel";
  }
  if (screen == app::ScreenWorlds && !s.Notice.empty()) return "Close";
  if (screen == app::ScreenSignIn && s.Adding) return "Back";
  return "";
}

void UI::hints(const d& dc, const app::Snapshot& s) {
  double x = 40;
  auto bubble = [&](const char* btn, const std::string& words, gfx::Colour circle, Action act) {
    const double w = dc.width(words, 800, 19);
    tapOnly(dc, std::string("hint:") + btn, dc.rect(x - 8, 720, 44 + w + 20, 56), std::move(act));
    dc.fill(dc.rect(x, 731, 34, 34), circle, 17);
    dc.textMid(btn, 900, colour(darkInk), gfx::Align::Middle, x, 748, 34, 18);
    dc.textMid(words, 800, colour(ink), gfx::Align::Start, x + 44, 748, w + 4, 19);
    x += 44 + 32 + w;
  };
  if (std::string a = aHint(s); !a.empty()) {
    bubble("A", a, colour(green), [this] { activate(focus); });
  }
  std::string y;
  if (moreFor().second) {
    y = "Details";
  } else if (movable().second) {
    y = "Move";
  }
  if (!y.empty()) bubble("Y", y, colour(yellow), [this] { pressY(); });

  const std::string b = bHint(s);
  if (b.empty()) return;
  const bool page = screen == app::ScreenWorlds || screen == app::ScreenWorldPage;
  const double right = page ? 1208 : 1240, mid = page ? 728 : 748;
  const double w = dc.width(b, 800, 19);
  const double hx = right - 34 - 10 - w;
  tapOnly(dc, "hint:B", dc.rect(hx - 8, mid - 28, w + 44 + 20, 56), [this] { back(); });
  dc.fill(dc.rect(hx, mid - 17, 34, 34), kBCircle, 17);
  dc.textMid("B", 900, colour(darkInk), gfx::Align::Middle, hx, mid, 34, 18);
  dc.textMid(b, 800, colour(ink), gfx::Align::Start, hx + 44, mid, w + 4, 19);
}

}  // namespace ui
