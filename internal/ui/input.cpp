// Input of a frame, registration, and the focus: clicks hit-tested on the
// previous frame's areas, wheel, editors, keys and the controller queue.
#include <cmath>
#include <cstdio>

#include "ui/look.h"
#include "ui/ui.h"

namespace ui {

namespace {

constexpr auto kGhostWindow = std::chrono::milliseconds(600);
constexpr float kMaxWheel = 1 << 20;  // pixels per event

bool StartsWith(const std::string& s, std::string_view p) { return s.starts_with(p); }

bool Inside(const Rect& r, gfx::Point p) {
  return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1;
}

bool Empty(const Rect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

Rect Intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
}

float CentreX(const Rect& r) { return (r.x0 + r.x1) / 2.f; }
float CentreY(const Rect& r) { return (r.y0 + r.y1) / 2.f; }
bool RowsOverlap(const Rect& a, const Rect& b) { return a.y0 < b.y1 && b.y0 < a.y1; }
bool ColsOverlap(const Rect& a, const Rect& b) { return a.x0 < b.x1 && b.x0 < a.x1; }

bool FormScreen(int s) { return s >= app::ScreenNewGroup && s <= app::ScreenNewWorld; }

}  // namespace

// Registration.

std::pair<bool, bool> UI::hitIn(const d&, const std::string& id, const Rect& r, Action action,
                                const std::string& area_name, float top, float height) {
  Click& c = clicks[id];
  acts[id] = std::move(action);
  Rect clipped = r;
  if (!area_name.empty()) clipped = Intersect(r, scroll(area_name).view);
  const bool hidden = Empty(clipped);
  if (!padCarry() || StartsWith(id, "drop:")) {
    targets.push_back(target{id, hidden ? r : clipped, area_name, top, height, hidden});
  }
  if (!hidden) {
    const bool editor = id == "name" || id == "addr";
    areas.push_back(area{id, clipped, editor ? gfx::Cursor::Text : gfx::Cursor::Hand});
  }
  return {c.hovered, shown && focus == id};
}

bool UI::tapOnly(const d&, const std::string& id, const Rect& r, Action action) {
  Click& c = clicks[id];
  acts[id] = std::move(action);
  if (!Empty(r)) areas.push_back(area{id, r, gfx::Cursor::Hand});
  return c.hovered;
}

void UI::ring(const d& dc, const Rect& r, double radius) {
  if (!PadMode) return;
  const int g = dc.px(5);
  dc.stroke(Rect{r.x0 - g, r.y0 - g, r.x1 + g, r.y1 + g}, colour(yellow), radius + 5, 5);
}

void UI::grab(int tag) {
  grab_ = tag;
  down_.clear();
  dragEd_ = nullptr;
  for (auto& [id, c] : clicks) {
    c.pressed = false;
    c.done.clear();
  }
}

// Hit-testing.

bool UI::onCanvas(gfx::Point p) const { return p.x >= 0 && p.y >= 0 && p.x < cw_ && p.y < ch_; }

std::string UI::hitAt(gfx::Point p) const {
  if (!onCanvas(p)) return "";
  for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
    if (Inside(it->r, p)) return it->id;
  }
  return "";
}

LineEditor* UI::keyboard() {
  if (nameEd.focused()) return &nameEd;
  if (addrEd.focused()) return &addrEd;
  return nullptr;
}

