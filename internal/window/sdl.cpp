#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "gfx/canvas.h"
#include "window/sdl_internal.h"
#include "window/window.h"

namespace window {

namespace {

// Requests reach the window loop as SDL user events. The door is shared
// with whoever holds it; closing it (under its lock) makes later requests
// do nothing, so no request touches a destroyed window or a stopped SDL.
class SdlDoor : public Door {
 public:
  explicit SdlDoor(uint32_t first) : redraw_(first), raise_(first + 1), leave_(first + 2) {}

  void Redraw() override {
    std::lock_guard lock(mu_);
    if (!open_ || pending_redraw_) return;
    pending_redraw_ = true;
    Push(redraw_);
  }
  void Raise() override {
    std::lock_guard lock(mu_);
    if (open_) Push(raise_);
  }
  void Leave() override {
    std::lock_guard lock(mu_);
    if (open_) Push(leave_);
  }

  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  // The window loop took the redraw event.
  void TookRedraw() {
    std::lock_guard lock(mu_);
    pending_redraw_ = false;
  }

  const uint32_t redraw_, raise_, leave_;

 private:
  void Push(uint32_t type) {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  }
  std::mutex mu_;
  bool open_ = true;
  bool pending_redraw_ = false;
};

class SdlWindow : public Window {
 public:
  SdlWindow(const gfx::Shaper* shaper, uint32_t events)
      : shaper_(shaper), door_(std::make_shared<SdlDoor>(events)) {}

  ~SdlWindow() override {
    door_->Close();
    for (SDL_Cursor* c : cursors_) {
      if (c) SDL_FreeCursor(c);
    }
    canvas_.reset();
    if (tex_) SDL_DestroyTexture(tex_);
    if (ren_) SDL_DestroyRenderer(ren_);
    if (win_) SDL_DestroyWindow(win_);
    // SDL stays up for the rest of the process: it does not come back
    // whole after a quit (a second window lost its native handle).
  }

  // The native window is made here, at its size: SDL's software renderer
  // can keep a surface of the old size when a hidden window is resized.
  void SetOptions(const Options& o) override {
    if (win_ || closed_) return;
    win_ = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                            o.width, o.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    // The software renderer copies the frame's pixels one to one.
    if (win_) ren_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_SOFTWARE);
    if (!win_ || !ren_) {
      Close(base::Error::New(SDL_GetError()));
      return;
    }
    SDL_SetWindowMinimumSize(win_, o.minWidth, o.minHeight);
    shown_ = true;
    need_frame_ = true;
  }

  Event Next() override {
    for (;;) {
      if (closed_) {
        Event e;
        e.kind = Event::Destroyed;
        e.err = err_;
        return e;
      }
      if (shown_ && !view_sent_) {
        view_sent_ = true;
        Event e;
        e.kind = Event::View;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(win_, &info) && info.subsystem == SDL_SYSWM_X11) {
          e.view = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
        }
        return e;
      }
      if (config_) {
        config_ = false;
        Event e;
        e.kind = Event::Config;
        e.focused = focused_;
        return e;
      }
      const auto now = std::chrono::system_clock::now();
      if (redraw_at_ && *redraw_at_ <= now) {
        redraw_at_.reset();
        need_frame_ = true;
      }
      if (need_frame_ && ren_) {
        need_frame_ = false;
        Event e;
        e.kind = Event::Frame;
        PixelSize(&e.width, &e.height);
        e.now = now;
        e.input = std::move(input_);
        input_.clear();
        return e;
      }
      Wait(now);
    }
  }

  void Draw(const gfx::OpList& ops, std::optional<base::Time> redraw) override {
    if (!ren_) return;
    int w = 1, h = 1;
    PixelSize(&w, &h);
    // One canvas and one streaming texture, kept while the size holds.
    if (!canvas_ || canvas_->width() != w || canvas_->height() != h) {
      canvas_ = std::make_unique<gfx::Canvas>(w, h, shaper_);
      if (tex_) SDL_DestroyTexture(tex_);
      tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    }
    canvas_->Paint(ops);
    if (tex_) {
      SDL_UpdateTexture(tex_, nullptr, canvas_->data(), canvas_->stride());
      SDL_RenderClear(ren_);
      SDL_RenderCopy(ren_, tex_, nullptr, nullptr);
      SDL_RenderPresent(ren_);
    }
    if (redraw && (!redraw_at_ || *redraw < *redraw_at_)) redraw_at_ = redraw;
  }

  std::shared_ptr<Door> door() override { return door_; }

