/*
 * Turns window, mouse, touch, key, wheel and file events into one InputState. Some of that state
 * outlives a frame, such as held keys, buttons and the pointer position; the rest is a record of
 * the current frame, which clear_frame empties. Pointer handlers go through push, which stamps the
 * event with the current pointer_position, so they set the position first. The first finger down
 * is fed through the same primary_down and primary_up as the left mouse button. Headless runs
 * write the same fields through apply_scripted_input.
 */
#include "runtime/src/input/input.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

constexpr float kClickSlop = 6.0f;  // logical pixels between press and release

// Key::name indexes this table with a named key's code, so the entries have to stay in NamedKey's
// order. The space key's name is the character itself, not a word.
constexpr std::string_view kNames[] = {
    "Alt",     "Control", "Shift", "Meta",     "Enter",  "Tab",       " ",      "ArrowDown", "ArrowLeft", "ArrowRight",
    "ArrowUp", "End",     "Home",  "PageDown", "PageUp", "Backspace", "Delete", "Escape",    "F1",        "F2",
    "F3",      "F4",      "F5",    "F6",       "F7",     "F8",        "F9",     "F10",       "F11",       "F12",
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: "A" matches "a", but an accented capital does not match its small
// letter, since bytes from 0x80 up are compared as they are.
bool names_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// True when the UTF-8 text holds a code point below 32 or in 127..159.
bool has_control_character(std::string_view text) {
  // Scanning byte by byte is enough: inside a multi-byte UTF-8 character every byte is 0x80 or
  // more, so the one-byte test can't fire there.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // U+0080..U+009F encode as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

struct ButtonInfo {
  uint8_t code;
  uint8_t bit;
};

// The code goes into the pointer event, the bit into the buttons mask. The two numberings are
// unrelated, so neither can be computed from the other: Left is code 2 and bit 1, Middle code 3
// and bit 4.
std::optional<ButtonInfo> button_info(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return ButtonInfo{2, kPrimaryBit};
    case MouseButton::Right: return ButtonInfo{4, kSecondaryBit};
    case MouseButton::Middle: return ButtonInfo{3, kMiddleBit};
    case MouseButton::Back: return ButtonInfo{0, kBackBit};
    case MouseButton::Forward: return ButtonInfo{1, kForwardBit};
    case MouseButton::Other: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// An empty result means the key has no name: a code past the table, or a kind other than Character
// and Named. matches_for_release relies on that to fall back to same_key.
std::string_view Key::name() const {
  switch (kind) {
    case KeyKind::Character: return text;
    case KeyKind::Named:
      if (code < std::size(kNames)) return kNames[code];
      return {};
    default: return {};
  }
}

// Exact on purpose of identity: "a" and "A" are different keys here, unlike in
// matches_for_release.
bool Key::same_key(const Key& other) const {
  if (kind != other.kind) return false;
  if (kind == KeyKind::Character) return text == other.text;
  return code == other.code;
}

// The text of a character key can change between press and release: "A" pressed with Shift comes
// up as "a" once Shift is let go. Folding case lets that release still find the held key.
bool Key::matches_for_release(const Key& other) const {
  std::string_view a = name(), b = other.name();
  if (!a.empty() && !b.empty()) return names_match(a, b);
  return same_key(other);
}

void InputState::push(double t, PointerKind kind, uint8_t button_code, PointerType type) {
  pointer_events.push_back({t, pointer_position[0], pointer_position[1], kind, button_code, type});
  last_event_time = t;
}

void InputState::type_text(std::string_view text) {
  // One control character drops the whole text, not just itself: "x" followed by 0x7F types
  // nothing.
  if (!text.empty() && !has_control_character(text)) typed_text += text;
}

void InputState::key(double, const Key& k, bool pressed, bool repeat, std::string_view produced_text) {
  if (!pressed) {
    // Removes every held key that matches, so if both "a" and "A" are held, one release clears
    // both. The release is recorded even when nothing was held.
    std::erase_if(held_keys, [&](const Key& held) { return held.matches_for_release(k); });
    released_keys.push_back(k);
    return;
  }
  // Comes before the repeat check so that a key held down keeps typing; a repeat changes neither
  // held_keys nor activation.
  type_text(produced_text);
  if (repeat) {
    repeated_keys.push_back(k);
    return;
  }
  activation = true;
  // A second press without a release in between must not hold the key twice, yet it still counts
  // as a press in pressed_keys.
  bool already_held = std::any_of(held_keys.begin(), held_keys.end(), [&](const Key& h) { return h.same_key(k); });
  if (!already_held) held_keys.push_back(k);
  pressed_keys.push_back(k);
}

void InputState::set_modifiers(Modifiers m) { modifiers = m; }

void InputState::focus(double t, bool now_focused) {
  focused = now_focused;
  if (now_focused) return;
  focus_lost = true;
  // Held keys are dropped without entries in released_keys; left in place, they would stay held
  // until a release arrived.
  primary_touch.reset();
  active_touches.clear();
  held_keys.clear();
  modifiers = {};
  // Cancel is sent only when a button was down. Clearing click_candidate keeps a later release
  // from counting as a click.
  if (buttons != 0 || primary_held) {
    buttons = 0;
    primary_held = false;
    primary_released = true;
    click_candidate = false;
    push(t, PointerKind::Cancel, 0, pointer_type);
  }
}

void InputState::pointer_move(double t, float x, float y) {
  pointer_position = {x, y};
  pointer_inside = true;
  pointer_type = PointerType::Mouse;
  push(t, PointerKind::Move, 0, PointerType::Mouse);
}

void InputState::pointer_leave(double t) {
  pointer_inside = false;
  push(t, PointerKind::Leave, 0, PointerType::Mouse);
}

void InputState::primary_down(double t, PointerType type) {
  buttons |= kPrimaryBit;
  push(t, PointerKind::Press, static_cast<uint8_t>(ButtonCode::Primary), type);
  primary_held = true;
  primary_pressed = true;
  click_candidate = true;
  // The click distance is measured from here, so the position must already be that of the press;
  // touch sets it before calling.
  click_origin = pointer_position;
  activation = true;
}

void InputState::primary_up(double t, PointerType type) {
  buttons &= static_cast<uint8_t>(~kPrimaryBit);
  push(t, PointerKind::Release, static_cast<uint8_t>(ButtonCode::Primary), type);
  primary_held = false;
  primary_released = true;
  float dx = pointer_position[0] - click_origin[0], dy = pointer_position[1] - click_origin[1];
  // Assigned rather than accumulated, so the last release in a frame decides. Pressed at x = 100,
  // a release at 106 is a click and one at 107 is not. Without a press before it, click_candidate
  // is false and no click results.
  clicked = click_candidate && std::hypot(dx, dy) <= kClickSlop;
  click_candidate = false;
}

void InputState::button(double t, MouseButton b, bool pressed) {
  auto info = button_info(b);
  if (!info) return;
  pointer_type = PointerType::Mouse;
  if (info->bit == kPrimaryBit) {
    if (pressed)
      primary_down(t, PointerType::Mouse);
    else
      primary_up(t, PointerType::Mouse);
    return;
  }
  if (pressed) {
    buttons |= info->bit;
    push(t, PointerKind::Press, info->code, PointerType::Mouse);
    activation = true;
  } else {
    buttons &= static_cast<uint8_t>(~info->bit);
    push(t, PointerKind::Release, info->code, PointerType::Mouse);
  }
}

void InputState::wheel(double, float dx, float dy, bool in_pixels, float scale_factor) {
  ++wheel_count;
  // Both branches flip the sign. Pixel deltas become logical pixels, so 30 at scale 2 adds -15;
  // other deltas count 100 per unit whatever the scale, so 1 adds -100.
  if (in_pixels) {
    wheel_delta[0] -= dx / scale_factor;
    wheel_delta[1] -= dy / scale_factor;
  } else {
    wheel_delta[0] -= dx * 100.0f;
    wheel_delta[1] -= dy * 100.0f;
  }
  wheel_in_pixels = in_pixels;
}

void InputState::touch(double t, uint64_t id, TouchPhase phase, float x, float y) {
  // Used only by the branches that don't insert: the push_back for Started may invalidate it.
  auto it = std::find_if(active_touches.begin(), active_touches.end(), [&](const Touch& tc) { return tc.id == id; });
  switch (phase) {
    case TouchPhase::Started: active_touches.push_back({id, {x, y}}); break;
    case TouchPhase::Moved:
      if (it != active_touches.end()) it->position = {x, y};
      break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      if (it != active_touches.end()) active_touches.erase(it);
      break;
  }

  if (primary_touch && *primary_touch != id) return;
  if (!primary_touch) {
    // Only a new touch can become primary. A second finger still down after the primary one lifts
    // does not take over; its moves end here.
    if (phase != TouchPhase::Started) return;
    primary_touch = id;
    pointer_position = {x, y};
    pointer_inside = true;
    pointer_type = PointerType::Touch;
    push(t, PointerKind::Move, 0, PointerType::Touch);
    primary_down(t, PointerType::Touch);
    return;
  }
  switch (phase) {
    case TouchPhase::Started: break;  // the same id again: nothing new
    case TouchPhase::Moved:
      pointer_position = {x, y};
      push(t, PointerKind::Move, 0, PointerType::Touch);
      break;
    case TouchPhase::Ended:
      primary_touch.reset();
      // The lift-off position is set before primary_up, which measures the click distance from it.
      pointer_position = {x, y};
      push(t, PointerKind::Move, 0, PointerType::Touch);
      primary_up(t, PointerType::Touch);
      pointer_inside = false;
      push(t, PointerKind::Leave, 0, PointerType::Touch);
      break;
    case TouchPhase::Cancelled:
      primary_touch.reset();
      if (buttons != 0 || primary_held) {
        buttons = 0;
        primary_held = false;
        primary_released = true;
        click_candidate = false;
        push(t, PointerKind::Cancel, 0, PointerType::Touch);
      }
      pointer_inside = false;
      push(t, PointerKind::Leave, 0, PointerType::Touch);
      break;
  }
}

void InputState::file_dropped(std::string_view path) {
  dropped_files.push_back({std::string(path), pointer_position});
  hovering_file = false;
  activation = true;
}

void InputState::file_hovered() { hovering_file = true; }
void InputState::hover_cancelled() { hovering_file = false; }
void InputState::window_moved(float x, float y) { window_position = std::array{x, y}; }

// Buttons, held keys, touches, click_candidate and click_origin survive, so a press in one frame
// and a release in a later one can still make a click.
void InputState::clear_frame() {
  requests.clear();
  dropped_files.clear();
  pressed_keys.clear();
  released_keys.clear();
  repeated_keys.clear();
  pointer_events.clear();
  typed_text.clear();
  wheel_count = 0;
  wheel_delta = {0.0f, 0.0f};
  wheel_in_pixels = false;
  clicked = false;
  primary_pressed = false;
  primary_released = false;
  focus_lost = false;
  activation = false;
}

bool InputState::key_pressed(std::string_view name) const {
  return std::any_of(pressed_keys.begin(), pressed_keys.end(),
                     [&](const Key& k) { return !k.taken && k.name() == name; });
}

std::optional<std::array<float, 2>> scripted_pointer(const ScriptedInput& script, uint64_t i, uint64_t n, double t,
                                                     float w, float h) {
  if (script.move) {
    const auto& m = *script.move;
    // Runs from 0 on the first frame to 1 on the last: frame 59 of 60 gives 59 / 59. The lower
    // bound of 2 keeps the divisor at 1 or more for a run of one frame.
    float f = static_cast<float>(i) / static_cast<float>(std::max<uint64_t>(n, 2) - 1);
    // In f32; only where the distance itself overflows (ends near the f32
    // limits on either side) in f64, which stays between the ends.
    auto along = [f](float from, float to) {
      const float distance = to - from;
      if (std::isfinite(distance)) return from + distance * f;
      return static_cast<float>(static_cast<double>(from) + (static_cast<double>(to) - from) * f);
    };
    return std::array{along(m[0], m[2]), along(m[1], m[3])};
  }
  if (script.orbit) {
    // At t = 0 the point is (0.75 w, 0.5 h); both axes stay between a quarter and three quarters
    // of the view.
    double a = t * 0.8;
    return std::array{static_cast<float>((0.5 + 0.25 * std::cos(a)) * w),
                      static_cast<float>((0.5 + 0.25 * std::sin(1.3 * a)) * h)};
  }
  return script.pointer;
}

void apply_scripted_input(InputState& input, ScriptedInput& script, uint64_t i, uint64_t n, double t, float w,
                          float h) {
  if (auto p = scripted_pointer(script, i, n, t, w, h)) {
    input.pointer_position = *p;
    input.pointer_inside = true;
    input.pointer_type = PointerType::Mouse;
    input.pointer_events.push_back({t, (*p)[0], (*p)[1], PointerKind::Move, 0, PointerType::Mouse});
    input.last_event_time = t;
  }
  // Follows the pointer placement so that the press and click_origin land on the scripted
  // position.
  if (i == 0 && script.press) {
    input.buttons |= kPrimaryBit;
    input.pointer_events.push_back({t, input.pointer_position[0], input.pointer_position[1], PointerKind::Press,
                                    static_cast<uint8_t>(ButtonCode::Primary), PointerType::Mouse});
    input.last_event_time = t;
    input.primary_held = true;
    input.primary_pressed = true;
    input.click_candidate = true;
    input.click_origin = input.pointer_position;
    input.activation = true;
  }
  // Needs events sorted by time, as parse_script ensures. An event due between two frames is
  // applied on the later one and gets that frame's t, not its own seconds.
  for (; script.next_event < script.events.size() && script.events[script.next_event].seconds <= t; ++script.next_event)
    apply_script_event(input, script.events[script.next_event], t);
}

}  // namespace kestro
