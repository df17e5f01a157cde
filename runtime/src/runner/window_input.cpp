/*
 * Translates SDL events into calls on an InputState. feed_input is the main path: it first
 * delivers a press waiting in WindowInput, then switches on the event type and passes on
 * positions, wheel lines, touches, drops and focus changes. The keys remembered by scancode and
 * the last modifiers also live in WindowInput, so one instance has to see the events in queue
 * order, and flush_input has to follow a batch or its final press stays waiting.
 * fold_queued_motion and focus_loss_follows look at the events behind the one in hand and are not
 * called from feed_input.
 */
#include "runtime/src/runner/window_input.h"

#include <algorithm>
#include <string>

namespace kestro {
namespace {

// Left and right variants and the keypad Enter fold into one name, so their side is lost. An empty
// result sends key_from_sdl on to its later rules.
std::optional<NamedKey> named_key(SDL_Keycode keycode) {
  switch (keycode) {
    case SDLK_LALT:
    case SDLK_RALT: return NamedKey::Alt;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return NamedKey::Control;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return NamedKey::Shift;
    case SDLK_LGUI:
    case SDLK_RGUI: return NamedKey::Meta;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return NamedKey::Enter;
    case SDLK_TAB: return NamedKey::Tab;
    case SDLK_SPACE: return NamedKey::Space;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_END: return NamedKey::End;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_F1: return NamedKey::F1;
    case SDLK_F2: return NamedKey::F2;
    case SDLK_F3: return NamedKey::F3;
    case SDLK_F4: return NamedKey::F4;
    case SDLK_F5: return NamedKey::F5;
    case SDLK_F6: return NamedKey::F6;
    case SDLK_F7: return NamedKey::F7;
    case SDLK_F8: return NamedKey::F8;
    case SDLK_F9: return NamedKey::F9;
    case SDLK_F10: return NamedKey::F10;
    case SDLK_F11: return NamedKey::F11;
    case SDLK_F12: return NamedKey::F12;
    default: return std::nullopt;
  }
}

// Encodes a code point as UTF-8 into `out` (at least 4 bytes); returns the length.
size_t encode_utf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool is_character_keycode(SDL_Keycode keycode) {
  // SDL sets this bit in keycodes made from a scancode, such as F13, which stand for no character.
  // What is left is a code point, and the range test below drops control codes and keeps
  // encode_utf8 within four bytes.
  if ((keycode & SDLK_SCANCODE_MASK) != 0) return false;
  uint32_t c = static_cast<uint32_t>(keycode);
  return c >= 32 && c != 127 && !(c >= 0x80 && c <= 0x9F) && c <= 0x10FFFF;
}

}  // namespace

Key key_from_sdl(SDL_Keycode keycode, SDL_Scancode scancode, uint16_t mods, std::string_view produced_text) {
  // Names win over text, so Space stays a named key although it produces " ". Text in turn wins
  // over the keycode, so a key with an unknown keycode that produced text is still a character.
  if (auto named = named_key(keycode)) return Key::named(*named);
  if (!produced_text.empty()) return Key::character(produced_text);
  if (keycode == SDLK_UNKNOWN) return Key::unidentified(static_cast<uint32_t>(scancode));
  if (!is_character_keycode(keycode)) return Key{KeyKind::Named, kOtherNamedKey + static_cast<uint32_t>(scancode), {}};
  uint32_t c = static_cast<uint32_t>(keycode);
  // Shift and Caps Lock cancel out. Characters other than a to z are left as they are, so Shift+1
  // without text is "1" and not "!".
  bool upper = ((mods & KMOD_SHIFT) != 0) != ((mods & KMOD_CAPS) != 0);
  if (upper && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  char text[4];
  size_t n = encode_utf8(c, text);
  return Key::character(std::string_view(text, n));
}

Modifiers modifiers_from_sdl(uint16_t mods) {
  Modifiers m;
  m.alt = (mods & KMOD_ALT) != 0;
  m.control = (mods & KMOD_CTRL) != 0;
  m.shift = (mods & KMOD_SHIFT) != 0;
  m.meta = (mods & KMOD_GUI) != 0;
  return m;
}

MouseButton mouse_button_from_sdl(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    default: return MouseButton::Other;
  }
}

// One line toward the user, precise_y -1, gives dy -1, which InputState::wheel turns positive;
// flipped, the same event gives dy 1.
WheelDelta wheel_from_sdl(float precise_x, float precise_y, uint32_t direction) {
  float sign = direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
  float right = precise_x * sign;  // positive: scrolled to the right
  float away = precise_y * sign;   // positive: scrolled away from the user
  // InputState::wheel takes the content's motion (right and down positive) and
  // negates it.
  return {-right, away, false};
}

// Finger 1 on device 7 becomes 0x700000001, and on device 8 it becomes 0x800000001.
uint64_t touch_id_from_sdl(SDL_TouchID device, SDL_FingerID finger) {
  // Finger ids are small per device; the device goes into the high half.
  return (static_cast<uint64_t>(device) << 32) ^ static_cast<uint64_t>(finger);
}

bool is_quit_request(const SDL_Event& event) {
  // SDL_Event is a union, so window.event means something only once the type is known to be
  // SDL_WINDOWEVENT.
  return event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool is_mouse_motion(const SDL_Event& event) {
  return event.type == SDL_MOUSEMOTION && event.motion.which != SDL_TOUCH_MOUSEID;
}

void fold_motion(SDL_Event& event, const SDL_Event& later) {
  // The sums are taken first because the assignment replaces all of event, its relative motion
  // included.
  const Sint32 xrel = event.motion.xrel + later.motion.xrel;
  const Sint32 yrel = event.motion.yrel + later.motion.yrel;
  event = later;
  event.motion.xrel = xrel;
  event.motion.yrel = yrel;
}

size_t fold_queued_motion(SDL_Event& event) {
  // Looked at a window of events at a time; the motions at its front are
  // taken (the same events: only this thread takes from the queue, others
  // only add behind).
  constexpr int kWindow = 64;
  SDL_Event ahead[kWindow];
  size_t folded = 0;
  for (;;) {
    // A failed peek returns a negative count; run then stays 0 and the loop ends with what was
    // folded so far.
    const int n = SDL_PeepEvents(ahead, kWindow, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    int run = 0;
    while (run < n && is_mouse_motion(ahead[run])) ++run;
    if (run == 0) return folded;
    const int taken = SDL_PeepEvents(ahead, run, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (int i = 0; i < taken; ++i) fold_motion(event, ahead[i]);
    folded += static_cast<size_t>(std::max(taken, 0));
    // Another round is needed only when all 64 events seen were motions and all were taken. With
    // 1000 motions, a button and one more motion queued, 15 full rounds fold 960, and the
    // sixteenth sees 42 events, takes 40 and stops.
    if (taken != run || run < n || n < kWindow) return folded;
  }
}

bool focus_loss_follows(std::span<const SDL_Event> following, uint32_t window_id) {
  for (const SDL_Event& e : following) {
    if (e.type == SDL_KEYUP) continue;
    return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && e.window.windowID == window_id;
  }
  // Nothing but releases, or nothing at all, is no proof of a focus loss, so the release counts as
  // the user's.
  return false;
}

namespace {

InputEffects deliver_press(WindowInput& w, InputState& input, std::string_view text) {
  InputEffects effects;
  if (!w.pending) return effects;
  WindowInput::PendingPress p = *w.pending;
  w.pending.reset();
  Key key = key_from_sdl(p.keycode, p.scancode, p.mods, text);
  // Repeats do not overwrite the entry: if Shift+1 went down as "!" and repeats as "1" after Shift
  // is up, the release still looks up "!".
  if (!p.repeat && p.scancode >= 0 && p.scancode < SDL_NUM_SCANCODES) w.held_by_scancode[p.scancode] = key;
  if (!p.repeat && key.kind == KeyKind::Named && key.code == static_cast<uint32_t>(NamedKey::Escape))
    effects.escape_pressed = true;
  input.key(p.time, key, true, p.repeat, text);
  return effects;
}

void update_modifiers(WindowInput& w, InputState& input, uint16_t mods) {
  Modifiers m = modifiers_from_sdl(mods);
  if (m.alt == w.modifiers.alt && m.control == w.modifiers.control && m.shift == w.modifiers.shift &&
      m.meta == w.modifiers.meta)
    return;
  w.modifiers = m;
  input.set_modifiers(m);
}

}  // namespace

InputEffects flush_input(WindowInput& w, InputState& input) { return deliver_press(w, input, {}); }

InputEffects feed_input(WindowInput& w, InputState& input, const SDL_Event& event, double t, const InputView& view,
                        bool release_from_focus_loss) {
  // Text belongs to the press right before it; any other event delivers the
  // press without text first. Text whose press was already delivered (it came
  // in a later batch of events, or from an input method without a press) is
  // typed text of its own.
  if (event.type == SDL_TEXTINPUT) {
    if (w.pending) return deliver_press(w, input, event.text.text);
    input.type_text(event.text.text);
    return {};
  }
  // A waiting press goes in before this event changes anything, so its Escape effect is returned
  // with the event after it, or by flush_input.
  InputEffects effects = deliver_press(w, input, {});
  const float scale = view.scale_factor;

  switch (event.type) {
    case SDL_KEYDOWN: {
      const SDL_Keysym& k = event.key.keysym;
      // The press itself waits, so input already has its modifiers when the key arrives. The
      // release below does the reverse: the key goes first, then the modifiers.
      update_modifiers(w, input, k.mod);
      w.pending = WindowInput::PendingPress{t, k.sym, k.scancode, k.mod, event.key.repeat != 0};
      break;
    }
    case SDL_KEYUP: {
      const SDL_Keysym& k = event.key.keysym;
      std::optional<Key> key;
      // The swap both fetches the key and empties the slot, also for a release that is then
      // dropped. An empty slot, after a press not seen, falls back to the keycode.
      if (k.scancode >= 0 && k.scancode < SDL_NUM_SCANCODES) key.swap(w.held_by_scancode[k.scancode]);
      if (!release_from_focus_loss) {
        input.key(t, key ? *key : key_from_sdl(k.sym, k.scancode, k.mod, {}), false, false, {});
        update_modifiers(w, input, k.mod);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID) break;
      input.pointer_move(t, static_cast<float>(event.motion.x) / scale, static_cast<float>(event.motion.y) / scale);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID) break;
      input.button(t, mouse_button_from_sdl(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL: {
      if (event.wheel.which == SDL_TOUCH_MOUSEID) break;
      WheelDelta d = wheel_from_sdl(event.wheel.preciseX, event.wheel.preciseY, event.wheel.direction);
      input.wheel(t, d.dx, d.dy, d.in_pixels, scale);
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const SDL_TouchFingerEvent& f = event.tfinger;
      TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Started
                         : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                      : TouchPhase::Moved;
      input.touch(t, touch_id_from_sdl(f.touchId, f.fingerId), phase, f.x * view.logical_width,
                  f.y * view.logical_height);
      break;
    }
    case SDL_DROPBEGIN: input.file_hovered(); break;
    case SDL_DROPFILE:
      if (event.drop.file) input.file_dropped(event.drop.file);
      break;
    case SDL_DROPCOMPLETE: input.hover_cancelled(); break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: input.focus(t, true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          input.focus(t, false);
          // With the cached state cleared, a modifier still down when focus returns differs from
          // it at the next key event and is sent again.
          w.modifiers = {};
          for (auto& held : w.held_by_scancode) held.reset();
          break;
        case SDL_WINDOWEVENT_LEAVE: input.pointer_leave(t); break;
        default: break;
      }
      break;
    default: break;
  }
  return effects;
}

}  // namespace kestro
