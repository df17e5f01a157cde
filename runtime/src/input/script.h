// A headless run's timed input (--script FILE): one event a line,
// "SECONDS VERB [ARGS]", read into owned records before the first frame and
// fed to the frames through the same path as the pointer options.
//
//   key NAME      a key pressed and released: a key value (ArrowUp, Enter,
//                 Escape, F1 ... in any case; Space for the space bar) or one
//                 character
//   pointer X Y   the pointer moved to (X, Y) in logical pixels
//   press         the primary button pressed where the pointer is
//   release       and released
//   wheel DY      the wheel turned by DY pixels, positive scrolling down
//   the app's own verbs (AppConfig::script_verbs), each with at most one
//   argument, which reach the app as the frame input's requests
//
// Words are split at spaces and tabs; a word starting with '#' begins a
// comment to the end of the line, and blank lines are left out. SECONDS is a
// finite time at or after 0, never before the previous event's. An event
// applies at the first frame whose time is at or after its SECONDS, the events
// of one frame in the order of the file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kestro/input.h>

#include "runtime/src/base/result.h"

namespace kestro {

enum class ScriptAction : uint8_t { Key, Pointer, Press, Release, Wheel, App };

struct ScriptEvent {
  double seconds = 0.0;
  ScriptAction action = ScriptAction::Key;
  Key key;                       // Key: the key, made once here
  std::array<float, 2> point{};  // Pointer: X, Y; Wheel: 0, DY
  InputRequest request;          // App: the verb's place among the app's rows and its value
};

struct Script {
  std::vector<ScriptEvent> events;  // in the order of the file, their times never decreasing
  // How many events are keys, pointer events (moves, presses, releases) and
  // the app's requests: the room reserve_script_input makes.
  size_t key_events = 0;
  size_t pointer_events = 0;
  size_t requests = 0;
  // SipHash-1-3 of the file's bytes (read_script), which a run split into
  // parts compares: the same name may hold other events.
  uint64_t bytes_digest = 0;
};

// The most a script file may hold.
inline constexpr size_t kMostScriptBytes = 16u << 20;

// Reads a script's text. The failure names the line by its number: "3: ..."
// ("3: 'jump' is not a verb (key, pointer, press, release, wheel, form)").
Result<Script> parse_script(std::string_view text, std::span<const ScriptVerbRow> app_verbs);

// Reads the script at `path`; the failure's text starts with the path,
// escaped, and the line: "moves.txt:3: ..." or "moves.txt: doesn't open: ...".
Result<Script> read_script(const std::string& path, std::span<const ScriptVerbRow> app_verbs);

// Applies `event` at frame time `t` as the window would deliver it. Allocates
// nothing once the input's lists have room (reserve_script_input).
void apply_script_event(InputState& input, const ScriptEvent& event, double t);

// Makes room in the input's per-frame lists for every event of the script, so
// that applying them allocates nothing.
void reserve_script_input(InputState& input, const Script& script);

}  // namespace kestro
