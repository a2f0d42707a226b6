// The right-hand column of the main screen (the accounts and the Friends
// section with requests, the groups tree and suggestions) and the friend
// page.
#include <algorithm>
#include <cmath>

#include "gfx/shaper.h"
#include "ui/look.h"
#include "ui/tree.h"
#include "ui/ui.h"
#include "ui/wording.h"

namespace ui {

namespace {

constexpr double kAccountStep = 70, kAccountsTop = 106;
constexpr double kRequestStep = 60, kSuggestionStep = 60;
constexpr size_t kSuggestionsShown = 4;
constexpr size_t kShortName = 11;  // code points; a shorter name is asked by name

std::string Id(int64_t v) { return std::to_string(v); }

// "Met " and where, and the first friend in common when it fits.
std::string SuggestedLine(const d& dc, const worldsync::Suggestion& s, double space) {
  std::string line = "Met " + (s.Where.empty() ? std::string("in Minecraft") : s.Where);
  if (s.Knows.empty()) return line;
  std::string more = line + " · Friends with " + s.Knows.front();
  return dc.width(more, 700, 16) > space ? line : more;
}

}  // namespace

void UI::person(const d& dc, const std::string& name, const std::string& second, gfx::Colour c,
                double x, double mid, double width) {
  if (second.empty()) {
    dc.textMid(name, 800, colour(ink), gfx::Align::Start, x, mid, width, 20);
    return;
  }
  dc.text(name, 800, colour(ink), gfx::Align::Start, 1, x, mid - 24, width, 20);
  dc.text(second, 700, c, gfx::Align::Start, 1, x, mid + 2, width, 16);
}

void UI::playersCard(const d& dc, double x, double w) {
  dc.text("Playing as", 900, colour(ink), gfx::Align::Start, 1, x + 40, 58, w - 80, 26);
  const std::vector<std::string>& accounts = snap.Accounts;
  const size_t n = accounts.size();
  const double B = PadMode ? 692 : 752;
  // Too many accounts leave the Friends area no height: then everything
  // below "Playing as" scrolls as that area.
  const bool whole = n >= (PadMode ? 7u : 8u);

  // The accounts, the add link and the Friends heading from `top`; the
  // heading's top F.
  auto column = [&](double top, const std::string& area, double y0) {
    double y = top;
    for (const std::string& name : accounts) {
      const Rect r = dc.rect(x + 24, y, w - 48, 64);
      auto [hov, foc] = hitIn(
          dc, "acct:" + name, r,
          [this, name] {
            if (Do) Do->SwitchAccount(name);
          },
          area, static_cast<float>(y - y0), 64);
      const bool many = n > 1, mine = name == snap.Current;
      if (many && (hov || mine)) dc.fill(r, colour(tint), 14);
      auto uuid = snap.UUIDs.find(name);
      face(dc, name, uuid == snap.UUIDs->end() ? "" : uuid->second, x + 40, y + 6, 52);
      double nameW = w - 148;
      if (many && mine) {
        dc.textMid("Selected", 700, colour(accent), gfx::Align::End, x + w - 200, y + 32, 160, 16);
        nameW -= labelWidth(dc, "Selected", 700, 16) + 16;
      }
      dc.textMid(name, 800, colour(ink), gfx::Align::Start, x + 108, y + 32, nameW, 22);
      if (foc) ring(dc, r, 14);
      y += kAccountStep;
    }
    addLink(
        dc, "addacct", "Add another Minecraft account",
        [this] {
          if (Do) Do->AddAccount();
        },
        x + 24, y + 2, area, y + 2 - y0);
    const double F = y + 60;
    dc.text("Friends", 900, colour(ink), gfx::Align::Start, 1, x + 40, F + 4, 300, 26);
    small(
        dc, "addfriend", "Add a friend",
        [this] {
          if (Do) Do->ShowScreen(app::ScreenAddFriend);
        },
        area, x + w - 40, F + 22, F + 1 - y0);
    return F;
  };

  scroller& sc = scroll("friends");
  double top = 0;
  if (whole) {
    top = kAccountsTop;
  } else {
    top = column(kAccountsTop, "", 0) + 52;
  }
  sc.view = dc.rect(x + 12, top, w - 24, B - top);
  carry.view = sc.view;
  sc.clamp();
  const double viewH = B - top;
  pointerArea(carry.tag, sc.view);
  scrollArea(dc, sc, [&] {
    const double T = top - sc.off;
    double h = 0;
    if (whole) {
      const double F = column(T, "friends", T);
      h = (F + 52 - T) + friendsList(dc, x, w, F + 52, T);
    } else {
      h = friendsList(dc, x, w, T, T);
    }
    sc.max = static_cast<float>(std::max(0.0, h - viewH));
  });
  if (const float before = sc.off; (sc.clamp(), sc.off != before) && gtx_) gtx_->RedrawAt(now_);

  if (snap.NewGroup != newGroup) {
    if (snap.NewGroup != 0) reveal = "group:" + Id(snap.NewGroup);
    newGroup = snap.NewGroup;
  }
  if (carry.went && homeOf(*carry.went, snap.Groups) == carry.to) {
    reveal = carry.went->id();
    carry.went.reset();
  }
  if (!reveal.empty()) {
    if (const target* t = find(reveal)) {
      const float before = scroll(t->scroll).off;
      scrollTo(*t);
      if (!t->scroll.empty() && scroll(t->scroll).off != before && gtx_) gtx_->RedrawAt(now_);
      reveal.clear();
    }
  }
  carried(dc, sc);
}

double UI::friendsList(const d& dc, double x, double w, double T, double y0) {
  const double R = x + w - 40;
  const std::string area = "friends";
  auto top = [&](double y) { return static_cast<float>(y - y0); };

  double y = T + 4;
  for (const worldsync::Friend& f : snap.Asks) {
    const std::string id = Id(f.ID);
    face(dc, f.Name, f.UUID, x + 40, y + 4, 44);
    const double no = small(
        dc, "no:" + id, "No",
        [this, f] {
          if (Do) Do->AnswerAsk(f, false);
        },
        area, R, y + 26, top(y + 5));
    const double yw = labelWidth(dc, "Yes", 900, 16) + 36, yx = no - 10 - yw;
    button(
        dc, "yes:" + id, "Yes", true,
        [this, f] {
          reveal = "who:" + Id(f.ID);
          if (Do) Do->AnswerAsk(f, true);
        },
        area, yx, y + 5, yw, 42, 16, top(y + 5));
    const double tw = yx - 12 - (x + 100);
    dc.text(f.Name, 800, colour(ink), gfx::Align::Start, 1, x + 100, y + 2, tw, 20);
    dc.text("Wants to be friends", 700, colour(softInk), gfx::Align::Start, 1, x + 100, y + 28, tw,
            16);
    y += kRequestStep;
  }

  tree t{*this, dc, snap};
  t.x = static_cast<float>(x + 24);
  t.w = static_cast<float>(w - 48);
  t.y0 = static_cast<float>(y0);
  t.scroll = area;
  for (const worldsync::Group& g : snap.Groups) {
    for (const worldsync::Member& m : g.People) t.home[m.ID] = g.ID;
  }
  const double G = t.draw(static_cast<float>(T + kRequestStep * snap.Asks.size()));

  const auto& sug = snap.Suggested.get();
  if (sug.empty()) return G + 14 - T;
  dc.text("Suggested", 900, colour(ink), gfx::Align::Start, 1, x + 40, G + 14, 300, 26);
  y = G + 62;
  const bool cut = sug.size() > kSuggestionsShown && !moreSug;
  const size_t rows = cut ? kSuggestionsShown - 1 : sug.size();
  for (size_t i = 0; i < rows; ++i) {
    const worldsync::Suggestion& s = sug[i];
    face(dc, s.Name, s.UUID, x + 40, y + 4, 44);
    double end = R;
    if (s.Asked) {
      const double lw = labelWidth(dc, "You asked", 800, 16);
      end = R - lw;
      dc.textMid("You asked", 800, colour(softInk), gfx::Align::End, end, y + 26, lw, 16);
    } else {
      end = small(
          dc, "add:" + Id(s.ID), "Add",
          [this, name = s.Name] {
            if (Do) Do->AddFriend(name);
          },
          area, R, y + 26, top(y + 5));
    }
    const double space = end - 12 - (x + 100);
    person(dc, s.Name, SuggestedLine(dc, s, space), colour(softInk), x + 100, y + 26, space);
    y += kSuggestionStep;
  }
  if (cut) {
    const double mw = labelWidth(dc, "More", 800, 16) + 32;
    small(
        dc, "moresug", "More", [this] { moreSug = true; }, area, x + 40 + mw, y + 25, top(y + 4));
    return y + 56 - T;
  }
  return y - T;
}

void UI::friendPage(const d& dc) {
  const worldsync::Friend& f = snap.Friend;
  dc.fill(dc.rect(340, 150, 600, 420), colour(panel), 20);
  face(dc, f.Name, f.UUID, 376, 182, 72);
  if (!f.Minecraft.empty()) {
    dc.text(f.Name, 900, colour(ink), gfx::Align::Start, 1, 468, 186, 436, 28);
    dc.text(f.Minecraft + " in Minecraft", 700, colour(softInk), gfx::Align::Start, 1, 469, 224,
            436, 17);
  } else {
    dc.textMid(f.Name, 900, colour(ink), gfx::Align::Start, 468, 218, 436, 28);
  }
  oneField(dc, 340, 220, 600, 350, "What you call them", f.Minecraft.empty() ? f.Name : f.Minecraft,
           "Save", snap.Sending, [this](const std::string& name) {
             if (Do) Do->NameFriend(name);
           });

  const bool armed = f.ID != 0 && dropping == f.ID;
  std::string text = "Remove friend";
  if (armed) {
    text = gfx::DecodeUtf8(f.Name).size() < kShortName ? "Remove " + f.Name + "?" : "Remove them?";
  }
  const double bw = labelWidth(dc, text, 800, 16) + 32;
  small(
      dc, "unfriend", text,
      [this, armed, id = f.ID] {
        if (snap.Sending) return;
        if (!armed) {
          dropping = id;
        } else if (Do) {
          Do->RemoveFriend();
        }
      },
      "", 376 + bw, 506, 0);

  if (!armed || !snap.FormProblem.empty()) return;
  std::vector<std::string> worlds;
  for (const app::BackupWorld& w : snap.Backups) {
    if (!w.Mine) continue;
    const auto& people = w.Info.People;
    if (std::any_of(people.begin(), people.end(),
                    [&](const worldsync::Member& m) { return m.ID == f.ID; })) {
      worlds.push_back(w.Name);
    }
  }
  if (worlds.empty()) return;
  dc.text(f.Name + " can still play " + joined(worlds, "and") + ".", 700, colour(softInk),
          gfx::Align::Start, 2, 376, 420, 528, 17);
}

}  // namespace ui
