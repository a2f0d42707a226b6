#include <gtest/gtest.h>

#include <cmath>

#include "window/sdl_internal.h"

namespace window {
namespace {

SDL_Event Motion(int x, int y, uint32_t state, uint32_t which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.state = state;
  e.motion.which = which;
  return e;
}

SDL_Event Button(uint32_t type, uint8_t button, int x, int y, uint8_t clicks = 1) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  e.button.clicks = clicks;
  return e;
}

SDL_Event Wheel(float dy, uint32_t direction, int x = 10, int y = 20) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = dy;
  e.wheel.y = static_cast<int>(dy);
  e.wheel.direction = direction;
  e.wheel.mouseX = x;
  e.wheel.mouseY = y;
  return e;
}

SDL_Event Key(uint32_t type, SDL_Keycode sym, uint16_t mod = 0, uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

TEST(Translate, PointerInPixels) {
  const PointScale k{2, 2, 120};
  auto m = Translate(Motion(10, 20, SDL_BUTTON_LMASK), k);
  ASSERT_TRUE(m.has_value());
  auto p = std::get<gfx::PointerEvent>(*m);
  EXPECT_EQ(p.kind, gfx::PointerKind::Move);
  EXPECT_EQ(p.at, (gfx::Point{20, 40}));
  EXPECT_EQ(p.buttons, gfx::ButtonPrimary);
  EXPECT_EQ(p.source, gfx::PointerSource::Mouse);

  p = std::get<gfx::PointerEvent>(*Translate(Motion(1, 1, 0, SDL_TOUCH_MOUSEID), k));
  EXPECT_EQ(p.source, gfx::PointerSource::Touch);

  p = std::get<gfx::PointerEvent>(
      *Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 4, 2), k));
  EXPECT_EQ(p.kind, gfx::PointerKind::Press);
  EXPECT_EQ(p.buttons, gfx::ButtonSecondary);
  EXPECT_EQ(p.clicks, 2);
  EXPECT_EQ(p.at, (gfx::Point{6, 8}));
  p = std::get<gfx::PointerEvent>(*Translate(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 3, 4), k));
  EXPECT_EQ(p.kind, gfx::PointerKind::Release);
  EXPECT_FALSE(Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 3, 4), k).has_value());

  SDL_Event lost{};
  lost.type = SDL_WINDOWEVENT;
  lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  p = std::get<gfx::PointerEvent>(*Translate(lost, k));
  EXPECT_EQ(p.kind, gfx::PointerKind::Cancel);
  lost.window.event = SDL_WINDOWEVENT_MOVED;
  EXPECT_FALSE(Translate(lost, k).has_value());
}

TEST(Translate, WheelNotches) {
  const PointScale k{2, 2, 120};
  struct Case {
    float dy;
    uint32_t dir;
    float want;
  } cases[] = {
      {1, SDL_MOUSEWHEEL_NORMAL, -120},  // away from the user: back up the content
      {-1, SDL_MOUSEWHEEL_NORMAL, 120},
      {1, SDL_MOUSEWHEEL_FLIPPED, 120},
      {0.5f, SDL_MOUSEWHEEL_NORMAL, -60},
  };
  for (const Case& c : cases) {
    auto w = std::get<gfx::WheelEvent>(*Translate(Wheel(c.dy, c.dir), k));
    EXPECT_FLOAT_EQ(w.dy, c.want) << c.dy;
    EXPECT_EQ(w.at, (gfx::Point{20, 40}));
  }
  EXPECT_FALSE(Translate(Wheel(NAN, SDL_MOUSEWHEEL_NORMAL), k).has_value());
}

TEST(Translate, Keys) {
  const PointScale k;
  struct Case {
    SDL_Keycode sym;
    uint16_t mod;
    gfx::Key key;
    char ch;
    uint8_t mods;
  } cases[] = {
      {SDLK_UP, 0, gfx::Key::Up, 0, 0},
      {SDLK_TAB, KMOD_LSHIFT, gfx::Key::Tab, 0, gfx::ModShift},
      {SDLK_RETURN, 0, gfx::Key::Return, 0, 0},
      {SDLK_KP_ENTER, 0, gfx::Key::Enter, 0, 0},
      {SDLK_ESCAPE, 0, gfx::Key::Escape, 0, 0},
      {SDLK_BACKSPACE, KMOD_RCTRL, gfx::Key::Backspace, 0, gfx::ModCtrl},
      {SDLK_a, KMOD_LCTRL, gfx::Key::Other, 'a', gfx::ModCtrl},
      {SDLK_v, KMOD_LGUI, gfx::Key::Other, 'v', gfx::ModSuper},
      {SDLK_F5, 0, gfx::Key::Other, 0, 0},
  };
  for (const Case& c : cases) {
    auto e = std::get<gfx::KeyEvent>(*Translate(Key(SDL_KEYDOWN, c.sym, c.mod), k));
    EXPECT_EQ(e.key, c.key) << c.sym;
    EXPECT_EQ(e.ch, c.ch) << c.sym;
    EXPECT_EQ(e.mods, c.mods) << c.sym;
    EXPECT_TRUE(e.down);
  }
  auto up = std::get<gfx::KeyEvent>(*Translate(Key(SDL_KEYUP, SDLK_DOWN, 0, 0), k));
  EXPECT_FALSE(up.down);
  auto rep = std::get<gfx::KeyEvent>(*Translate(Key(SDL_KEYDOWN, SDLK_DOWN, 0, 1), k));
  EXPECT_TRUE(rep.repeat);

  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::snprintf(t.text.text, sizeof t.text.text, "%s", "é");
  EXPECT_EQ(std::get<gfx::TextEvent>(*Translate(t, k)).text, "é");
}

}  // namespace
}  // namespace window
