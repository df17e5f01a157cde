// Headless runs: the app stepped on a fixed clock into an offscreen texture, as
// fast as the GPU allows, without a window. A capture saves the last frame as a
// PNG; a bench measures the frames after its warm-up.
#pragma once

#include <cstdint>

#include "runtime/src/runner/app.h"

namespace kestro {

// Frame i's time and step on the headless clock: t = i / fps; the step is 0 for
// frame 0 and 1 / fps after (computed in f64, handed over as f32).
double headless_time(uint64_t i, double fps);
float headless_step(uint64_t i, double fps);

// max(1, round(at x fps)), rounding halves away from zero, saturating.
uint64_t capture_frame_count(double at, double fps);

// Runs a capture or bench run and ends the process with its exit status.
[[noreturn]] void run_headless(const AppConfig& config, const RunOptions& options);

}  // namespace kestro