  void Apply(const gfx::FrameResult& r) override {
    if (!win_) return;
    const int c = static_cast<int>(r.cursor);
    if (c != cursor_) {
      static constexpr SDL_SystemCursor kinds[] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND,
                                                   SDL_SYSTEM_CURSOR_IBEAM};
      if (!cursors_[c]) cursors_[c] = SDL_CreateSystemCursor(kinds[c]);
      if (cursors_[c]) SDL_SetCursor(cursors_[c]);
      cursor_ = c;
    }
    // SDL starts with text input on; it is on only while an editor types.
    if (r.textInput != text_ || !text_known_) {
      if (r.textInput) {
        SDL_StartTextInput();
      } else {
        SDL_StopTextInput();
      }
      text_ = r.textInput;
      text_known_ = true;
    }
    if (r.textInput) {
      const PointScale k = Scale();
      SDL_Rect rect{static_cast<int>(r.caret.x0 / k.x), static_cast<int>(r.caret.y0 / k.y),
                    std::max(1, static_cast<int>(r.caret.width() / k.x)),
                    std::max(1, static_cast<int>(r.caret.height() / k.y))};
      SDL_SetTextInputRect(&rect);
    }
    if (r.grab != grab_) {
      SDL_CaptureMouse(r.grab ? SDL_TRUE : SDL_FALSE);
      grab_ = r.grab;
    }
  }

 private:
  // The window's size in pixels (more than its size in units on a
  // high-density screen); at least 1 x 1.
  void PixelSize(int* w, int* h) {
    if (SDL_GetRendererOutputSize(ren_, w, h) != 0) SDL_GetWindowSize(win_, w, h);
    *w = std::max(*w, 1);
    *h = std::max(*h, 1);
  }

  // Waits for an event or the earliest redraw, then takes every event that
  // is there.
  void Wait(base::Time now) {
    SDL_Event e;
    bool got;
    if (redraw_at_) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*redraw_at_ - now).count();
      got = SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<int64_t>(ms, 1, 1 << 30))) == 1;
    } else {
      got = SDL_WaitEvent(&e) == 1;
    }
    while (got) {
      Handle(e);
      got = SDL_PollEvent(&e) == 1;
    }
  }

  // Pixels per point, and the pixels of a wheel notch: 60 canvas units.
  PointScale Scale() {
    PointScale k;
    int pw = 1, ph = 1, w = 1, h = 1;
    SDL_GetWindowSizeInPixels(win_, &pw, &ph);
    SDL_GetWindowSize(win_, &w, &h);
    if (w > 0 && h > 0 && pw > 0 && ph > 0) {
      k.x = static_cast<float>(pw) / w;
      k.y = static_cast<float>(ph) / h;
    }
    const double s = std::min(std::max(pw, 1) / 1280.0, std::max(ph, 1) / 800.0);
    k.notch = static_cast<float>(std::round(60 * s));
    return k;
  }

  void Handle(const SDL_Event& e) {
    if (win_) {
      if (auto in = Translate(e, Scale())) {
        input_.push_back(std::move(*in));
        need_frame_ = true;
      }
    }
    if (e.type == SDL_QUIT) {
      Close({});
    } else if (e.type == SDL_WINDOWEVENT) {
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          Close({});
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focused_ = true;
          config_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focused_ = false;
          config_ = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
          config_ = true;
          need_frame_ = true;
          break;
        default:
          break;
      }
    } else if (e.type == door_->redraw_) {
      door_->TookRedraw();
      need_frame_ = true;
    } else if (e.type == door_->raise_) {
      if (win_) SDL_RaiseWindow(win_);
      need_frame_ = true;
    } else if (e.type == door_->leave_) {
      Close({});
    }
  }

  void Close(base::Error err) {
    if (closed_) return;
    closed_ = true;
    err_ = std::move(err);
    door_->Close();  // requests after the loop ends are dropped
    if (win_) SDL_HideWindow(win_);
  }

  const gfx::Shaper* shaper_;
  std::shared_ptr<SdlDoor> door_;
  SDL_Window* win_ = nullptr;
  SDL_Renderer* ren_ = nullptr;
  std::unique_ptr<gfx::Canvas> canvas_;
  SDL_Texture* tex_ = nullptr;
  std::optional<base::Time> redraw_at_;
  bool shown_ = false, view_sent_ = false, config_ = false, need_frame_ = false;
  bool focused_ = true;  // without a window manager no focus event may come
  bool closed_ = false;
  base::Error err_;
  std::vector<gfx::InputEvent> input_;
  SDL_Cursor* cursors_[3] = {};
  int cursor_ = 0;
  bool text_ = false, text_known_ = false, grab_ = false;
};

class Clip : public gfx::Clipboard {
 public:
  std::string Get() override {
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
  }
  void Set(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
};

}  // namespace

std::unique_ptr<gfx::Clipboard> SdlClipboard() { return std::make_unique<Clip>(); }

namespace {
OpenHook open_hook;
}  // namespace

void SetOpenHook(OpenHook wrap) { open_hook = std::move(wrap); }

base::Result<std::unique_ptr<Window>> Open(const gfx::Shaper* shaper) {
  // A desktop window: without a display SDL would go on to drivers that
  // take the console or draw nowhere. SDL_VIDEODRIVER still overrides this.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
  // Our canvas paints the frame and the software renderer copies it one to
  // one: a GPU texture behind the window's surface would only load the GL
  // stack first, which made the window a quarter of a second later.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      return base::Fail(base::Error::New(SDL_GetError()));
    }
  }
  const uint32_t events = SDL_RegisterEvents(3);
  if (events == static_cast<uint32_t>(-1)) return base::Fail(base::Error::New(SDL_GetError()));
  std::unique_ptr<Window> w(new SdlWindow(shaper, events));
  if (open_hook) return open_hook(std::move(w), shaper);
  return w;
}

}  // namespace window

// SDL 2.26 starts D-Bus and never shuts it down, so libdbus's own tables
// stay until the process ends; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
