#include <cmath>

#include "window/sdl_internal.h"

namespace window {

namespace {

uint8_t ButtonsOf(uint32_t state) {
  uint8_t b = 0;
  if (state & SDL_BUTTON_LMASK) b |= gfx::ButtonPrimary;
  if (state & SDL_BUTTON_RMASK) b |= gfx::ButtonSecondary;
  if (state & SDL_BUTTON_MMASK) b |= gfx::ButtonTertiary;
  return b;
}

uint8_t ButtonOf(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return gfx::ButtonPrimary;
    case SDL_BUTTON_RIGHT:
      return gfx::ButtonSecondary;
    case SDL_BUTTON_MIDDLE:
      return gfx::ButtonTertiary;
    default:
      return 0;
  }
}

gfx::PointerSource SourceOf(uint32_t which) {
  return which == SDL_TOUCH_MOUSEID ? gfx::PointerSource::Touch : gfx::PointerSource::Mouse;
}

uint8_t ModsOf(uint16_t mod) {
  uint8_t m = 0;
  if (mod & KMOD_SHIFT) m |= gfx::ModShift;
  if (mod & KMOD_CTRL) m |= gfx::ModCtrl;
  if (mod & KMOD_ALT) m |= gfx::ModAlt;
  if (mod & KMOD_GUI) m |= gfx::ModSuper;
  return m;
}

gfx::KeyEvent KeyOf(const SDL_KeyboardEvent& k) {
  gfx::KeyEvent out;
  out.down = k.type == SDL_KEYDOWN;
  out.repeat = k.repeat != 0;
  out.mods = ModsOf(k.keysym.mod);
  const SDL_Keycode sym = k.keysym.sym;
  switch (sym) {
    case SDLK_UP:
      out.key = gfx::Key::Up;
      break;
    case SDLK_DOWN:
      out.key = gfx::Key::Down;
      break;
    case SDLK_LEFT:
      out.key = gfx::Key::Left;
      break;
    case SDLK_RIGHT:
      out.key = gfx::Key::Right;
      break;
    case SDLK_TAB:
      out.key = gfx::Key::Tab;
      break;
    case SDLK_RETURN:
      out.key = gfx::Key::Return;
      break;
    case SDLK_KP_ENTER:
      out.key = gfx::Key::Enter;
      break;
    case SDLK_SPACE:
      out.key = gfx::Key::Space;
      break;
    case SDLK_ESCAPE:
      out.key = gfx::Key::Escape;
      break;
    case SDLK_BACKSPACE:
      out.key = gfx::Key::Backspace;
      break;
    case SDLK_DELETE:
      out.key = gfx::Key::Delete;
      break;
    case SDLK_HOME:
      out.key = gfx::Key::Home;
      break;
    case SDLK_END:
      out.key = gfx::Key::End;
      break;
    default:
      if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9)) {
        out.ch = static_cast<char>(sym);
      }
      break;
  }
  return out;
}

}  // namespace

std::optional<gfx::InputEvent> Translate(const SDL_Event& e, const PointScale& k) {
  auto at = [&](int x, int y) { return gfx::Point{x * k.x, y * k.y}; };
  switch (e.type) {
    case SDL_MOUSEMOTION: {
      gfx::PointerEvent p{gfx::PointerKind::Move, at(e.motion.x, e.motion.y),
                          ButtonsOf(e.motion.state), SourceOf(e.motion.which)};
      return p;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const uint8_t b = ButtonOf(e.button.button);
      if (b == 0) return std::nullopt;  // side buttons name nothing here
      gfx::PointerEvent p{
          e.type == SDL_MOUSEBUTTONDOWN ? gfx::PointerKind::Press : gfx::PointerKind::Release,
          at(e.button.x, e.button.y), b, SourceOf(e.button.which)};
      p.clicks = e.button.clicks;
      return p;
    }
    case SDL_MOUSEWHEEL: {
      float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
      if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
      // SDL's y is positive away from the user: the content moves down.
      return gfx::WheelEvent{at(e.wheel.mouseX, e.wheel.mouseY), dx * k.notch, -dy * k.notch};
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return KeyOf(e.key);
    case SDL_TEXTINPUT:
      return gfx::TextEvent{e.text.text};
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        return gfx::PointerEvent{gfx::PointerKind::Cancel, {}, 0, gfx::PointerSource::Mouse};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace window
