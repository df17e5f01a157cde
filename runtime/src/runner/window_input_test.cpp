/*
 * Checks the event mapping by building SDL events by hand and comparing what ends up in an
 * InputState. Tests of event sequences go through Feed, whose call plays one batch: each event
 * goes to feed_input, and flush_input closes the batch. State carries over between calls on the
 * same Feed, so a second call shows what happens in a later batch and a new Feed starts clean. The
 * folding test needs SDL's real event queue, which WindowQueue starts and stops around it.
 */
#include "runtime/src/runner/window_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kestro {
namespace {

// --- SDL events, as the window library delivers them -------------------------

SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, uint16_t mods = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = 1;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mods;
  return e;
}
SDL_Event down(SDL_Keycode sym, SDL_Scancode sc, uint16_t mods = 0, bool repeat = false) {
  return key_event(SDL_KEYDOWN, sym, sc, mods, repeat);
}
SDL_Event up(SDL_Keycode sym, SDL_Scancode sc, uint16_t mods = 0) { return key_event(SDL_KEYUP, sym, sc, mods); }

SDL_Event text(const char* s) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = 1;
  // One byte less than the array is copied and the event starts as zeros, so the text is
  // terminated even when cut short.
  std::strncpy(e.text.text, s, sizeof e.text.text - 1);
  return e;
}

SDL_Event window_event(Uint8 event, Uint32 window_id = 1) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = event;
  return e;
}

