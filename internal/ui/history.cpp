// The history timeline: building its lines, drawing them, and the wording
// of moments and copies.
#include "ui/history.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>

#include "ui/look.h"
#include "ui/rows.h"
#include "ui/wording.h"

namespace ui {

namespace {

constexpr int64_t kTenMinutesMs = 10 * 60 * 1000;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr gfx::Colour kLine{255, 255, 255, 153};

bool Is(const std::string& label, const std::string& name) {
  return !label.empty() && label == name;
}

// "4:05 pm"; empty when the calendar cannot place the time.
std::string Clock(base::Time t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return "";
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char out[16];
  std::snprintf(out, sizeof out, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "am" : "pm");
  return out;
}

std::string Joined(const std::string& day, const std::string& clock) {
  if (day.empty() || clock.empty()) return day + clock;
  return day + ", " + clock;
}

std::vector<worldsync::Member> Others(const std::vector<worldsync::Member>& people,
                                      const app::Snapshot& snap) {
  std::vector<worldsync::Member> out;
  for (const worldsync::Member& m : people) {
    if (!isMe(m, snap)) out.push_back(m);
  }
  return out;
}

// Whether anything a timeline line centred on `c` draws can show in the
// view: from the branch coming down from the line above to its band's
// bottom.
bool InView(const d& dc, const scroller& sc, double c) {
  if (sc.view.width() <= 0 || sc.view.height() <= 0) return false;
  const double ps = dc.s() > 0 ? dc.s() : 1;
  return c + 40 > sc.view.y0 / ps && c - 95 < sc.view.y1 / ps;
}

}  // namespace

std::vector<line> history(const std::vector<app::Moment>& moments,
                          const std::vector<app::BackupWorld>& copies) {
  const int n = static_cast<int>(moments.size());
  // The first moment of each version that was not copied in.
  std::unordered_map<int64_t, int> byVersion;
  // Over the moments not live, in order: the earliest time so far and where
  // it was first reached. The first such moment no later than a time is
  // where that running earliest first drops to it.
  std::vector<std::pair<int64_t, int>> earliest;
  int lastUsable = -1;
  for (int i = 0; i < n; ++i) {
    const app::Moment& m = moments[i];
    if (m.From.empty() && m.Version > 0) byVersion.emplace(m.Version, i);
    if (m.Live) continue;
    const int64_t at = base::UnixMillis(m.At);
    if (earliest.empty() || at < earliest.back().first) earliest.emplace_back(at, i);
    if (i == n - 1) lastUsable = i;
  }
  std::vector<std::vector<const app::BackupWorld*>> under(moments.size());
  for (const app::BackupWorld& c : copies) {
    int at = -1;
    if (c.Info.ParentVersion > 0) {
      if (auto it = byVersion.find(c.Info.ParentVersion); it != byVersion.end()) at = it->second;
    }
    if (at < 0) {
      const int64_t p = c.Info.ParentAt;
      const int64_t limit = p > std::numeric_limits<int64_t>::max() - kTenMinutesMs
                                ? std::numeric_limits<int64_t>::max()
                                : p + kTenMinutesMs;
      // earliest is falling in time: find its first entry at or below limit.
      auto it = std::partition_point(earliest.begin(), earliest.end(),
                                     [&](const auto& e) { return e.first > limit; });
      at = it != earliest.end() ? it->second : lastUsable;
    }
    if (at >= 0) under[at].push_back(&c);
  }
  std::vector<line> lines;
  lines.reserve(moments.size() + copies.size());
  for (int i = 0; i < n; ++i) {
    const int from = static_cast<int>(lines.size());
    lines.push_back(line{&moments[i], nullptr, -1});
    for (const app::BackupWorld* c : under[i]) lines.push_back(line{&moments[i], c, from});
  }
  return lines;
}

bool pickable(const line& l, const app::BackupWorld& row) {
  return !l.copy && l.m && !l.m->Live && l.m->From.empty() && (row.Playable || l.m->Taken != 0);
}

bool hasMoment(const std::vector<line>& lines, const std::string& key,
               const app::BackupWorld& row) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const line& l) { return pickable(l, row) && app::Key(*l.m) == key; });
}

