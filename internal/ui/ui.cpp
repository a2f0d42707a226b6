#include "ui/ui.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "fonts/fonts.h"
#include "gfx/canvas.h"
#include "ui/look.h"

namespace ui {

namespace {

constexpr double kCanvasW = 1280, kCanvasH = 800;
constexpr auto kNoticeLife = std::chrono::seconds(8);
constexpr auto kNoticeRedraw = std::chrono::milliseconds(8050);
constexpr auto kBusyRedraw = std::chrono::milliseconds(500);

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const gfx::Shaper& theme() {
  static const gfx::Shaper* shaper = [] {
    std::vector<gfx::FaceData> faces;
    for (const fonts::Face& f : fonts::Collection()) faces.push_back({f.weight, f.data, f.index});
    auto made = gfx::Shaper::New(faces, gfx::FaceData{0, fonts::Fallback(), 0});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().text().c_str());
      std::exit(1);
    }
    return made->release();  // lives as long as the process, as cairo's caches expect
  }();
  return *shaper;
}

std::unique_ptr<UI> New(Actions* actions) {
  auto u = std::make_unique<UI>();
  u->th = &theme();
  u->Do = actions;
  u->nameEd.singleLine = u->addrEd.singleLine = true;
  u->nameEd.submitOnEnter = u->addrEd.submitOnEnter = true;
  u->nameEd.shaper = u->addrEd.shaper = u->th;
  return u;
}

UI::~UI() { dismiss_.Join(); }

std::string freeName(const app::Snapshot& snap) {
  std::set<std::string> taken;
  for (const app::BackupWorld& w : snap.Backups) taken.insert(Lower(w.Name));
  if (!taken.contains("new world")) return "New World";
  for (int n = 2;; ++n) {
    std::string name = "New World " + std::to_string(n);
    if (!taken.contains(Lower(name))) return name;
  }
}

ImageOp UI::imageOp(const Image& img) {
  if (!img) return {};
  auto it = images.find(img);
  if (it != images.end()) return it->second;
  ImageOp op;
  if (img->width > 0 && img->height > 0) op.bitmap = gfx::ToBitmap(*img);
  images.emplace(img, op);
  return op;
}

void UI::screenChanged(app::Screen now, const std::string& key) {
  if (screen == app::ScreenWorlds) {
    offs.clear();
    for (const auto& [name, sc] : scrolls) offs[name] = sc.off;
    left = focus;
  }
  screen = now;
  page = key;
  focus.clear();
  picked.clear();
  reveal.clear();
  also.clear();
  moreSug = false;
  dropping = 0;
  putDown();
  carry.went.reset();
  carry.to = 0;
  settle = true;
  for (auto& [name, sc] : scrolls) {
    sc.off = 0;
    if (now == app::ScreenWorlds) {
      auto it = offs.find(name);
      if (it != offs.end()) sc.off = it->second;
    }
  }
  presetEditors();
}

void UI::presetEditors() {
  const int s = screen;
  if (s <= app::ScreenWorldPage) {
    nameEd.Blur();
    addrEd.Blur();
    edFocus.clear();
    return;
  }
  if (s > app::ScreenNewWorld) return;
  switch (s) {
    case app::ScreenNewGroup:
    case app::ScreenAddFriend:
    case app::ScreenConnect:
      nameEd.SetText("");
      break;
    case app::ScreenFriendPage:
      nameEd.SetText(snap.Friend.Minecraft.empty() ? "" : snap.Friend.Name);
      break;
    case app::ScreenNewCopy:
      nameEd.SetText(snap.NewCopy.Name);
      mode = snap.NewCopy.Mode;
      break;
    case app::ScreenRename:
      nameEd.SetText(snap.Rename.Name);
      break;
    case app::ScreenNewWorld:
      if (!snap.NewWorld.Name.empty()) {
        nameEd.SetText(snap.NewWorld.Name);
        mode = snap.NewWorld.Mode;
        sent = snap.NewWorld.Name;
        sentLink = snap.NewWorld.Link;
      } else {
        nameEd.SetText(freeName(snap));
        mode = "survival";
      }
      break;
  }
  nameEd.SelectAll();
  addrEd.SetText(s == app::ScreenNewWorld ? snap.NewWorld.Link : "");
  if ((s == app::ScreenNewCopy || s == app::ScreenNewWorld) && PadMode) {
    nameEd.Blur();
    addrEd.Blur();
    edFocus.clear();
  } else {
    edFocus = "name";
    addrEd.Blur();
    nameEd.Focus();
  }
}

