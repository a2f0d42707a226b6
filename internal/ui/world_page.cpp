// The world page: the header with its main button, the history of the
// world on the left, and who can play it on the right.
#include <algorithm>
#include <cmath>

#include "ui/history.h"
#include "ui/look.h"
#include "ui/rows.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr double kRight = 760;  // the left side's right edge
constexpr double kNameX = 150;  // where the name starts, right of Back
constexpr double kPeopleTop = 116;
constexpr double kPersonRow = 54;  // the people view shows whole rows once it scrolls

// A copy the player made of another world: only these are renamed or
// thrown away.
bool OwnCopy(const app::BackupWorld& w) { return w.Mine && !w.Info.ParentName.empty(); }

bool Is(const std::string& label, const std::string& name) {
  return !label.empty() && label == name;
}

// Why a row cannot be played here.
std::string Reason(const app::BackupWorld& w) {
  if (w.NotOnDeck) return "It has mods, so play it on a PC or Mac.";
  if (w.Path.empty()) return w.Status;
  if (w.Where.empty()) return "This one opens in the Minecraft Launcher";
  if (w.Where.starts_with("Bedrock")) return "This one opens in Minecraft " + w.Where;
  return "This one opens in " + w.Where;
}

}  // namespace

void UI::worldPage(const d& dc) {
  const app::BackupWorld& row = snap.Page.World;
  backButton(dc);
  midX = std::round(780 * dc.s());

  // The main button: only for a world that plays here while nothing else
  // starts or plays.
  double R = kRight;
  const bool startingThis = Is(snap.Starting, row.Name);
  const bool busyElsewhere = !snap.Starting.empty() && !startingThis;
  if (row.Playable && snap.Playing.empty() && !Is(snap.InPrism, row.ID) && !busyElsewhere) {
    const char* text = startingThis ? "Cancel" : row.Host.empty() ? "Play" : "Join";
    Action act = [this, row, startingThis] {
      if (!Do) return;
      if (startingThis) {
        Do->CancelStart();
      } else {
        Do->PlayBackup(row);
      }
    };
    const double bw = std::max(labelWidth(dc, text, 900, 22) + 56, 120.0);
    const std::string id = "play:" + row.ID;
    main = id;
    button(dc, id, text, !startingThis, std::move(act), "", kRight - bw, 30, bw, 56, 22, 0);
    R = kRight - (bw + 20);
  }
  const double w = R - kNameX;

  // The header: what happens to the world, else where it lives (with
  // Rename for an idle own copy), else why it does not play here.
  if (const Happening h = happening(row.Name, row.Host, snap); h.on) {
    dc.text(row.Name, 900, colour(ink), gfx::Align::Start, 1, kNameX, 30, w, 30);
    dc.text(h.text, 700, colour(h.colour), gfx::Align::Start, 1, 151, 68, w, 17);
    if (h.bar) {
      dc.fill(dc.rect(151, 94, R - 170, 4), colour(outline), 2);
      dc.fill(dc.rect(151, 94, fraction(snap.Loading) * (R - 170), 4), colour(green), 2);
    }
  } else if (row.Playable) {
    const bool rename = OwnCopy(row) && snap.Starting.empty() && snap.Playing.empty();
    const double rw = rename ? labelWidth(dc, "Rename", 800, 16) + 32 : 0;
    double top = 34;
    if (!row.Where.empty()) {
      dc.text(row.Where, 700, colour(softInk), gfx::Align::Start, 1, 152, 70, w, 17);
      top = 26;
    }
    const double nameW =
        dc.text1(row.Name, 900, colour(ink), kNameX, top, rename ? w - (20 + rw) : w, 34);
    if (rename) {
      small(
          dc, "rename", "Rename",
          [this, row] {
            app::Renaming r;
            r.World = row;
            r.Name = row.Name;
            if (Do) Do->OpenRename(r);
          },
          "", kNameX + nameW + 20 + rw, top + 24, 0);
    }
  } else {
    dc.text(row.Name, 900, colour(ink), gfx::Align::Start, 1, kNameX, 26, w, 34);
    dc.text(Reason(row), 700, colour(softInk), gfx::Align::Start, 1, 152, 70, w, 17);
  }

  // The bottom of the history, above Throw away for a playable own copy.
  double B = PadMode ? 712 : 776;
  if (row.Playable && OwnCopy(row)) {
    B -= 76;
    // Like every button of a request under way, it waits while one runs.
    const bool sending = snap.Sending;
    const char* text = sending ? "One moment…" : "Throw away";
    const double tw = labelWidth(dc, text, 800, 16) + 32;
    button(
        dc, "throw", text, false,
        [this, row, sending] {
          if (Do && !sending) Do->ThrowAway(row);
        },
        "", 40, B + 12, tw, 46, 16, 0);
    dc.textMid("You can bring it back from " + row.Info.ParentName + "'s page for 30 days", 700,
               colour(softInk), gfx::Align::Start, 40 + tw + 16, B + 35, 500, 17);
  }

  historyArea(*this, dc, B);

  if (!row.Playable) {
    main = "copy";
    return;
  }

  // Who can play, in the right-hand panel.
  dc.fill(dc.rect(800, 32, 440, 736), colour(panel), 20);
  dc.text("Who can play", 900, colour(ink), gfx::Align::Start, 1, 836, 58, 250, 26);
  const double G = PadMode ? 700 : 752;
  scroller& sc = scroll("people");
  const bool scrolled = sc.max > 0;
  const double H = scrolled ? std::trunc((G - 120) / kPersonRow) * kPersonRow + 4 : G - kPeopleTop;
  sc.view = dc.rect(812, kPeopleTop, 416, H);
  sc.clamp();
  const float before = sc.off;
  scrollArea(dc, sc, [&] {
    const double y = kPeopleTop - sc.off;
    const double h = row.Mine && !snap.Accounts.empty() ? whoCanPlay(dc, 800, 440, y, snap)
                                                        : worldPeople(dc, 800, 440, y, snap);
    sc.max = static_cast<float>(std::max(0.0, h - H));
    sc.clamp();
  });
  // Fitting or not changes the view's height, and a shorter content the
  // offset: draw once more with the right ones.
  if ((sc.off != before || (sc.max > 0) != scrolled) && gtx_) gtx_->RedrawAt(now_);
}

}  // namespace ui