// A which of 0 stands for a real mouse; SDL_TOUCH_MOUSEID marks motion SDL made from a touch. The
// relative motion matters only to the folding test, as feed_input reads x and y alone.
SDL_Event motion(int x, int y, Uint32 which = 0, int xrel = 0, int yrel = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.which = which;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event button(Uint8 b, bool pressed, Uint32 which = 0) {
  SDL_Event e{};
  e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.which = which;
  e.button.button = b;
  e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

SDL_Event wheel(float x, float y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.which = which;
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  // The whole-line fields are cut toward zero, so a step of -0.25 leaves 0 here and only preciseY
  // still holds it. A mapping that read these fields would fail the fraction case.
  e.wheel.x = static_cast<Sint32>(x);
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.direction = direction;
  return e;
}

// x and y are fractions of the window, 0 to 1. The device is part of the touch id, so the default
// keeps the fingers of one test on one device.
SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y, SDL_TouchID device = 7) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = device;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

SDL_Event drop(Uint32 type, char* file = nullptr) {
  SDL_Event e{};
  e.type = type;
  e.drop.file = file;
  return e;
}

// The names are copied into strings so that a whole key list can be compared at once and in order.
std::vector<std::string> names(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  for (const Key& k : keys) out.emplace_back(k.name());
  return out;
}

std::vector<PointerKind> kinds(const InputState& in) {
  std::vector<PointerKind> out;
  for (const auto& e : in.pointer_events) out.push_back(e.kind);
  return out;
}

// Plays batches of events into one InputState. Nothing clears the record between calls, so the
// lists checked by a test hold everything since the Feed was made.
struct Feed {
  WindowInput w;
  InputState in;
  InputView view{1.0f, 800.0f, 600.0f};
  InputEffects last;

  void operator()(std::initializer_list<SDL_Event> events) {
    // Each event overwrites last, so after a call it tells only about the final event and the
    // flush. All events carry the time 1.0, and releases count as the user's own, since the focus
    // loss flag is left off.
    for (const SDL_Event& e : events) last = feed_input(w, in, e, 1.0, view);
    InputEffects flushed = flush_input(w, in);
    // A press at the end of a batch is delivered by the flush, not by feed_input; without this
    // merge a lone Escape would go unnoticed.
    last.escape_pressed = last.escape_pressed || flushed.escape_pressed;
  }
};

// --- keys --------------------------------------------------------------------

TEST(WindowKeys, NamesFromSdl) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    uint16_t mods;
    const char* produced;
    KeyKind kind;
    std::string name;
  };
  // Rows go through the rules of key_from_sdl: letters without text under Shift and Caps Lock,
  // produced text, a character beyond ASCII, named keys, then keys without a name. Space has text
  // and still has to come out as a named key, and F12 and F13 mark the edge of the named function
  // keys.
  const Case cases[] = {
      {SDLK_a, SDL_SCANCODE_A, 0, "", KeyKind::Character, "a"},
      {SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, "", KeyKind::Character, "A"},
      {SDLK_a, SDL_SCANCODE_A, KMOD_CAPS, "", KeyKind::Character, "A"},
      {SDLK_a, SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, "", KeyKind::Character, "a"},
      {SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, "A", KeyKind::Character, "A"},
      {SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, "", KeyKind::Character, "c"},  // Ctrl+C produces no text
      {SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT, "!", KeyKind::Character, "!"},
      {SDLK_1, SDL_SCANCODE_1, 0, "", KeyKind::Character, "1"},
      {SDLK_KP_1, SDL_SCANCODE_KP_1, KMOD_NUM, "1", KeyKind::Character, "1"},
      {0xE9, SDL_SCANCODE_2, 0, "", KeyKind::Character, "\xC3\xA9"},  // é on a layout that has it
      {SDLK_SPACE, SDL_SCANCODE_SPACE, 0, " ", KeyKind::Named, " "},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, "", KeyKind::Named, "Enter"},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, "", KeyKind::Named, "Enter"},
      {SDLK_TAB, SDL_SCANCODE_TAB, 0, "", KeyKind::Named, "Tab"},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, "", KeyKind::Named, "Shift"},
      {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 0, "", KeyKind::Named, "Shift"},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 0, "", KeyKind::Named, "Control"},
      {SDLK_RALT, SDL_SCANCODE_RALT, 0, "", KeyKind::Named, "Alt"},
      {SDLK_LGUI, SDL_SCANCODE_LGUI, 0, "", KeyKind::Named, "Meta"},
      {SDLK_UP, SDL_SCANCODE_UP, 0, "", KeyKind::Named, "ArrowUp"},
      {SDLK_DOWN, SDL_SCANCODE_DOWN, 0, "", KeyKind::Named, "ArrowDown"},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, 0, "", KeyKind::Named, "ArrowLeft"},
      {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, "", KeyKind::Named, "ArrowRight"},
      {SDLK_HOME, SDL_SCANCODE_HOME, 0, "", KeyKind::Named, "Home"},
      {SDLK_END, SDL_SCANCODE_END, 0, "", KeyKind::Named, "End"},
      {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, "", KeyKind::Named, "PageUp"},
      {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, "", KeyKind::Named, "PageDown"},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, "", KeyKind::Named, "Backspace"},
      {SDLK_DELETE, SDL_SCANCODE_DELETE, 0, "", KeyKind::Named, "Delete"},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, "", KeyKind::Named, "Escape"},
      {SDLK_F1, SDL_SCANCODE_F1, 0, "", KeyKind::Named, "F1"},
      {SDLK_F12, SDL_SCANCODE_F12, 0, "", KeyKind::Named, "F12"},
      {SDLK_F13, SDL_SCANCODE_F13, 0, "", KeyKind::Named, ""},
      {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0, "", KeyKind::Named, ""},
      {SDLK_INSERT, SDL_SCANCODE_INSERT, 0, "", KeyKind::Named, ""},
      {SDLK_UNKNOWN, static_cast<SDL_Scancode>(200), 0, "", KeyKind::Unidentified, ""},
  };
  for (const Case& c : cases) {
    Key k = key_from_sdl(c.sym, c.scancode, c.mods, c.produced);
    EXPECT_EQ(k.kind, c.kind) << SDL_GetKeyName(c.sym);
    EXPECT_EQ(k.name(), c.name) << SDL_GetKeyName(c.sym);
  }
  // Keys without a name stay apart from one another.
  EXPECT_FALSE(key_from_sdl(SDLK_F13, SDL_SCANCODE_F13, 0, "")
                   .same_key(key_from_sdl(SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0, "")));
  EXPECT_EQ(key_from_sdl(SDLK_UNKNOWN, static_cast<SDL_Scancode>(200), 0, "").code, 200u);
}

