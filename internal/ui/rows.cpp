// One row of the worlds list: name, status line, the other players' faces
// and one button.
#include "ui/rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/ui.h"
#include "ui/wording.h"

namespace ui {

namespace {

constexpr double kRowH = 88;
constexpr const char* kDot = " · ";

bool Intersects(const Rect& a, const Rect& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

// A label of the snapshot that is set and equals `name` (an empty label
// means none, never a world without a name).
bool Is(const std::string& label, const std::string& name) {
  return !label.empty() && label == name;
}

std::vector<worldsync::Member> Others(const app::BackupWorld& w, const app::Snapshot& snap) {
  std::vector<worldsync::Member> out;
  for (const worldsync::Member& m : w.Info.People) {
    if (!isMe(m, snap)) out.push_back(m);
  }
  return out;
}

bool AnyOthers(const app::BackupWorld& w, const app::Snapshot& snap) {
  return std::any_of(w.Info.People.begin(), w.Info.People.end(),
                     [&](const worldsync::Member& m) { return !isMe(m, snap); });
}

void Add(std::string& line, const std::string& part) {
  if (part.empty()) return;
  if (!line.empty()) line += kDot;
  line += part;
}

// The row's button: label, focus id, primary, and what a press does.
struct RowButton {
  std::string label, id;
  bool primary = false;
  enum { None, Play, Cancel, Get, Nothing } does = None;
};

RowButton ChooseButton(const app::BackupWorld& w, const app::Snapshot& s) {
  RowButton b;
  if (w.Remote) {
    b.id = "get:" + w.ID;
    b.label = s.Restoring ? "One moment…" : "Get a copy";
    b.does = s.Restoring ? RowButton::Nothing : RowButton::Get;
  } else if (w.Playable && Is(s.Starting, w.Name)) {
    b = {"Cancel", "play:" + w.ID, false, RowButton::Cancel};
  } else if (Is(s.InPrism, w.ID)) {
    return b;
  } else if (w.Playable && s.Starting.empty() && s.Playing.empty()) {
    b = {w.Host.empty() ? "Play" : "Join " + w.Host, "play:" + w.ID, false, RowButton::Play};
  }
  b.primary = b.id.starts_with("play:") && b.label != "Cancel";
  return b;
}

}  // namespace

float fraction(float v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.f, 1.f);
}

Happening happening(const std::string& name, const std::string& host, const app::Snapshot& s) {
  const bool playing = Is(s.Playing, name), starting = Is(s.Starting, name);
  if (fraction(s.Loading) > 0 && !s.Preparing && (playing || starting)) {
    if (!host.empty() && !playing) return {"Joining " + host + "…", accent, true, true};
    return {"Opening Minecraft…", accent, true, true};
  }
  if (playing) return {"Playing now", accent, true, false};
  if (starting) {
    if (s.Accounts.empty()) return {"Sign in to play", accent, true, false};
    if (!s.PrepProblem.empty()) return {s.PrepProblem, warn, true, false};
    if (s.Preparing) {
      char text[64];
      std::snprintf(text, sizeof text, "Getting Minecraft ready… %d%%",
                    static_cast<int>(100.0 * fraction(s.PrepFraction) + 0.5));
      return {text, accent, true, false};
    }
    if (!host.empty()) return {"Joining " + host + "…", accent, true, false};
    return {"Opening…", accent, true, false};
  }
  if (Is(s.Saving, name)) return {"Saving…", accent, true, false};
  return {};
}

bool playedSince(const std::string& parent, base::Time at, const app::Snapshot& snap) {
  if (parent.empty()) return true;
  for (const app::BackupWorld& w : snap.Backups) {
    if (w.StoreID != parent) continue;
    constexpr auto kMinute = std::chrono::seconds(60);
    if (at > base::Time::max() - kMinute) return false;  // nothing is later
    return w.LastPlayed > at + kMinute;
  }
  return true;
}

std::string worldLine(const app::BackupWorld& w, const app::Snapshot& s) {
  if (w.NotOnDeck) return w.Status;
  if (w.Problem || !w.Playable || s.Accounts.empty()) {
    return w.Where.empty() ? w.Status : w.Where + kDot + w.Status;
  }
  std::string line;
  Add(line, w.Where);
  if (w.Info.Creative) Add(line, "Creative");
  if (!w.Info.ParentName.empty()) {
    std::string copy = "Copy of " + w.Info.ParentName;
    if (!AnyOthers(w, s)) {
      const base::Time at = base::FromUnixMillis(w.Info.ParentAt);
      const std::string then = onDay(at, s.Now);
      if (w.Info.ParentAt > 0 && !then.empty() &&
          then != onDay(base::FromUnixMillis(w.Info.CreatedAt), s.Now) &&
          playedSince(w.Info.Parent, at, s)) {
        copy += " as it was " + then;
      }
      Add(line, copy);
      Add(line, "Just you");
      return line;
    }
    Add(line, copy);
  }
  if (w.LastPlayed > base::Time{}) {
    if (std::string day = onDay(w.LastPlayed, s.Now); !day.empty()) Add(line, "Played " + day);
  }
  return line;
}

double UI::labelWidth(const d& dc, const std::string& text, int weight, double size) {
  constexpr size_t kKept = 512;  // a few labels per screen; never grows without bound
  char head[48];
  std::snprintf(head, sizeof head, "%d %.4f %.4f ", weight, size, dc.s());
  std::string key = head + text;
  if (auto it = widths_.find(key); it != widths_.end()) return it->second;
  if (widths_.size() >= kKept) widths_.clear();
  const double w = dc.width(text, weight, size);
  widths_.emplace(std::move(key), w);
  return w;
}

void UI::backupRow(const d& dc, double x, double y, double w, double ry,
                   const app::BackupWorld& world) {
  const Rect row = dc.rect(x, y, w, kRowH);
  const double right = x + w - 16;
  const RowButton b = ChooseButton(world, snap);
  // A long host name cuts its "Join" label rather than push the button
  // over the row's name.
  const double bw =
      b.id.empty() ? 0 : std::min(labelWidth(dc, b.label, 900, 17) + 40, (right - x) / 2);
  const double o = b.id.empty() ? right : right - 18 - bw;

  // Out of view the row still registers its targets and its label (focus
  // moves reach it and scroll it in), but draws nothing.
  const scroller& sc = scroll("backups");
  const bool seen = Intersects(row, sc.view);

  std::vector<worldsync::Member> others =
      seen ? Others(world, snap) : std::vector<worldsync::Member>{};
  const int n = seen ? static_cast<int>(others.size()) : 0;
  const double m = n > 0 ? o - dc.facesWidth(n, 34) : o;

  bool hov = false, foc = false;
  if (!world.Remote) {
    const std::string id = "open:" + world.ID;
    std::tie(hov, foc) = hitIn(
        dc, id, dc.rect(x, y, o - x, kRowH),
        [this, id = world.ID] {
          if (Do) Do->OpenWorld(id);
        },
        "backups", static_cast<float>(ry), static_cast<float>(kRowH));
  }

  Action act;
  switch (b.does) {
    case RowButton::Play:
      act = [this, world] {
        if (Do) Do->PlayBackup(world);
      };
      break;
    case RowButton::Cancel:
      act = [this] {
        if (Do) Do->CancelStart();
      };
      break;
    case RowButton::Get:
      act = [this, id = world.ID, name = world.Name] {
        if (Do) Do->BringBackRemote(id, name);
      };
      break;
    default:
      break;  // "One moment…" takes presses and does nothing
  }

  if (!seen) {
    if (!b.id.empty()) {
      labels[b.id] = b.label;
      hitIn(dc, b.id, dc.rect(right - bw, y + 22, bw, 44), std::move(act), "backups",
            static_cast<float>(ry + 22), 44);
    }
    return;
  }

  dc.fill(row, colour(hov ? tintStrong : tint), 14);
  if (n > 0) faces(dc, others, m, y + 44, 34);
  if (!b.id.empty()) {
    button(dc, b.id, b.label, b.primary, std::move(act), "backups", right - bw, y + 22, bw, 44, 17,
           ry + 22);
  }

  const Happening h = happening(world.Name, world.Host, snap);
  std::string status;
  int role = world.Problem ? warn : softInk;
  if (Is(snap.InPrism, world.ID)) {
    status = "Opening in Prism…";
    role = accent;
  } else if (h.on) {
    status = h.text;
    role = h.colour;
  } else if (!world.Host.empty()) {
    status = world.Host + " is playing";
  } else {
    status = worldLine(world, snap);
  }

  const double L = m - 16 - (x + 24);
  const double top = status.empty() ? y + 32 : y + 17;
  const double named = dc.text1(world.Name, 800, colour(ink), x + 24, top, L - 24, 21);
  if (!world.Remote) dc.more(x + 24 + named + 3, top + 15, 20);
  if (!status.empty()) {
    dc.text(status, 600, colour(role), gfx::Align::Start, 1, x + 24, y + 49, L, 17);
  }
  if (h.bar) {
    dc.fill(dc.rect(x + 24, y + 76, L, 4), colour(outline), 2);
    dc.fill(dc.rect(x + 24, y + 76, L * fraction(snap.Loading), 4), colour(green), 2);
  }
  if (foc) ring(dc, row, 14);
}

}  // namespace ui
