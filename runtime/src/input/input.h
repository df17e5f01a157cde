// The runtime's side of input: the scripted input of a headless run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <kestro/input.h>

#include "runtime/src/input/script.h"

namespace kestro {

// Headless scripted input (--move, --orbit, --pointer, --press, --script).
struct ScriptedInput {
  std::optional<std::array<float, 4>> move;
  bool orbit = false;
  std::optional<std::array<float, 2>> pointer;
  bool press = false;
  std::span<const ScriptEvent> events;  // the script's, owned by the run
  size_t next_event = 0;                // the first event not yet applied
};

// The scripted pointer position for frame i of n at time t on a w x h view, or
// nothing when no pointer option was given.
std::optional<std::array<float, 2>> scripted_pointer(const ScriptedInput& script, uint64_t i, uint64_t n, double t,
                                                     float w, float h);
// Feeds frame i's scripted input before its update: the pointer options', then
// the script's events due by `t` (in order, each once: frames are fed in order).
void apply_scripted_input(InputState& input, ScriptedInput& script, uint64_t i, uint64_t n, double t, float w, float h);

}  // namespace kestro