TEST(WindowKeys, Modifiers) {
  struct Case {
    uint16_t mods;
    bool alt, control, shift, meta;
  };
  const Case cases[] = {
      {0, false, false, false, false},
      {KMOD_LALT, true, false, false, false},
      {KMOD_RCTRL, false, true, false, false},
      {KMOD_LSHIFT | KMOD_RSHIFT, false, false, true, false},
      {KMOD_RGUI, false, false, false, true},
      {KMOD_CAPS | KMOD_NUM, false, false, false, false},
      {KMOD_LALT | KMOD_LCTRL | KMOD_LSHIFT | KMOD_LGUI, true, true, true, true},
  };
  for (const Case& c : cases) {
    Modifiers m = modifiers_from_sdl(c.mods);
    EXPECT_EQ(m.alt, c.alt) << c.mods;
    EXPECT_EQ(m.control, c.control) << c.mods;
    EXPECT_EQ(m.shift, c.shift) << c.mods;
    EXPECT_EQ(m.meta, c.meta) << c.mods;
  }
}

TEST(WindowKeys, PressCarriesTheTextThatFollowsIt) {
  Feed feed;
  feed({down(SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT), text("A")});
  EXPECT_EQ(names(feed.in.pressed_keys), (std::vector<std::string>{"A"}));
  EXPECT_EQ(feed.in.typed_text, "A");
  EXPECT_TRUE(feed.in.activation);

  // Ctrl+C: SDL reports no text, and nothing is typed.
  Feed ctrl;
  // The press of c pushes out the waiting Control; c itself waits until the flush and takes its
  // name from the keycode, as Ctrl does not change the letter.
  ctrl({down(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL), down(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL)});
  EXPECT_EQ(names(ctrl.in.pressed_keys), (std::vector<std::string>{"Control", "c"}));
  EXPECT_EQ(ctrl.in.typed_text, "");
  EXPECT_TRUE(ctrl.in.modifiers.control);

  // A press is delivered before the event after it, text or not.
  Feed two;
  // The press of x is delivered without text when y goes down, so "y" can only join the second
  // press.
  two({down(SDLK_x, SDL_SCANCODE_X), down(SDLK_y, SDL_SCANCODE_Y), text("y")});
  EXPECT_EQ(names(two.in.pressed_keys), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(two.in.typed_text, "y");

  // Auto-repeat adds repeated keys and typed text, not presses.
  Feed repeat;
  repeat({down(SDLK_b, SDL_SCANCODE_B), text("b"), down(SDLK_b, SDL_SCANCODE_B, 0, true), text("b")});
  EXPECT_EQ(names(repeat.in.pressed_keys), (std::vector<std::string>{"b"}));
  EXPECT_EQ(names(repeat.in.repeated_keys), (std::vector<std::string>{"b"}));
  EXPECT_EQ(repeat.in.typed_text, "bb");
}

// The press is delivered without text when its batch of events ends; text
// that comes in the next batch (or from an input method, with no press at
// all) is still typed, control characters still dropped.
TEST(WindowKeys, TextInALaterBatchIsStillTyped) {
  Feed feed;
  // This batch ends without text, so the flush delivers the press. The "a" of the next call finds
  // nothing waiting and goes through type_text, which must not add a press.
  feed({down(SDLK_a, SDL_SCANCODE_A)});
  EXPECT_EQ(names(feed.in.pressed_keys), (std::vector<std::string>{"a"}));
  feed({text("a")});
  EXPECT_EQ(feed.in.typed_text, "a");
  EXPECT_EQ(names(feed.in.pressed_keys), (std::vector<std::string>{"a"}));  // not pressed twice
  feed({text("\u00e9\u00e8")});
  EXPECT_EQ(feed.in.typed_text, "a\u00e9\u00e8");
  feed({text("\x03")});
  EXPECT_EQ(feed.in.typed_text, "a\u00e9\u00e8");
  // The next press still gets its own text.
  feed({down(SDLK_b, SDL_SCANCODE_B), text("b")});
  EXPECT_EQ(feed.in.typed_text, "a\u00e9\u00e8b");
  EXPECT_EQ(names(feed.in.pressed_keys), (std::vector<std::string>{"a", "b"}));
}

TEST(WindowKeys, ReleaseIsTheKeyThePressWas) {
  // Shift+1 goes down as "!" and comes up after Shift as "1": the held key goes.
  Feed feed;
  // The press of 1 waits for "!", which is then stored under SDL_SCANCODE_1. When the 1 comes up
  // without Shift, the lookup returns "!" and not the "1" its keycode would give, so the key that
  // was held is the one removed.
  feed({down(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), down(SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT), text("!"),
        up(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0), up(SDLK_1, SDL_SCANCODE_1, 0)});
  EXPECT_TRUE(feed.in.held_keys.empty());
  EXPECT_EQ(names(feed.in.released_keys), (std::vector<std::string>{"Shift", "!"}));
  EXPECT_FALSE(feed.in.modifiers.shift);

  // A release without a press seen (pressed before the window had focus).
  Feed stray;
  stray({up(SDLK_q, SDL_SCANCODE_Q, 0)});
  EXPECT_EQ(names(stray.in.released_keys), (std::vector<std::string>{"q"}));
}

TEST(WindowKeys, EscapeIsReported) {
  Feed feed;
  feed({down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)});
  EXPECT_TRUE(feed.last.escape_pressed);
  Feed repeat;
  repeat({down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, true)});
  EXPECT_FALSE(repeat.last.escape_pressed);
  Feed other;
  other({down(SDLK_a, SDL_SCANCODE_A)});
  EXPECT_FALSE(other.last.escape_pressed);
}