std::string pickedKey(const std::vector<line>& lines, const std::string& picked,
                      const app::BackupWorld& row) {
  if (!picked.empty() && hasMoment(lines, picked, row)) return picked;
  for (const line& l : lines) {
    if (pickable(l, row)) return app::Key(*l.m);
  }
  return "";
}

std::string when(base::Time t, base::Time now) {
  std::string day = onDay(t, now);
  if (day.starts_with("on ")) day.erase(0, 3);
  if (!day.empty()) day[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(day[0])));
  return Joined(day, Clock(t));
}

std::string wasWhen(base::Time t, base::Time now) { return Joined(onDay(t, now), Clock(t)); }

std::string onDate(base::Time t, base::Time now) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  const std::time_t nt = std::chrono::system_clock::to_time_t(now);
  std::tm day{}, today{};
  if (!localtime_r(&tt, &day) || !localtime_r(&nt, &today)) return "";
  std::string out = std::string("on ") + kMonths[day.tm_mon] + " " + std::to_string(day.tm_mday);
  constexpr auto kFar = std::chrono::hours(24 * 300);
  if (day.tm_year != today.tm_year && now < base::Time::max() - kFar && t > now + kFar) {
    out += ", " + std::to_string(day.tm_year + 1900);
  }
  return out;
}

std::string momentName(const app::Moment& m, base::Time now) {
  if (m.Now || m.Live) return "Now";
  if (!m.From.empty()) return "Copied from " + m.From + " as it was " + wasWhen(m.At, now);
  return when(m.At, now);
}

std::string whoLine(const app::BackupWorld& copy, const app::Snapshot& snap) {
  if (!copy.Host.empty()) return copy.Host + " is playing";
  std::vector<const std::string*> names;
  for (const worldsync::Member& m : copy.Info.People) {
    if (!isMe(m, snap)) names.push_back(&m.Name);
  }
  if (names.empty()) return "Just you";
  if (names.size() <= 3) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + *names[i];
    return out + " and you";
  }
  return *names[0] + ", " + *names[1] + ", you and " + std::to_string(names.size() - 2) + " more";
}

double UI::copyButton(const d& dc, const app::Moment& m, double right, double mid, double top,
                      const app::Snapshot& s, const app::BackupWorld& row) {
  std::string text = row.Playable ? "Start a new copy" : "Bring back";
  Action act = [this, row, m] {
    if (Do) Do->OpenCopy(row, m);
  };
  if (!s.Copying.empty() || s.Restoring) {
    text = "One moment…";
    act = nullptr;
  } else if (row.Playable && (!s.Starting.empty() || !s.Playing.empty() || !s.Saving.empty())) {
    return right;
  }
  if (InView(dc, scroll("history"), mid)) {
    return small(dc, "copy", text, std::move(act), "history", right, mid, top);
  }
  // Out of view: registered where it would be, not drawn.
  const double w = labelWidth(dc, text, 800, 16) + 32;
  labels["copy"] = text;
  hitIn(dc, "copy", dc.rect(right - w, mid - 21, w, 42), std::move(act), "history",
        static_cast<float>(top), 42);
  return right - w;
}

