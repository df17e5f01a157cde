// The input record: what happened since the previous update and the standing
// state, in web-input conventions (key values, pointer kinds and button codes,
// wheel in pixels with the web's sign). Logical pixels throughout; times are
// frame-clock times. Only the main thread touches it.
//
// Per-frame lists are cleared with `clear_frame`, which keeps their capacity, so
// a steady stream of events allocates nothing once the lists have grown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class KeyKind : uint8_t { Named, Character, Unidentified, Dead };

// Named keys. Values below 0x10000 are the keys that carry a name; the window
// layer maps every other named key to 0x10000 plus its own code.
enum class NamedKey : uint32_t {
  Alt,
  Control,
  Shift,
  Meta,
  Enter,
  Tab,
  Space,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  End,
  Home,
  PageDown,
  PageUp,
  Backspace,
  Delete,
  Escape,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};
inline constexpr uint32_t kOtherNamedKey = 0x10000;

struct Key {
  KeyKind kind = KeyKind::Unidentified;
  uint32_t code = 0;  // NamedKey, native scan code, or the dead key's character
  std::string text;   // the character text of a Character key
  // A press the overlay used (a Tab that moved the focus, an Enter or Space
  // that activated the focused link): the app leaves it alone.
  bool taken = false;

  static Key named(NamedKey k) { return {KeyKind::Named, static_cast<uint32_t>(k), {}}; }
  static Key character(std::string_view text) { return {KeyKind::Character, 0, std::string(text)}; }
  static Key unidentified(uint32_t native) { return {KeyKind::Unidentified, native, {}}; }
  static Key dead(uint32_t ch) { return {KeyKind::Dead, ch, {}}; }

  // The web key value, or empty for keys without a name.
  std::string_view name() const;
  // Same logical key: same named key, character text, native code or dead key.
  bool same_key(const Key& other) const;
  // Release matching: by name when both have one (ASCII letters case-insensitive),
  // else the same logical key.
  bool matches_for_release(const Key& other) const;
};

enum class PointerKind : uint8_t { Cancel = 0, Press = 1, Leave = 2, Move = 3, Release = 4 };

// Web-style button codes carried by pointer events.
enum class ButtonCode : uint8_t { Back = 0, Forward = 1, Primary = 2, Middle = 3, Secondary = 4 };
// Bits of the held-buttons set.
inline constexpr uint8_t kPrimaryBit = 1, kSecondaryBit = 2, kMiddleBit = 4, kBackBit = 8, kForwardBit = 16;

enum class PointerType : uint8_t { Mouse = 0, Touch = 1 };

struct PointerEvent {
  double time = 0.0;
  float x = 0.0f, y = 0.0f;
  PointerKind kind = PointerKind::Move;
  uint8_t button = 0;
  PointerType pointer_type = PointerType::Mouse;
  // A primary press on a link, or the release that ends it: the overlay's
  // click, which the app leaves alone.
  bool taken = false;
};

// The window library's mouse buttons.
enum class MouseButton : uint8_t { Left, Right, Middle, Back, Forward, Other };

enum class TouchPhase : uint8_t { Started, Moved, Ended, Cancelled };

struct DroppedFile {
  std::string path;
  std::array<float, 2> position{};
};

struct Touch {
  uint64_t id = 0;
  std::array<float, 2> position{};
};

struct Modifiers {
  bool alt = false, control = false, shift = false, meta = false;
};

// A verb an app adds to a headless run's script (--script): a line such as
// "12 form 2" reaches the app's update at that time as an InputRequest.
struct ScriptVerbRow {
  std::string_view name;  // "form"
  // Reads the verb's one argument, or nothing when it doesn't read; null for a
  // verb that takes no argument.
  std::optional<double> (*parse)(std::string_view text) = nullptr;
  std::string_view expected;  // what `parse` reads, for the line that refuses a value: "a form"
};

// A script line of the app's own verbs: the verb's place in the app's rows
// (AppConfig::script_verbs) and its argument (0 for a verb without one).
struct InputRequest {
  uint32_t verb = 0;
  double value = 0.0;
};

struct InputState {
  // Per frame.
  std::vector<InputRequest> requests;  // the script's lines of the app's own verbs, in order
  std::vector<DroppedFile> dropped_files;
  std::vector<Key> pressed_keys;
  std::vector<Key> released_keys;
  std::vector<Key> repeated_keys;
  std::vector<PointerEvent> pointer_events;
  std::string typed_text;
  uint32_t wheel_count = 0;
  std::array<float, 2> wheel_delta{};
  bool wheel_in_pixels = false;
  bool clicked = false;
  bool primary_pressed = false;
  bool primary_released = false;
  bool focus_lost = false;
  bool activation = false;

  // Standing.
  std::vector<Key> held_keys;
  std::vector<Touch> active_touches;
  std::optional<uint64_t> primary_touch;
  double last_event_time = 0.0;
  std::array<float, 2> pointer_position{};
  uint8_t buttons = 0;
  bool primary_held = false;
  bool pointer_inside = false;
  PointerType pointer_type = PointerType::Mouse;
  std::optional<std::array<float, 2>> window_position;
  bool click_candidate = false;
  std::array<float, 2> click_origin{};
  Modifiers modifiers;
  bool focused = false;
  bool hovering_file = false;

  // Operations, one per window event.
  void key(double t, const Key& key, bool pressed, bool repeat, std::string_view produced_text);
  // Text produced apart from a key press (it arrived after its press was
  // recorded): appended to the typed text unless it holds a control character.
  void type_text(std::string_view text);
  void set_modifiers(Modifiers m);
  void focus(double t, bool focused);
  void pointer_move(double t, float x, float y);
  void pointer_leave(double t);
  void button(double t, MouseButton button, bool pressed);
  // `dx`, `dy`: pixels (already in physical pixels; divided by `scale_factor`
  // here) or lines; the web's sign is applied here.
  void wheel(double t, float dx, float dy, bool in_pixels, float scale_factor);
  void touch(double t, uint64_t id, TouchPhase phase, float x, float y);
  void file_dropped(std::string_view path);
  void file_hovered();
  void hover_cancelled();
  void window_moved(float x, float y);
  // End of the host's update: empty the per-frame lists (keeping capacity), zero
  // the wheel fields and clear the per-frame flags.
  void clear_frame();

  // A key of this name was pressed this frame and the overlay did not take
  // the press.
  bool key_pressed(std::string_view name) const;

 private:
  void push(double t, PointerKind kind, uint8_t button, PointerType type);
  void primary_down(double t, PointerType type);
  void primary_up(double t, PointerType type);
};

}  // namespace kestro
