#include "ui/tree.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "mc/mc.h"
#include "ui/look.h"
#include "ui/wording.h"

namespace ui {

namespace {

using worldsync::Group;

constexpr int kMaxDepth = 20;
constexpr float kRowStep = 54;

bool Lists(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool Intersects(const Rect& a, const Rect& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

gfx::Colour Alpha(gfx::Colour c, uint8_t a) {
  c.a = a;
  return c;
}

}  // namespace

int64_t homeOf(const item& it, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    if (it.sub != 0) {
      if (Lists(g.Groups, it.sub)) return g.ID;
      continue;
    }
    for (const worldsync::Member& m : g.People) {
      if (m.ID == it.person) return g.ID;
    }
  }
  return 0;
}

bool fits(const item& it, int64_t group, const std::vector<Group>& groups) {
  if (it.sub == 0) return true;
  return group != it.sub && !inside(groups, it.sub, group);
}

bool hasElsewhere(const item& it, const std::vector<Group>& groups) {
  if (homeOf(it, groups) != 0) return true;
  return std::any_of(groups.begin(), groups.end(),
                     [&](const Group& g) { return fits(it, g.ID, groups); });
}

std::string changeLine(const std::vector<std::string>& gained,
                       const std::vector<std::string>& lost) {
  std::string out;
  if (!gained.empty()) out = "Can now play " + joined(gained, "and");
  if (!lost.empty()) {
    if (!out.empty()) out += ". ";
    out += "Can't play " + joined(lost, "or") + " any more";
  }
  return out;
}

void tree::index() {
  if (indexed_) return;
  indexed_ = true;
  for (const Group& g : s.Groups) byId_.emplace(g.ID, &g);
  for (const worldsync::Friend& f : s.Friends) {
    auto h = home.find(f.ID);
    if (h != home.end()) friendsOf_[h->second].push_back(&f);
  }
}

const Group* tree::group(int64_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

bool tree::onPath(int64_t id) const { return Lists(path_, id); }

bool tree::seen(const Rect& r) const {
  const Rect& v = u.scroll(scroll).view;
  return v.width() <= 0 || Intersects(r, v);
}

bool tree::carried(const item& it) const {
  return u.carry.it && u.carry.it->person == it.person && u.carry.it->sub == it.sub;
}

void tree::target(const Rect& r, bool on, double radius) {
  if (on) {
    c.stroke(r, colour(green), radius, 3);
  } else {
    c.stroke(r, Alpha(colour(outline), 110), radius, 1.5);
  }
}

float tree::draw(float y) {
  index();
  carrying& k = u.carry;
  if (homeMode()) {
    k.rows.clear();
    k.boxes.clear();
  }
  std::unordered_set<int64_t> inner;
  for (const Group& g : s.Groups) inner.insert(g.Groups.begin(), g.Groups.end());
  for (const Group& g : s.Groups) {
    if (!inner.contains(g.ID)) y = box(g, x, w, y, 0) + 8;
  }
  for (const worldsync::Friend& f : s.Friends) {
    if (home.contains(f.ID)) continue;
    friend_(x, w, y, f);
    y += kRowStep;
  }
  if (!homeMode() || !k.it || homeOf(*k.it, s.Groups) == 0) return y;

  // The place of everything in no group, while a grouped item is carried.
  const Rect r = c.rect(x, y + 2, w, 50);
  bool on = false;
  if (k.byPad) {
    auto [hov, foc] = u.hitIn(
        c, "drop:0", r, [ui = &u] { ui->drop(0); }, scroll, y - y0, 54);
    (void)hov;
    if (foc) {
      k.at = gfx::Point{static_cast<float>((x + 130) * c.s()), static_cast<float>((y - 2) * c.s())};
      on = true;
    }
  } else {
    const gfx::Point p{std::round(k.at.x), std::round(k.at.y)};
    on =
        k.view.x0 <= p.x && p.x < k.view.x1 && k.view.y0 <= p.y && p.y < k.view.y1 && u.over() == 0;
  }
  target(r, on, 16);
  c.textMid("Not in a group", 700, colour(softInk), gfx::Align::Start, x + 16, y + 27, 200, 18);
  return y + 58;
}

float tree::height(const Group& g, int depth) {
  index();
  float h = 44;
  bool any = false;
  if (depth < kMaxDepth) {
    path_.push_back(g.ID);
    for (int64_t id : g.Groups) {
      const Group* in = group(id);
      if (!in || onPath(id)) continue;
      h += 8 + height(*in, depth + 1);
      any = true;
    }
    path_.pop_back();
  }
  if (auto it = friendsOf_.find(g.ID); it != friendsOf_.end() && !it->second.empty()) {
    h += kRowStep * static_cast<float>(it->second.size());
    any = true;
  }
  if (homeMode() && !any) h += 36;
  return h + 6;
}

float tree::box(const Group& g, float bx, float bw, float y, int depth) {
  const float H = height(g, depth);
  const double r = std::max(18 - 4 * depth, 8);
  carrying& k = u.carry;
  const Rect boxR = c.rect(bx, y, bw, H);
  const bool seen = this->seen(boxR);
  if (seen) c.fill(boxR, gfx::Colour{255, 255, 255, 22}, r);
  const float hr = homeMode() && H < 89 ? H - 6 : 40;
  const Rect head = c.rect(bx + 4, y + 3, bw - 8, hr);
  const item me{0, g.ID, g.Name, ""};
  const std::string id = std::to_string(g.ID);
  float budget = bw - 32;
  if (!homeMode()) {
    const checkState st = checks->state(g);
    u.row(
        c, "g:" + id, head,
        [press = press, ch = rowPress(*checks, g)] {
          if (press) press(ch);
        },
        scroll, y + 3 - y0);
    c.check(st, x + w - 44, y + 9, 28);
    budget = bw - 76;
  } else if (k.it && k.byPad) {
    if (fits(*k.it, g.ID, s.Groups)) {
      auto [hov, foc] = u.hitIn(
          c, "drop:" + id, head, [ui = &u, gid = g.ID] { ui->drop(gid); }, scroll, y + 3 - y0, hr);
      (void)hov;
      if (foc) {
        target(boxR, true, r);
        const double tw = std::min(u.labelWidth(c, k.it->name, 800, 20), 240.0);
        k.at = gfx::Point{static_cast<float>((bx + bw - tw - 100) * c.s()),
                          static_cast<float>((y - 5) * c.s())};
      }
    }
  } else {
    const bool hov = u.row(
        c, "group:" + id, head,
        [ui = &u, gid = g.ID, name = g.Name] {
          app::Renaming rn;
          rn.Group = gid;
          rn.Name = name;
          if (ui->Do) ui->Do->OpenRename(rn);
        },
        scroll, y + 3 - y0);
    if (hov && !k.it && hasElsewhere(me, s.Groups)) c.grip(bx + bw - 32, y + 14);
    k.rows.push_back(place{me, 0, 0, head});
  }
  if (homeMode()) k.boxes.push_back(place{me, g.ID, depth, boxR});
  if (seen) {
    const double nw =
        c.text1(g.Name, 900, colour(carried(me) ? softInk : ink), bx + 16, y + 12, budget - 24, 19);
    if (homeMode() && !k.it) c.more(bx + 19 + nw, y + 24, 18);
  }

  float yy = y + 44;
  bool drew = false;
  if (depth < kMaxDepth) {
    path_.push_back(g.ID);
    const float ix = depth <= 3 ? bx + 8 : bx, iw = depth <= 3 ? bw - 12 : bw;
    for (int64_t in : g.Groups) {
      const Group* ig = group(in);
      if (!ig || onPath(in)) continue;
      yy = box(*ig, ix, iw, yy, depth + 1) + 8;
      drew = true;
    }
    path_.pop_back();
  }
  if (auto it = friendsOf_.find(g.ID); it != friendsOf_.end()) {
    for (const worldsync::Friend* f : it->second) {
      friend_(bx, bw, yy, *f);
      yy += kRowStep;
      drew = true;
    }
  }
  if (homeMode() && !drew && seen) {
    c.text1(u.PadMode ? "To add a friend, press Y on them" : "Drag friends here", 700,
            colour(softInk), bx + 16, y + 44, bw - 32, 17);
  }
  if (homeMode() && k.it && !k.byPad) {
    const gfx::Point p{std::round(k.at.x), std::round(k.at.y)};
    const bool in = k.view.x0 <= p.x && p.x < k.view.x1 && k.view.y0 <= p.y && p.y < k.view.y1;
    if (in && u.over() == g.ID) target(boxR, true, r);
  }
  return y + H;
}

void tree::friend_(float fx, float fw, float y, const worldsync::Friend& f) {
  // The status is worded only for a row that shows (the day wording asks
  // the calendar, which is dear over hundreds of rows a frame).
  std::string text;
  gfx::Colour col = colour(f.State == "playing" ? accent : softInk);
  if (!homeMode()) {
    if (auto it = here.find(f.ID); it != here.end() && it->second) {
      text = "Playing now";
      col = colour(accent);
    } else if (seen(c.rect(fx + 4, y + 3, fw - 8, 48))) {
      text = friendLine(f, s.Now);
    }
    worldsync::Member m;
    m.ID = f.ID;
    m.Name = f.Name;
    m.UUID = f.UUID;
    person(m, text, col, fx, fw, y, true);
    return;
  }
  bool changed = false;
  if (auto it = s.Changed.find(f.ID); it != s.Changed->end()) {
    text = changeLine(it->second.Gained, it->second.Lost);
    col = colour(ink);
    changed = true;
  }
  const item me{f.ID, 0, f.Name, f.UUID};
  carrying& k = u.carry;
  if (carried(me)) {
    c.textMid(f.Name, 800, Alpha(colour(softInk), 120), gfx::Align::Start, fx + 72, y + 27, fw - 88,
              20);
    return;
  }
  const std::string id = std::to_string(f.ID);
  float shift = 0, cut = 0;
  if ((!f.JoinWorld.empty() || mc::Joinable(f.Server)) && s.Playing.empty() && !u.isLive(f)) {
    const float bw = static_cast<float>(u.labelWidth(c, "Join", 900, 17)) + 40;
    u.button(
        c, "friend:" + id, "Join", true,
        [ui = &u, f] {
          if (ui->Do) ui->Do->JoinFriend(f);
        },
        scroll, fx + fw - 16 - bw, y + 6, bw, 42, 17, y - y0);
    cut = bw + 18;
    shift = bw + 12;
  }
  const Rect rowR = c.rect(fx + 4, y + 3, fw - 8 - cut, 48);
  const bool hov = u.row(
      c, "who:" + id, rowR,
      [ui = &u, f] {
        if (ui->Do) ui->Do->OpenFriend(f);
      },
      scroll, y - y0);
  k.rows.push_back(place{me, 0, 0, rowR});
  if (!seen(rowR)) return;  // registered; nothing to see
  if (!changed) text = friendLine(f, s.Now);
  if (hov && !k.it && hasElsewhere(me, s.Groups)) c.grip(fx + fw - 32 - shift, y + 17);
  u.face(c, f.Name, f.UUID, fx + 16, y + 6, 42);
  const float pw = (fw - 88) - 24 - shift;
  u.person(c, f.Name, text, col, fx + 72, y + 27, pw);
  c.more(fx + 75 + std::min(static_cast<float>(u.labelWidth(c, f.Name, 800, 20)), pw),
         text.empty() ? y + 27 : y + 16, 18);
}

void tree::person(const worldsync::Member& m, const std::string& status, gfx::Colour col, float px,
                  float pw, float y, bool isFriend) {
  const bool reached = checks->reached(m.ID);
  const Rect r = c.rect(px + 4, y + 3, pw - 8, 48);
  u.row(
      c, "p:" + std::to_string(m.ID), r,
      [press = press, ch = rowPress(*checks, m.ID, isFriend)] {
        if (press) press(ch);
      },
      scroll, y - y0);
  if (!seen(r)) return;
  u.face(c, m.Name, m.UUID, px + 16, y + 6, 42);
  u.person(c, m.Name, status, col, px + 72, y + 27, pw - 132);
  c.check(reached ? 1 : 0, x + w - 44, y + 13, 28);
}

}  // namespace ui