void UI::noticeTimer(gfx::Frame& gtx) {
  if (snap.Notice.empty()) return;
  if (gtx.now - snap.NoticeAt > kNoticeLife) {
    // Every stale frame asks again until a snapshot without the notice
    // comes, but never with more than one call in flight.
    if (!dismissing_.exchange(true)) {
      dismiss_ = base::Task([this] {
        if (Do) Do->DismissNotice();
        dismissing_.store(false);
      });
    }
  } else {
    gtx.RedrawAt(snap.NoticeAt + std::chrono::duration_cast<base::Duration>(kNoticeRedraw));
  }
}

void UI::drawScreen(const d& dc) {
  form = OneField{};
  if (auto it = screens.find(screen); it != screens.end() && it->second) {
    it->second(dc);
    return;
  }
  switch (screen) {
    case app::ScreenSignIn:
      signIn(dc);
      break;
    case app::ScreenWorlds:
      backups(dc);
      break;
    case app::ScreenWorldPage:
      worldPage(dc);
      break;
    case app::ScreenNewGroup:
      oneFieldForm(dc, "New group", "Name", "Like “Dovrel”", "Make group", &Actions::MakeGroup);
      break;
    case app::ScreenAddFriend:
      oneFieldForm(dc, "Add a friend", "Their Minecraft name", "", "Ask to be friends",
                   &Actions::AddFriend);
      break;
    case app::ScreenFriendPage:
      friendPage(dc);
      break;
    case app::ScreenNewCopy:
      newCopyPage(dc);
      break;
    case app::ScreenRename:
      if (snap.Rename.Group != 0) {
        groupCard(dc);
      } else {
        oneFieldForm(dc, "Rename copy", "Name", "", "Save", &Actions::GiveName);
      }
      break;
    case app::ScreenConnect:
      connect(dc);
      break;
    case app::ScreenNewWorld:
      newWorldCard(dc);
      break;
    default:
      break;  // nothing; only the overlays
  }
}

Rect UI::Layout(gfx::Frame& gtx, const app::Snapshot& s) {
  snap = s;
  gtx_ = &gtx;
  now_ = gtx.now;
  gtx.result = gfx::FrameResult{};
  if (snap.Screen == app::ScreenWorlds) {
    trail.clear();
    trailAt.clear();
  }
  const std::string key = snap.Screen == app::ScreenWorldPage ? snap.Page.ID : "";
  if (snap.Screen != screen || key != page) screenChanged(snap.Screen, key);

  noticeTimer(gtx);

  const int W = std::max(gtx.width, 1), H = std::max(gtx.height, 1);
  background(d{gtx, *th});

  const double scale = std::min(W / kCanvasW, H / kCanvasH);
  gtx.ppu = scale;
  const int cw = static_cast<int>(kCanvasW * scale), ch = static_cast<int>(kCanvasH * scale);
  canvasAt_ = gfx::Point{static_cast<float>((W - cw) / 2), static_cast<float>((H - ch) / 2)};
  cw_ = cw;
  ch_ = ch;
  gtx.ops->Add(gfx::Offset{canvasAt_.x, canvasAt_.y});
  const d dc{gtx, *th};

  input(dc);
  tagArea = Rect{0, 0, cw, ch};

  const bool playing = !snap.Playing.empty();
  if (wasPlaying && !playing && screen == app::ScreenWorlds) {
    settle = true;
    focus.clear();
    left.clear();
  }
  wasPlaying = playing;

  targets.clear();
  acts.clear();
  midX = 0;
  main.clear();
  mainLabel.clear();
  modeOn.clear();
  areas.clear();
  tagAreas_.clear();
  caretRect_.reset();

  drawScreen(dc);
  if (!snap.Notice.empty()) notice(dc, snap.Notice);
  settleFocus();
  if (PadMode) hints(dc, snap);
  if (snap.Preparing || !snap.Starting.empty()) {
    gtx.RedrawAt(gtx.now + std::chrono::duration_cast<base::Duration>(kBusyRedraw));
  }
  gtx.ops->Add(gfx::Pop{});
  finishPointer(gtx);
  gtx_ = nullptr;
  return Rect{0, 0, W, H};
}

}  // namespace ui
