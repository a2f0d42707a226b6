// The form cards: a card in the middle of the canvas with a title, one or
// two fields, sometimes the game-mode chooser, a main button and Cancel.
// They check nothing themselves: the hub answers through the snapshot (a
// problem text, a busy flag or another screen).
#include <algorithm>

#include "gfx/shaper.h"
#include "ui/history.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr const char* kMoment = "One moment…";
constexpr double kTitleX = 376, kTitleW = 528;

void Card(const d& dc, double x, double y, double w, double h) {
  dc.fill(dc.rect(x, y, w, h), colour(panel), 20);
}

void Title(const d& dc, const std::string& title, double top) {
  dc.text(title, 900, colour(ink), gfx::Align::Start, 1, kTitleX, top, kTitleW, 28);
}

void ModeLabel(const d& dc, double y) {
  dc.text("Game mode", 800, colour(labelInk), gfx::Align::Start, 1, kTitleX, y, 300, 18);
}

size_t CodePoints(const std::string& s) { return gfx::DecodeUtf8(s).size(); }

}  // namespace

void UI::oneField(const d& dc, double x, double y, double w, double h, const std::string& label,
                  const std::string& placeholder, const std::string& text, bool busy,
                  std::function<void(const std::string&)> submit) {
  field(dc, "name", label, placeholder, x + 36, y + 96, w - 72);
  if (!snap.FormProblem.empty() && nameEd.Text() == sent) {
    dc.text(snap.FormProblem, 700, colour(warn), gfx::Align::Start, 2, x + 36, y + 200, w - 72, 18);
  }
  const std::string shown = busy ? kMoment : text;
  main = "add";
  mainLabel = shown;
  const double bw = labelWidth(dc, shown, 900, 18) + 56;
  const double right = x + w - 36, top = y + h - 92;
  Action act;
  if (!busy) {
    act = [this, submit = std::move(submit)] {
      sent = nameEd.Text();
      if (submit) submit(std::string(sent));
    };
  }
  button(dc, "add", shown, true, std::move(act), "", right - bw, top, bw, 56, 18, 0);
  button(
      dc, "cancel", "Cancel", false, [this] { goBack(); }, "", right - bw - 16 - 130, top, 130, 56,
      18, 0);
}

void UI::modes(const d& dc, double x, double y, double w, const std::string& current,
               std::function<void(const std::string&)> choose) {
  static constexpr std::pair<const char*, const char*> kModes[] = {{"survival", "Survival"},
                                                                   {"creative", "Creative"}};
  modeOn = "mode:" + current;
  dc.fill(dc.rect(x, y, w, 52), colour(tint), 14);
  const double fw = (w - 8) / 2;
  for (int i = 0; i < 2; ++i) {
    const std::string key = kModes[i].first;
    const double ox = x + 4 + i * fw;
    const Rect r = dc.rect(ox, y + 4, fw, 44);
    auto [hov, foc] = hitIn(
        dc, "mode:" + key, r,
        [choose, key] {
          if (choose) choose(key);
        },
        "", 0, 52);
    const bool on = key == current;
    if (on) {
      dc.fill(r, colour(ink), 11);
    } else if (hov) {
      dc.fill(r, colour(tintStrong), 11);
    }
    dc.textMid(kModes[i].second, 800, colour(on ? skyBottom : ink), gfx::Align::Middle, ox, y + 26,
               fw, 18);
    if (foc) ring(dc, r, 11);
  }
}

void UI::oneFieldForm(const d& dc, const char* title, const char* label, const char* placeholder,
                      const char* button, void (Actions::*action)(const std::string&)) {
  form = OneField{title, label, placeholder, button};
  Card(dc, 340, 180, 600, 350);
  Title(dc, title, 212);
  oneField(dc, 340, 180, 600, 350, label, placeholder, button, snap.Sending,
           [this, action](const std::string& name) {
             if (Do) (Do->*action)(name);
           });
}

void UI::groupCard(const d& dc) {
  worldsync::Group g;
  for (const worldsync::Group& each : snap.Groups) {
    if (each.ID == snap.Rename.Group) {
      g = each;
      break;
    }
  }
  oneFieldForm(dc, "Group", "Name", "", "Save", &Actions::GiveName);

  const bool armed = g.ID != 0 && g.ID == dropping;
  std::string text = "Delete group";
  if (armed) text = CodePoints(g.Name) < 11 ? "Delete " + g.Name + "?" : "Delete it?";
  Action act;
  if (!snap.Sending && g.ID != 0) {
    if (armed) {
      act = [this, id = g.ID] {
        if (Do) Do->DropGroup(id);
      };
    } else {
      act = [this, id = g.ID] { dropping = id; };
    }
  }
  small(dc, "dropgroup", text, std::move(act), "", kTitleX + dc.width(text, 800, 16) + 32, 466, 0);

  if (!armed || !snap.FormProblem.empty()) return;
  const bool friends = std::any_of(snap.Friends.begin(), snap.Friends.end(), [&](const auto& f) {
    return std::find(g.All.begin(), g.All.end(), f.ID) != g.All.end();
  });
  if (!friends) return;
  dc.text(g.Plays.empty() ? "Everyone in it stays your friend."
                          : "Everyone in it stays your friend and can still play the same worlds.",
          700, colour(softInk), gfx::Align::Start, 2, kTitleX, 380, kTitleW, 17);
}