TEST(WindowKeys, FocusLossFollows) {
  struct Case {
    std::vector<SDL_Event> following;
    bool expected;
  };
  // The list holds what is queued behind a release, not the release itself. An empty list, or one
  // with releases only, leaves the question open and must give false, as must any other event that
  // comes before the loss.
  const Case cases[] = {
      {{window_event(SDL_WINDOWEVENT_FOCUS_LOST)}, true},
      {{up(SDLK_b, SDL_SCANCODE_B), up(SDLK_c, SDL_SCANCODE_C), window_event(SDL_WINDOWEVENT_FOCUS_LOST)}, true},
      {{}, false},
      {{motion(1, 1)}, false},
      {{up(SDLK_b, SDL_SCANCODE_B)}, false},
      {{window_event(SDL_WINDOWEVENT_FOCUS_LOST, 2)}, false},  // another window
      {{down(SDLK_b, SDL_SCANCODE_B), window_event(SDL_WINDOWEVENT_FOCUS_LOST)}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(focus_loss_follows(cases[i].following, 1), cases[i].expected) << "case " << i;
}

TEST(WindowKeys, LosingFocusDropsHeldKeysWithoutReleases) {
  Feed feed;
  // This press is stored as held both in InputState and under its scancode, and the two must go
  // without a release entry.
  feed({down(SDLK_a, SDL_SCANCODE_A), text("a")});
  ASSERT_EQ(feed.in.held_keys.size(), 1u);
  // SDL releases the key itself, then reports the loss.
  feed.last = feed_input(feed.w, feed.in, up(SDLK_a, SDL_SCANCODE_A), 2.0, feed.view, true);
  // The dropped release left held_keys as it was; it is input.focus that empties it here, so
  // released_keys stays empty.
  feed({window_event(SDL_WINDOWEVENT_FOCUS_LOST)});
  EXPECT_TRUE(feed.in.held_keys.empty());
  EXPECT_TRUE(feed.in.released_keys.empty());
  EXPECT_TRUE(feed.in.focus_lost);
  EXPECT_FALSE(feed.in.focused);
  feed({window_event(SDL_WINDOWEVENT_FOCUS_GAINED)});
  EXPECT_TRUE(feed.in.focused);
}

// --- pointer, buttons, wheel ------------------------------------------------

TEST(WindowPointer, MotionIsDividedByTheScaleFactor) {
  Feed feed;
  feed.view.scale_factor = 2.0f;
  feed({motion(300, 100)});
  EXPECT_EQ(feed.in.pointer_position, (std::array<float, 2>{150.0f, 50.0f}));
  EXPECT_TRUE(feed.in.pointer_inside);
  feed({window_event(SDL_WINDOWEVENT_LEAVE)});
  EXPECT_FALSE(feed.in.pointer_inside);
  EXPECT_EQ(kinds(feed.in), (std::vector<PointerKind>{PointerKind::Move, PointerKind::Leave}));
}

TEST(WindowPointer, Buttons) {
  struct Case {
    Uint8 sdl;
    MouseButton button;
    uint8_t code;
    uint8_t bit;
  };
  // code is what the pointer event records as its button, bit the flag in buttons while it is
  // held; the two are separate encodings and each row pins both.
  const Case cases[] = {
      {SDL_BUTTON_LEFT, MouseButton::Left, 2, kPrimaryBit},    {SDL_BUTTON_RIGHT, MouseButton::Right, 4, kSecondaryBit},
      {SDL_BUTTON_MIDDLE, MouseButton::Middle, 3, kMiddleBit}, {SDL_BUTTON_X1, MouseButton::Back, 0, kBackBit},
      {SDL_BUTTON_X2, MouseButton::Forward, 1, kForwardBit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mouse_button_from_sdl(c.sdl), c.button);
    Feed feed;
    feed({motion(10, 10), button(c.sdl, true)});
    EXPECT_EQ(feed.in.buttons, c.bit) << int(c.sdl);
    ASSERT_EQ(feed.in.pointer_events.size(), 2u);
    EXPECT_EQ(feed.in.pointer_events[1].kind, PointerKind::Press);
    EXPECT_EQ(feed.in.pointer_events[1].button, c.code);
    feed({button(c.sdl, false)});
    EXPECT_EQ(feed.in.buttons, 0);
  }
  // Button 6 lies past the five that SDL names. It still maps to a value, Other, but InputState
  // records no pointer event for it.
  EXPECT_EQ(mouse_button_from_sdl(6), MouseButton::Other);
  Feed other;
  other({button(6, true)});
  EXPECT_TRUE(other.in.pointer_events.empty());
}

TEST(WindowPointer, SdlsMouseEventsMadeFromTouchesAreIgnored) {
  Feed feed;
  // Touches already arrive as finger events, so taking these as well would count one tap twice.
  // All three mouse paths, motion, button and wheel, check the device.
  feed({motion(5, 5, SDL_TOUCH_MOUSEID), button(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID),
        wheel(0, 1, SDL_MOUSEWHEEL_NORMAL, SDL_TOUCH_MOUSEID)});
  EXPECT_TRUE(feed.in.pointer_events.empty());
  EXPECT_EQ(feed.in.buttons, 0);
  EXPECT_EQ(feed.in.wheel_count, 0u);
}

TEST(WindowPointer, WheelSignAndScale) {
  struct Case {
    float x, y;
    Uint32 direction;
    float scale;
    float web_x, web_y;
  };
  // Two sign changes meet here: wheel_from_sdl negates x and keeps y, then InputState::wheel
  // subtracts. For the first row, y -1 gives dy -1 and comes out as 100; in the flipped x row, -1
  // becomes 1 to the right, dx is -1 and the result is 100.
  const Case cases[] = {
      {0, -1, SDL_MOUSEWHEEL_NORMAL, 1, 0, 100},   // toward the user: positive, one line is 100
      {0, 1, SDL_MOUSEWHEEL_NORMAL, 1, 0, -100},   // away from the user
      {1, 0, SDL_MOUSEWHEEL_NORMAL, 1, 100, 0},    // to the right
      {-1, 0, SDL_MOUSEWHEEL_NORMAL, 1, -100, 0},  // to the left
      {0, 1, SDL_MOUSEWHEEL_FLIPPED, 1, 0, 100},   // natural scrolling reports the finger's way
      {-1, 0, SDL_MOUSEWHEEL_FLIPPED, 1, 100, 0},
      {0, -0.25f, SDL_MOUSEWHEEL_NORMAL, 1, 0, 25},  // a precise wheel's fraction of a line
      {0, -1, SDL_MOUSEWHEEL_NORMAL, 2, 0, 100},     // lines do not depend on the scale factor
  };
  for (const Case& c : cases) {
    Feed feed;
    feed.view.scale_factor = c.scale;
    feed({wheel(c.x, c.y, c.direction)});
    EXPECT_EQ(feed.in.wheel_count, 1u);
    EXPECT_FLOAT_EQ(feed.in.wheel_delta[0], c.web_x) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(feed.in.wheel_delta[1], c.web_y) << c.x << "," << c.y;
    EXPECT_FALSE(feed.in.wheel_in_pixels);
  }
  // Events add up within a frame.
  Feed feed;
  feed({wheel(0, -1), wheel(0, -1), wheel(0, 1)});
  EXPECT_EQ(feed.in.wheel_count, 3u);
  EXPECT_FLOAT_EQ(feed.in.wheel_delta[1], 100.0f);
}

// --- touch ------------------------------------------------------------------

TEST(WindowTouch, FingersFoldIntoThePointerStream) {
  using K = PointerKind;
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<K> kinds;
    size_t active;
  };
  // A finger going down gives a Move before its Press, and going up a Move, a Release and a Leave.
  // Only the first finger drives the pointer: others add to active and give no events, even when
  // they stay after the first is gone. In the last row finger 1 on devices 7 and 8 counts as two
  // touches.
  const Case cases[] = {
      {"tap",
       {finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f), finger(SDL_FINGERUP, 1, 0.5f, 0.5f)},
       {K::Move, K::Press, K::Move, K::Release, K::Leave},
       0},
      {"drag",
       {finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f), finger(SDL_FINGERMOTION, 1, 0.2f, 0.1f)},
       {K::Move, K::Press, K::Move},
       1},
      {"second finger",
       {finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f), finger(SDL_FINGERDOWN, 2, 0.9f, 0.9f),
        finger(SDL_FINGERMOTION, 2, 0.8f, 0.8f), finger(SDL_FINGERUP, 2, 0.8f, 0.8f)},
       {K::Move, K::Press},
       1},
      {"second finger stays after the first",
       {finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f), finger(SDL_FINGERDOWN, 2, 0.9f, 0.9f),
        finger(SDL_FINGERUP, 1, 0.1f, 0.1f), finger(SDL_FINGERMOTION, 2, 0.8f, 0.8f)},
       {K::Move, K::Press, K::Move, K::Release, K::Leave},
       1},
      {"same finger id on another device",
       {finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f, 7), finger(SDL_FINGERDOWN, 1, 0.1f, 0.1f, 8)},
       {K::Move, K::Press},
       2},
  };
  for (const Case& c : cases) {
    Feed feed;
    for (const SDL_Event& e : c.events) feed({e});
    EXPECT_EQ(kinds(feed.in), c.kinds) << c.what;
    EXPECT_EQ(feed.in.active_touches.size(), c.active) << c.what;
    for (const auto& e : feed.in.pointer_events) EXPECT_EQ(e.pointer_type, PointerType::Touch) << c.what;
  }
}