void UI::drawHistory(const d& dc, const std::vector<line>& lines, const std::string& picked,
                     double x, double top, double W, double h, double off, const app::Snapshot& s,
                     const app::BackupWorld& row) {
  const scroller& sc = scroll("history");
  const double ps = dc.s() > 0 ? dc.s() : 1;
  const double viewTop = sc.view.y0 / ps, viewBottom = sc.view.y1 / ps;
  auto centre = [&](size_t i) { return top + h * static_cast<double>(i) + h / 2 - off; };
  auto seen = [&](double c) { return InView(dc, sc, c); };
  // A button drawn in view, only registered out of it.
  auto place = [&](bool vis, const std::string& id, const std::string& text, bool primary,
                   Action act, double bx, double by, double bw, double bh, double size, float ct) {
    if (vis) {
      button(dc, id, text, primary, std::move(act), "history", bx, by, bw, bh, size, ct);
      return;
    }
    labels[id] = text;
    hitIn(dc, id, dc.rect(bx, by, bw, bh), std::move(act), "history", ct, static_cast<float>(bh));
  };

  int first = -1, last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].copy) continue;
    if (first < 0) first = static_cast<int>(i);
    last = static_cast<int>(i);
    if (!picked.empty() && seen(centre(i)) && app::Key(*lines[i].m) == picked) {
      dc.fill(dc.rect(x, centre(i) - 35, W, 70), colour(tintStrong), 14);
    }
  }
  if (first >= 0 && sc.view.height() > 0) {
    const double c0 = std::max(centre(first), viewTop - 100);
    const double c1 = std::min(centre(last), viewBottom + 100);
    if (c1 > c0) dc.fill(dc.rect(x + 20, c0, 4, c1 - c0), kLine, 2);
  }

  std::vector<std::pair<Rect, double>> rings;
  for (size_t i = 0; i < lines.size(); ++i) {
    const line& l = lines[i];
    const double c = centre(i);
    const bool vis = seen(c);
    const float ct = static_cast<float>(h * static_cast<double>(i) + 5);
    double R = x + W - 16;

    if (l.copy) {
      const app::BackupWorld& k = *l.copy;
      const double F = x + 98;
      const Rect card = dc.rect(x + 80, c - 35, W - 80, 70);
      if (k.Thrown) {
        const std::string id = "bring:" + k.StoreID;
        const std::string text = s.Sending ? "One moment…" : "Bring back";
        Action act;
        if (!s.Sending) {
          act = [this, k] {
            if (Do) Do->BringBackCopy(k);
          };
        }
        if (vis) {
          dc.branch(static_cast<int>(i) == l.from + 1, kLine, x + 22, centre(l.from), x + 46, c);
          dc.fill(card, colour(tint), 14);
          dc.fill(dc.rect(x + 48, c - 8, 16, 16), kLine, 8);
        }
        const double bw = labelWidth(dc, text, 800, 16) + 32;
        place(vis, id, text, false, std::move(act), R - bw, c - 21, bw, 42, 16, ct);
        if (!vis) continue;
        const double L = R - bw;
        dc.text1(k.Name, 800, colour(softInk), F, c - 27, L - 16 - F, 20);
        std::string gone = "Thrown away";
        if (k.Info.GoneAt > 0) {
          gone += " · Gone for good " + onDate(base::FromUnixMillis(k.Info.GoneAt), s.Now);
        }
        dc.text1(gone, 600, colour(softInk), F, c + 2, L - 16 - F, 16);
        continue;
      }

      const std::string open = "open:" + k.ID;
      if (vis) {
        dc.branch(static_cast<int>(i) == l.from + 1, kLine, x + 22, centre(l.from), x + 46, c);
        dc.fill(card, colour(clicks[open].hovered ? tintStrong : tint), 14);
      }
      if (k.Playable && s.Playing.empty() && (s.Starting.empty() || Is(s.Starting, k.Name))) {
        const bool cancel = Is(s.Starting, k.Name);
        const std::string text = cancel ? "Cancel" : k.Host.empty() ? "Play" : "Join";
        const double b = labelWidth(dc, text, 900, 17) + 40;
        Action act;
        if (cancel) {
          act = [this] {
            if (Do) Do->CancelStart();
          };
        } else {
          act = [this, k] {
            if (Do) Do->PlayBackup(k);
          };
        }
        place(vis, "play:" + k.ID, text, !cancel, std::move(act), R - b, c - 22, b, 44, 17, ct);
        R -= b + 16;
      }
      const Rect area = dc.rect(x + 80, c - 35, R - x - 80, 70);
      const bool foc = hitIn(
                           dc, open, area,
                           [this, page = row.ID, open, id = k.ID] {
                             trail.push_back(page);
                             trailAt.push_back(open);
                             if (Do) Do->OpenWorld(id);
                           },
                           "history", ct, 70)
                           .second;
      if (!vis) continue;
      if (foc) rings.emplace_back(card, 14);
      dc.fill(dc.rect(x + 45, c - 11, 22, 22), colour(ink), 11);
      dc.fill(dc.rect(x + 50, c - 6, 12, 12), colour(skyMiddle), 6);
      const std::vector<worldsync::Member> others = Others(k.Info.People, s);
      if (!others.empty()) {
        const double fw = dc.facesWidth(static_cast<int>(others.size()), 32);
        faces(dc, others, R - fw, c, 32);
        R -= fw + 16;
      }
      const double named = dc.text1(k.Name, 800, colour(ink), F, c - 27, (R - F) - 24, 20);
      dc.more(F + named + 2, c - 13, 20);
      const Happening hap = happening(k.Name, k.Host, s);
      if (hap.on) {
        dc.text1(hap.text, 700, colour(hap.colour), F, c + 2, R - F, 16);
        if (hap.bar) {
          dc.fill(dc.rect(F, c + 25, R - F, 4), colour(outline), 2);
          dc.fill(dc.rect(F, c + 25, fraction(s.Loading) * (R - F), 4), colour(green), 2);
        }
      } else {
        dc.text1(whoLine(k, s), 600, colour(softInk), F, c + 2, R - F, 16);
      }
      continue;
    }

    const app::Moment& m = *l.m;
    const std::string key = app::Key(m);
    const bool isPicked = !picked.empty() && key == picked;
    const Rect band = dc.rect(x, c - 35, W, 70);
    if (pickable(l, row) && !isPicked) {
      auto [hov, foc] = hitIn(
          dc, "m:" + key, band,
          [this, key] {
            this->picked = key;  // the member, not the key drawn
            focus = "copy";
          },
          "history", ct, 70);
      if (vis && hov) dc.fill(band, colour(tint), 14);
      if (vis && foc) rings.emplace_back(band, 14);
    }
    double end = R;
    bool hasButton = false;
    if (isPicked) {
      const double L = copyButton(dc, m, R, c, ct, s, row);
      hasButton = L < R;
      if (hasButton) end = L - 16;
    }
    if (!vis) continue;

    const double ds = m.Now || m.Live ? 22 : 16;
    dc.fill(dc.rect(x + 22 - ds / 2, c - ds / 2, ds, ds), colour(ink), ds / 2);
    double e = R;
    if (!m.Players.empty()) {
      const double fw = dc.facesWidth(static_cast<int>(m.Players.size()), 32);
      e = end - fw;
      faces(dc, m.Players, e, c, 32);
    } else if (hasButton) {
      e = R - 180;
    }
    const double A = x + 92, E = e - 16 - A;
    std::string name;
    if (!m.From.empty() && !playedSince(row.Info.Parent, m.At, s)) {
      name = "Copied from " + m.From;
    } else {
      name = momentName(m, s.Now);
    }
    if (!hasButton) {
      dc.textMid(name, 700, colour(ink), gfx::Align::Start, A, c, E, 19);
      continue;
    }
    dc.text1(name, 800, colour(ink), A, c - 27, E, 20);
    std::string under;
    if (row.Playable) {
      under = !row.Info.Parent.empty() || gfx::DecodeUtf8(row.Name).size() > 16
                  ? "A new copy starts with just you."
                  : "Starts with just you. " + row.Name + " stays as it is.";
    } else if (!row.Path.empty()) {
      under = "It comes back as a new world next to this one.";
    }
    if (!under.empty()) dc.text1(under, 600, colour(softInk), A, c + 2, E, 16);
  }
  for (const auto& [r, radius] : rings) ring(dc, r, radius);
}

void historyArea(UI& u, const d& dc, double bottom) {
  const app::WorldPage& page = u.snap.Page;
  const std::vector<line> lines = history(page.Moments, page.Copies);
  const std::string key = pickedKey(lines, u.picked, page.World);
  scroller& sc = u.scroll("history");
  sc.view = dc.rect(32, 110, 736, bottom - 110);
  sc.max =
      static_cast<float>(std::max(0.0, 80.0 * static_cast<double>(lines.size()) - (bottom - 116)));
  sc.clamp();
  const double off = sc.off;
  u.scrollArea(dc, sc,
               [&] { u.drawHistory(dc, lines, key, 40, 116, 720, 80, off, u.snap, page.World); });
}

}  // namespace ui
