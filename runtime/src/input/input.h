// The runtime's side of input: the scripted input of a headless run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <kestro/input.h>

namespace kestro {

// Headless scripted input (--move, --orbit, --pointer, --press).
struct ScriptedInput {
  std::optional<std::array<float, 4>> move;
  bool orbit = false;
  std::optional<std::array<float, 2>> pointer;
  bool press = false;
};

// The scripted pointer position for frame i of n at time t on a w x h view, or
// nothing when no pointer option was given.
std::optional<std::array<float, 2>> scripted_pointer(const ScriptedInput& script, uint64_t i, uint64_t n, double t,
                                                     float w, float h);
// Feeds frame i's scripted input before its update.
void apply_scripted_input(InputState& input, const ScriptedInput& script, uint64_t i, uint64_t n, double t, float w,
                          float h);

}  // namespace kestro