TEST(WindowTouch, PositionsAreFractionsOfTheLogicalSize) {
  Feed feed;
  // The scale factor of 2 must play no part: 0.5 of 720 is 360 and 0.25 of 450 is 112.5. Dividing
  // by it as for the mouse would give half of that.
  feed.view = {2.0f, 720.0f, 450.0f};
  feed({finger(SDL_FINGERDOWN, 3, 0.5f, 0.25f)});
  EXPECT_EQ(feed.in.pointer_position, (std::array<float, 2>{360.0f, 112.5f}));
  EXPECT_TRUE(feed.in.primary_held);
  EXPECT_EQ(feed.in.buttons, kPrimaryBit);
  feed({finger(SDL_FINGERUP, 3, 0.5f, 0.25f)});
  EXPECT_TRUE(feed.in.clicked);
  EXPECT_FALSE(feed.in.pointer_inside);
}

// --- a backlog of events in the window library's queue -----------------------

// The window library's event queue, without a display.
class WindowQueue : public ::testing::Test {
 protected:
  // Starting SDL may queue events of its own, so the queue is flushed and each test begins with an
  // empty one.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override { SDL_Quit(); }

  static void queue(const std::vector<SDL_Event>& events) {
    for (SDL_Event e : events) ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError();
  }
  // Takes the events out as it lists them, oldest first, so the queue is empty afterwards.
  static std::vector<SDL_Event> queued() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) out.push_back(e);
    return out;
  }
};