void UI::pointer(const gfx::PointerEvent& ev) {
  gfx::PointerEvent e = ev;
  e.at = gfx::Point{ev.at.x - canvasAt_.x, ev.at.y - canvasAt_.y};
  const bool ends = e.kind == gfx::PointerKind::Release || e.kind == gfx::PointerKind::Cancel;
  if (e.kind == gfx::PointerKind::Cancel) {
    ptrIn_ = false;
  } else {
    ptr_ = e.at;
    // A lifted finger leaves nothing hovered.
    ptrIn_ = !(e.source == gfx::PointerSource::Touch && ends);
  }
  if (grab_ != 0) {
    tagEvents_[grab_].push_back(e);
    if (ends) grab_ = 0;
    return;
  }
  for (const auto& [tag, r] : tagAreas_) {
    if (ends || (onCanvas(e.at) && Inside(r, e.at))) tagEvents_[tag].push_back(e);
  }
  switch (e.kind) {
    case gfx::PointerKind::Press: {
      down_ = hitAt(e.at);
      downAt_ = e.at;
      dragEd_ = nullptr;
      if (!down_.empty()) clicks[down_].pressed = true;
      if (FormScreen(screen) && (down_ == "name" || down_ == "addr")) {
        LineEditor& ed = down_ == "addr" ? addrEd : nameEd;
        if (edFocus != down_ || !ed.focused()) focusEditor(down_);
        ed.Press(e.at.x - ed.boxX, e.clicks, false);
        dragEd_ = &ed;
      }
      break;
    }
    case gfx::PointerKind::Move:
      if (dragEd_ && (e.buttons || e.source == gfx::PointerSource::Touch)) {
        dragEd_->Drag(e.at.x - dragEd_->boxX);
      }
      break;
    case gfx::PointerKind::Release:
      if (!down_.empty()) {
        Click& c = clicks[down_];
        c.pressed = false;
        if (hitAt(e.at) == down_) c.done.push_back(downAt_);
      }
      down_.clear();
      dragEd_ = nullptr;
      break;
    case gfx::PointerKind::Cancel:
      if (!down_.empty()) clicks[down_].pressed = false;
      down_.clear();
      dragEd_ = nullptr;
      break;
  }
}

void UI::wheel(const gfx::WheelEvent& e) {
  float dy = e.dy;
  if (!std::isfinite(dy)) return;
  dy = std::clamp(dy, -kMaxWheel, kMaxWheel);
  const gfx::Point p{e.at.x - canvasAt_.x, e.at.y - canvasAt_.y};
  if (!onCanvas(p) || grab_ != 0) return;
  const double s = gtx_->ppu > 0 ? gtx_->ppu : 1;
  for (auto& [name, sc] : scrolls) {
    if (!sc.tag || !Inside(sc.view, p)) continue;
    sc.off += static_cast<float>(dy / s);
    sc.clamp();
  }
}

void UI::editors(const std::vector<gfx::InputEvent>& events) {
  if (!FormScreen(screen)) return;
  for (const gfx::InputEvent& ev : events) {
    LineEditor* ed = keyboard();
    if (!ed) continue;
    Edit r = Edit::None;
    if (const auto* k = std::get_if<gfx::KeyEvent>(&ev)) {
      r = ed->Key(*k, Clip);
    } else if (const auto* t = std::get_if<gfx::TextEvent>(&ev)) {
      r = ed->Insert(t->text);
    }
    if (r != Edit::Submit) continue;
    // The New world card has no mod field on a Steam Deck: Enter there
    // presses "add" as on the one-field cards.
    const bool second =
        screen == app::ScreenConnect || (screen == app::ScreenNewWorld && !snap.DeckMode);
    if (ed == &nameEd && second) {
      focusEditor("addr");
    } else {
      activate("add");
    }
  }
}

void UI::keys(const std::vector<gfx::InputEvent>& events) {
  for (const gfx::InputEvent& ev : events) {
    const auto* k = std::get_if<gfx::KeyEvent>(&ev);
    if (!k || !k->down) continue;
    LineEditor* ed = keyboard();
    if (ed) {
      LineEditor* mine = edFocus == "addr" ? &addrEd : edFocus == "name" ? &nameEd : nullptr;
      if (ed != mine) continue;
      if (k->key == gfx::Key::Left || k->key == gfx::Key::Right || k->key == gfx::Key::Space) {
        continue;
      }
    }
    switch (k->key) {
      case gfx::Key::Up:
      case gfx::Key::Down:
      case gfx::Key::Left:
      case gfx::Key::Right:
      case gfx::Key::Tab:
      case gfx::Key::Return:
      case gfx::Key::Enter:
      case gfx::Key::Space:
      case gfx::Key::Escape:
        break;
      default:
        continue;  // not a key of the focus
    }
    PadMode = false;
    switch (k->key) {
      case gfx::Key::Up:
        move(0, -1);
        break;
      case gfx::Key::Down:
        move(0, 1);
        break;
      case gfx::Key::Left:
        move(-1, 0);
        break;
      case gfx::Key::Right:
        move(1, 0);
        break;
      case gfx::Key::Tab:
        tab(k->mods & gfx::ModShift);
        break;
      case gfx::Key::Escape:
        back();
        break;
      default:  // Return, Enter, Space
        if (!ed) press();
        break;
    }
  }
}