void UI::newCopyPage(const d& dc) {
  const app::NewCopy& c = snap.NewCopy;
  Card(dc, 340, 120, 600, 520);
  Title(dc, "New copy of " + c.World.Name, 152);
  dc.text(c.Moment.Now ? "As it is now" : "As it was " + wasWhen(c.Moment.At, snap.Now), 700,
          colour(softInk), gfx::Align::Start, 1, 377, 192, kTitleW, 17);
  ModeLabel(dc, 398);
  const bool busy = snap.Sending || !snap.Copying.empty();
  oneField(dc, 340, 154, 600, 486, "Name", "", "Play", busy,
           [this, world = c.World, moment = c.Moment, drawn = mode](const std::string& name) {
             if (Do) Do->StartCopy(world, moment, name, drawn);
           });
  modes(dc, kTitleX, 430, kTitleW, mode, [this](const std::string& m) { mode = m; });
}

void UI::newWorldCard(const d& dc) {
  const bool deck = snap.DeckMode;
  const bool linkProblem = !deck && !snap.NewWorld.LinkProblem.empty() && addrEd.Text() == sentLink;
  const double height = deck ? 450 : linkProblem ? 590 : 560;
  Card(dc, 340, 100, 600, height);
  Title(dc, "New world", 132);

  field(dc, "name", "Name", "", kTitleX, 196, kTitleW);
  if (!snap.FormProblem.empty() && nameEd.Text() == sent) {
    dc.text(snap.FormProblem, 700, colour(warn), gfx::Align::Start, 1, kTitleX, 288, kTitleW, 16);
  }
  ModeLabel(dc, 318);
  modes(dc, kTitleX, 350, kTitleW, mode, [this](const std::string& m) { mode = m; });
  if (!deck) {
    field(dc, "addr", "Mod (optional)", "", kTitleX, 428, kTitleW);
    if (linkProblem) {
      dc.text(snap.NewWorld.LinkProblem, 700, colour(warn), gfx::Align::Start, 2, kTitleX, 520,
              kTitleW, 16);
    }
  }

  // The texts are read when the press is handled, so what was typed in the
  // same frame as Enter goes with it; the mode is the one drawn.
  const double top = 100 + height - 92;
  auto start = [this, deck, drawn = mode](bool pick) {
    return [this, deck, drawn, pick] {
      sent = nameEd.Text();
      sentLink = deck ? "" : addrEd.Text();
      if (Do) Do->StartNewWorld(sent, drawn, sentLink, pick);
    };
  };
  const double bw = labelWidth(dc, "Play", 900, 18) + 56;
  button(dc, "add", "Play", true, start(false), "", 904 - bw, top, bw, 56, 18, 0);
  button(
      dc, "cancel", "Cancel", false, [this] { goBack(); }, "", 904 - bw - 16 - 130, top, 130, 56,
      18, 0);
  main = "add";
  mainLabel = "Play";
  textLink(dc, "more", "More options", start(true), 368, top + 6);
}

void UI::connect(const d& dc) {
  Card(dc, 340, 150, 600, 470);
  Title(dc, "Back up to a server", 182);
  field(dc, "name", "Invite link or server address", "Paste it here", kTitleX, 246, kTitleW);
  field(dc, "addr", "Key (not needed with a link)", "", kTitleX, 356, kTitleW);
  if (!snap.ConnectProblem.empty()) {
    dc.text(snap.ConnectProblem, 700, colour(warn), gfx::Align::Start, 2, kTitleX, 460, kTitleW,
            18);
  }

  // Drawn here rather than by button: this card records no label and
  // leaves `main` unset.
  const bool busy = snap.Connecting;
  const char* text = busy ? kMoment : "Connect";
  const double bw = labelWidth(dc, text, 900, 18) + 48;
  const Rect add = dc.rect(904 - bw, 528, bw, 56);
  Action act;
  if (!busy) {
    act = [this] {
      if (Do) Do->Connect(nameEd.Text(), addrEd.Text());
    };
  }
  auto [hov, foc] = hit(dc, "add", add, std::move(act));
  dc.fill(add, colour(hov ? greenHover : green), 14);
  dc.textMid(text, 900, colour(greenInk), gfx::Align::Middle, 904 - bw, 556, bw, 18);
  if (foc) ring(dc, add, 14);

  const Rect cancel = dc.rect(904 - bw - 156, 528, 140, 56);
  auto [chov, cfoc] = hit(dc, "cancel", cancel, [this] {
    if (Do) Do->ShowScreen(app::ScreenWorlds);
  });
  dc.stroke(cancel, colour(chov ? accent : outline), 14, 2);
  dc.textMid("Cancel", 800, colour(ink), gfx::Align::Middle, 904 - bw - 156, 556, 140, 18);
  if (cfoc) ring(dc, cancel, 14);
}

}  // namespace ui
