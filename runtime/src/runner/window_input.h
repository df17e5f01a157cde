// Window events (SDL's) into the input record.
//
// The small mapping functions are pure; `WindowInput` strings them together,
// event by event. Two things need state across events:
//   - SDL reports the text a key press produced as a separate SDL_TEXTINPUT event
//     right after the SDL_KEYDOWN, so a press is held back until the next event
//     shows whether text follows, and is then delivered with that text;
//   - a release is the same key its press was (looked up by scancode), so that
//     Shift+1 pressed as "!" and released after Shift as "1" still leaves the
//     held keys.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/src/input/input.h"

namespace kestro {

// The key of an SDL key event. Named keys of the web table get their name;
// other non-character keys are named keys without a name; a key with produced
// text is that text; a character key without text is its keycode's character,
// with ASCII letters upper-cased when Shift or Caps Lock (not both) is on;
// SDLK_UNKNOWN is an unidentified key carrying its scancode.
Key key_from_sdl(SDL_Keycode keycode, SDL_Scancode scancode, uint16_t mods, std::string_view produced_text);

Modifiers modifiers_from_sdl(uint16_t mods);

MouseButton mouse_button_from_sdl(uint8_t button);

// A wheel event in the form InputState::wheel takes: SDL counts in lines
// (fractions with a precise wheel), x positive to the right and y positive away
// from the user, both negated when the event says the direction is flipped.
// InputState::wheel subtracts, so the record ends up with the web's sign
// (scrolling toward the user and to the right are positive).
struct WheelDelta {
  float dx = 0.0f;
  float dy = 0.0f;
  bool in_pixels = false;
};
WheelDelta wheel_from_sdl(float precise_x, float precise_y, uint32_t direction);

// One id per finger of one touch device.
uint64_t touch_id_from_sdl(SDL_TouchID device, SDL_FingerID finger);

// True for the events that ask the program to end: SDL's quit request (SDL
// makes one of SIGINT and SIGTERM) and a window's close request (its close
// button).
bool is_quit_request(const SDL_Event& event);

// True for pointer motion from a mouse; SDL's motion made from touches is not.
bool is_mouse_motion(const SDL_Event& event);

// Folds `later`, a mouse motion that came right after `event` (one too), into
// it: the later position, buttons and window, the summed relative motion.
void fold_motion(SDL_Event& event, const SDL_Event& later);

// Takes the mouse motions queued right behind `event` (a mouse motion taken
// from the queue) and folds them into it, so that a backlog of motion is one
// event. Stops at the first other event and leaves it and everything after it
// queued, in order. The number of motions folded in.
size_t fold_queued_motion(SDL_Event& event);

// When focus goes, SDL first releases every held key and then reports the loss.
// True when `following` (the events queued after a key release) holds only key
// releases up to a focus loss of the window: the release is SDL's and not the
// user's.
bool focus_loss_follows(std::span<const SDL_Event> following, uint32_t window_id);

// What the view looks like to the input mapping: the scale factor (physical
// pixels per logical pixel) and the logical size, for touch positions that SDL
// reports as fractions of the window.
struct InputView {
  float scale_factor = 1.0f;
  float logical_width = 1.0f;
  float logical_height = 1.0f;
};

struct InputEffects {
  bool escape_pressed = false;  // Escape went down (not a repeat)
};

struct WindowInput {
  struct PendingPress {
    double time = 0.0;
    SDL_Keycode keycode = SDLK_UNKNOWN;
    SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
    uint16_t mods = 0;
    bool repeat = false;
  };
  std::optional<PendingPress> pending;
  // The key each held scancode went down as.
  std::vector<std::optional<Key>> held_by_scancode = std::vector<std::optional<Key>>(SDL_NUM_SCANCODES);
  Modifiers modifiers;
};

// Feeds one event. `release_from_focus_loss` tells that a key release is SDL's
// own before a focus loss (see focus_loss_follows); such releases are dropped,
// since losing focus clears the held keys without release entries.
InputEffects feed_input(WindowInput& window_input, InputState& input, const SDL_Event& event, double t,
                        const InputView& view, bool release_from_focus_loss = false);
// Delivers a held-back key press; called when the queue is empty.
InputEffects flush_input(WindowInput& window_input, InputState& input);

}  // namespace kestro