void UI::controller() {
  if (!Pad) return;
  while (auto p = Pad->TryTake()) {
    const int v = *p;
    if (PadOK && !PadOK()) {
      if (PadLog) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "controller press %d ignored (window not in front or game open)", v);
        PadLog(line);
      }
      continue;
    }
    if (!PadMode) {
      PadMode = true;
      gtx_->RedrawAt(now_);
    }
    switch (v) {
      case PadA:
        press();
        break;
      case PadB:
        back();
        break;
      case PadY:
        pressY();
        break;
      case PadUp:
        move(0, -1);
        break;
      case PadDown:
        move(0, 1);
        break;
      case PadLeft:
        move(-1, 0);
        break;
      case PadRight:
        move(1, 0);
        break;
      default:
        break;  // start, and anything unknown
    }
  }
}

void UI::input(const d&) {
  const std::vector<gfx::InputEvent>& events = gtx_->events;
  for (auto& [tag, list] : tagEvents_) list.clear();
  // Pointer events first, so that the drag and the recognisers see them.
  for (const gfx::InputEvent& ev : events) {
    if (const auto* p = std::get_if<gfx::PointerEvent>(&ev)) pointer(*p);
  }
  dragging();
  for (auto& [id, c] : clicks) {
    std::vector<gfx::Point> done = std::move(c.done);
    c.done.clear();
    for (const gfx::Point& at : done) {
      shown = false;
      PadMode = false;
      if (padCarry() && !StartsWith(id, "drop:") && !StartsWith(id, "hint:")) {
        putDown();
        continue;
      }
      if (!again(id, at)) activate(id);
    }
  }
  for (const gfx::InputEvent& ev : events) {
    if (const auto* w = std::get_if<gfx::WheelEvent>(&ev)) wheel(*w);
  }
  editors(events);
  keys(events);
  controller();
  hovered_ = ptrIn_ && grab_ == 0 ? hitAt(ptr_) : "";
  for (auto& [id, c] : clicks) c.hovered = !hovered_.empty() && id == hovered_;
}

// After the drawing: the hover the new areas give, the cursor and the caret.
void UI::finishPointer(gfx::Frame& gtx) {
  const std::string now = ptrIn_ && grab_ == 0 ? hitAt(ptr_) : "";
  // An area moved under a resting pointer: draw again with the new hover.
  if (now != hovered_) gtx.RedrawAt(now_);
  gtx.result.cursor = gfx::Cursor::Default;
  for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
    if (it->id == now) {
      gtx.result.cursor = it->cursor;
      break;
    }
  }
  gtx.result.grab = grab_ != 0;
  gtx.result.textInput = keyboard() != nullptr && caretRect_.has_value();
  if (gtx.result.textInput) {
    const Rect& r = *caretRect_;
    gtx.result.caret =
        gfx::Box{r.x0 + canvasAt_.x, r.y0 + canvasAt_.y, r.x1 + canvasAt_.x, r.y1 + canvasAt_.y};
  }
}

// Focus.