TEST_F(WindowQueue, QueuedMotionFoldsIntoTheMotionTakenUpToTheNextOtherEvent) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> behind;  // queued behind the motion taken
    size_t folded;
    std::array<int, 4> result;  // x, y, xrel, yrel
    std::vector<Uint32> left;   // the types left queued, in order
  };
  std::vector<SDL_Event> long_run;
  // 1000 motions need many rounds of the 64-event window. Each moves by 1 and -1, so with the 1
  // and 1 of the motion taken the sums are 1001 and -999, and the position is that of the last,
  // 1000 and 2000.
  for (int i = 1; i <= 1000; ++i) long_run.push_back(motion(i, 2 * i, 0, 1, -1));
  long_run.push_back(button(SDL_BUTTON_LEFT, true));
  long_run.push_back(motion(5, 5));
  // A motion behind some other event must not be folded, or the pointer would move before that
  // button or key is seen. In the third row the two motions up to the key add 1 each to the 1
  // already there, giving 3, and the motion at 50 stays queued.
  const Case cases[] = {
      {"nothing queued", {}, 0, {10, 20, 1, 1}, {}},
      {"a button first",
       {button(SDL_BUTTON_LEFT, true), motion(30, 40)},
       0,
       {10, 20, 1, 1},
       {SDL_MOUSEBUTTONDOWN, SDL_MOUSEMOTION}},
      {"motion up to a key",
       {motion(11, 21, 0, 1, 1), motion(12, 22, 0, 1, 1), down(SDLK_a, SDL_SCANCODE_A), motion(50, 50)},
       2,
       {12, 22, 3, 3},
       {SDL_KEYDOWN, SDL_MOUSEMOTION}},
      // SDL's motion made from touches is not the mouse's: it ends the run.
      {"motion made from a touch",
       {motion(11, 21, 0, 1, 1), motion(0, 0, SDL_TOUCH_MOUSEID)},
       1,
       {11, 21, 2, 2},
       {SDL_MOUSEMOTION}},
      // Longer than the window the queue is looked at through.
      {"a long run", long_run, 1000, {1000, 2000, 1001, -999}, {SDL_MOUSEBUTTONDOWN, SDL_MOUSEMOTION}},
  };
  for (const Case& c : cases) {
    queue(c.behind);
    SDL_Event taken = motion(10, 20, 0, 1, 1);
    EXPECT_EQ(fold_queued_motion(taken), c.folded) << c.name;
    EXPECT_EQ(taken.type, static_cast<Uint32>(SDL_MOUSEMOTION)) << c.name;
    EXPECT_EQ((std::array<int, 4>{taken.motion.x, taken.motion.y, taken.motion.xrel, taken.motion.yrel}), c.result)
        << c.name;
    std::vector<Uint32> left;
    // Listing the rest also empties the queue, which the next row relies on.
    for (const SDL_Event& e : queued()) left.push_back(e.type);
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(WindowQuit, QuitAndCloseRequests) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_TRUE(is_quit_request(quit));
  EXPECT_TRUE(is_quit_request(window_event(SDL_WINDOWEVENT_CLOSE)));
  // The other window events share the type of a close request, so the test on window.event is what
  // turns them away.
  for (const SDL_Event& other : {window_event(SDL_WINDOWEVENT_HIDDEN), window_event(SDL_WINDOWEVENT_FOCUS_LOST),
                                 down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), motion(1, 1)})
    EXPECT_FALSE(is_quit_request(other)) << other.type;
}

// --- files --------------------------------------------------------------------

TEST(WindowFiles, DropsAndHovering) {
  Feed feed;
  char path[] = "/tmp/picture.png";
  // The motion puts the pointer at 40 by 30; feed_input passes on only the path of a drop, and the
  // file is recorded at this position.
  feed({motion(40, 30), drop(SDL_DROPBEGIN)});
  EXPECT_TRUE(feed.in.hovering_file);
  feed({drop(SDL_DROPFILE, path)});
  ASSERT_EQ(feed.in.dropped_files.size(), 1u);
  EXPECT_EQ(feed.in.dropped_files[0].path, "/tmp/picture.png");
  EXPECT_EQ(feed.in.dropped_files[0].position, (std::array<float, 2>{40.0f, 30.0f}));
  EXPECT_FALSE(feed.in.hovering_file);
  EXPECT_TRUE(feed.in.activation);
  // A drag that ends without a file must end the hover too, through hover_cancelled.
  feed({drop(SDL_DROPBEGIN), drop(SDL_DROPCOMPLETE)});
  EXPECT_FALSE(feed.in.hovering_file);
}

}  // namespace
}  // namespace kestro