const target* UI::find(const std::string& id) const {
  for (const target& t : targets) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

void UI::activate(const std::string& id) {
  auto it = acts.find(id);
  if (it == acts.end()) return;
  if (find(id)) focus = id;
  Action run = it->second;  // the action may register again
  if (run) run();
}

void UI::press() {
  if (!find(focus)) focus = defaultFocus();
  shown = true;
  if (again(focus, std::nullopt)) return;
  if (focus == "name" || focus == "addr") {
    focusEditor(focus);
  } else {
    activate(focus);
  }
}

void UI::focusEditor(const std::string& id) {
  edFocus = id;
  focus = id;
  if (id.empty()) {
    nameEd.Blur();
    addrEd.Blur();
  } else if (id == "addr") {
    nameEd.Blur();
    addrEd.Focus();
  } else {
    addrEd.Blur();
    nameEd.Focus();
  }
}

void UI::setFocus(const target& t) {
  const target copy = t;  // focusEditor may not touch targets, but be safe
  if (copy.id == "name" || copy.id == "addr") {
    focusEditor(copy.id);
  } else if (keyboard()) {
    focusEditor("");
  }
  focus = copy.id;
  shown = true;
  scrollTo(copy);
}

void UI::scrollTo(const target& t) {
  if (t.scroll.empty()) return;
  scroller& sc = scroll(t.scroll);
  const double s = gtx_ && gtx_->ppu > 0 ? gtx_->ppu : 1;
  const float v = static_cast<float>(sc.view.height() / s);
  if (sc.off > t.ry - 8) {
    sc.off = t.ry - 8;
  } else if (sc.off + v < t.ry + t.rh + 8) {
    sc.off = t.ry + t.rh + 8 - v;
  }
  sc.clamp();
}

std::string UI::defaultFocus() const {
  if (targets.empty()) return "";
  if (!main.empty() && find(main)) return main;
  for (const target& t : targets) {
    if (t.id == "retry" || t.id == "back") return t.id;
  }
  for (const char* p : {"play:", "open:", "newworld"}) {
    for (const target& t : targets) {
      if (StartsWith(t.id, p)) return t.id;
    }
  }
  return targets.front().id;
}

void UI::settleFocus() {
  if (targets.empty()) return;
  if (!settle && find(focus)) return;
  if (settle && FormScreen(screen) && !edFocus.empty()) {
    focus = "name";
  } else if (!find(focus)) {
    focus = defaultFocus();
    if (screen == app::ScreenWorlds) {
      if (!left.empty() && find(left)) focus = left;
      left.clear();
    }
    if (screen == app::ScreenWorldPage && !backAt.empty()) {
      if (const target* t = find(backAt)) {
        focus = backAt;
        scrollTo(*t);
      }
      backAt.clear();
    }
  }
  settle = false;
  if (PadMode) shown = true;
  if (gtx_) gtx_->RedrawAt(now_);
}

void UI::tab(bool backwards) {
  if (targets.empty()) return;
  const int n = static_cast<int>(targets.size());
  int i = -1;
  for (int k = 0; k < n; ++k) {
    if (targets[k].id == focus) i = k;
  }
  int j = backwards ? i - 1 : (i + 1) % n;
  if (j < 0) j = n - 1;
  setFocus(targets[j]);
}

void UI::move(int dx, int dy) {
  last = pressed{};
  const target* cur = find(focus);
  if (!cur || !shown) {
    shown = true;
    if (cur) return;
    const std::string id = defaultFocus();
    if (const target* t = find(id)) setFocus(*t);
    return;
  }
  const bool vertical = dy != 0;
  const target* mainT = main.empty() ? nullptr : find(main);
  const target* best = nullptr;
  bool bestSame = false;
  float bestScore = 0;
  for (const target& t : targets) {
    if (&t == cur) continue;
    const bool same = vertical && !cur->scroll.empty() && t.scroll == cur->scroll;
    if (t.hidden && !same) continue;
    if (vertical && t.id == "cancel" && focus != main && mainT && RowsOverlap(mainT->r, t.r)) {
      continue;
    }
    if (!vertical && ColsOverlap(t.r, cur->r) && !RowsOverlap(t.r, cur->r)) continue;
    const float ddx = CentreX(t.r) - CentreX(cur->r), ddy = CentreY(t.r) - CentreY(cur->r);
    float along, across;
    if (vertical) {
      along = dy * ddy;
      across = ColsOverlap(t.r, cur->r) ? ddx * 0.25f : ddx;
    } else {
      along = dx * ddx;
      across = RowsOverlap(t.r, cur->r) ? 0 : ddy;
    }
    if (along <= 1) continue;
    if (vertical && midX > 0 && ((CentreX(cur->r) >= midX) != (CentreX(t.r) >= midX))) continue;
    const float score = along + 2.5f * std::abs(across);
    if (best && bestSame && !same) continue;  // the focus's own area comes first
    if (!best || (same && !bestSame) || score < bestScore) {
      best = &t;
      bestSame = same;
      bestScore = score;
    }
  }
  if (!best) return;
  if (StartsWith(best->id, "mode:") && !StartsWith(focus, "mode:") && !modeOn.empty()) {
    if (const target* on = find(modeOn)) best = on;
  }
  setFocus(*best);
}

std::pair<std::string, bool> UI::moreFor() const {
  if (screen != app::ScreenWorlds || !StartsWith(focus, "play:")) return {"", false};
  std::string id = "open:" + focus.substr(5);
  const bool found = find(id) != nullptr;
  return {found ? id : "", found};
}

void UI::pressY() {
  auto [id, found] = moreFor();
  if (found) {
    activate(id);
  } else {
    pickUp();
  }
}

UI::Action UI::backTo() {
  switch (screen) {
    case app::ScreenWorldPage:
      if (!trail.empty()) {
        return [this] {
          if (trail.empty()) return;
          const std::string id = trail.back();
          trail.pop_back();
          if (!trailAt.empty()) {
            backAt = trailAt.back();
            trailAt.pop_back();
          }
          if (Do) Do->OpenWorld(id);
        };
      }
      return [this] {
        if (Do) Do->ShowScreen(app::ScreenWorlds);
      };
    case app::ScreenNewGroup:
    case app::ScreenAddFriend:
    case app::ScreenFriendPage:
    case app::ScreenConnect:
    case app::ScreenNewWorld:
      return [this] {
        if (Do) Do->ShowScreen(app::ScreenWorlds);
      };
    case app::ScreenNewCopy:
      return [this] {
        if (Do) Do->ShowScreen(app::ScreenWorldPage);
      };
    case app::ScreenRename: {
      const app::Screen to = snap.Rename.Group != 0 ? app::ScreenWorlds : app::ScreenWorldPage;
      return [this, to] {
        if (Do) Do->ShowScreen(to);
      };
    }
    default:
      return nullptr;
  }
}

void UI::goBack() {
  if (Action a = backTo()) a();
}

void UI::back() {
  if (carry.it) {
    const std::string id = carry.it->id();
    putDown();
    focus = id;
    return;
  }
  if (Action a = backTo()) {
    if (screen == app::ScreenWorldPage && !snap.Starting.empty()) {
      if (Do) Do->CancelStart();
    } else {
      a();
    }
    return;
  }
  if (screen == app::ScreenSignIn && snap.Adding) {
    if (Do) Do->CancelAddAccount();
    return;
  }
  if (screen == app::ScreenWorlds) {
    if (!snap.Starting.empty()) {
      if (Do) Do->CancelStart();
    } else if (!snap.Notice.empty()) {
      if (Do) Do->DismissNotice();
    }
  }
}

bool UI::again(const std::string& id, std::optional<gfx::Point> where) {
  const pressed prev = last;
  auto lab = labels.find(id);
  last =
      pressed{id, lab == labels.end() ? "" : lab->second,
              std::to_string(static_cast<int>(screen)) + page, now_, where.value_or(gfx::Point{})};
  if (prev.at == base::Time{} || now_ - prev.at > kGhostWindow) return false;
  if (id == prev.id && last.label == prev.label && last.page == prev.page) return false;
  if (!where) return true;
  double s = gtx_ ? gtx_->ppu : 1;
  if (s == 0) s = 1;
  const double dist = std::round(24 * s);
  const double ddx = where->x - prev.where.x, ddy = where->y - prev.where.y;
  return ddx * ddx + ddy * ddy <= dist * dist;
}

}  // namespace ui
