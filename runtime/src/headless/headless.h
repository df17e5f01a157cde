// Headless runs: the app stepped on a fixed clock into an offscreen texture, as
// fast as the GPU allows, without a window. A capture saves the last frame as a
// PNG; a bench measures the frames after its warm-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/src/base/result.h"
#include "runtime/src/runner/app.h"
#include "runtime/src/runner/host.h"
#include "runtime/src/stats/stats.h"

namespace kestro {

// Frame i's time and step on the headless clock: t = i / fps; the step is 0 for
// frame 0 and 1 / fps after (computed in f64, handed over as f32).
double headless_time(uint64_t i, double fps);
float headless_step(uint64_t i, double fps);

// max(1, round(at x fps)), rounding halves away from zero, saturating.
uint64_t capture_frame_count(double at, double fps);

// The frame size against the device's limits: each side at most the largest
// texture side, and the capture's readback (padded rows) at most the largest
// buffer. The failure names the size asked for and the limit.
Status check_frame_size(uint32_t pixel_width, uint32_t pixel_height, uint32_t max_texture_side,
                        uint64_t max_buffer_size);

// The capture's name as the comparison sees it, which names the difference
// picture after it: the path, or "-" for a capture written to a standard
// stream (so its difference picture is "-.diff.png" in the working directory).
std::string compared_capture_name(const std::string& capture_path);

// Refuses, before anything is written, a run whose outputs (the capture, the
// recording, the difference picture, the bench's JSON report) would replace
// one of its inputs (the reference, the app's audio track `track`) or each
// other. An output reaches an input as same_file sees it, so symlinks and hard
// links are seen through; two outputs clash when they name the same file as
// same_target sees it (a symlink at an output path is replaced, not followed).
// Outputs to standard streams take no part. The failure names both files, the
// paths escaped: "--capture a.mp4 and --record a.mp4 are the same file: the
// capture would replace the recording".
Status check_distinct_files(const RunOptions& options, const std::optional<std::string>& track);

// Makes sure the capture and the recording can be written, before anything
// renders: each one's folder is created and checked writable. The failure
// names the output: "the capture didn't save: ...". (A difference picture or
// JSON report that can't be written does not stop the run: the capture or the
// console report comes first, then the failure.)
Status check_run_outputs(const RunOptions& options);

// A recording's path: an extension naming a video format (.mp4 or .webm), a
// file rather than a stream, device or pipe, and a folder it can be written in.
Status check_record_path(const std::string& path);

// A capture's path: a standard stream, or an extension naming a picture format
// (.png, .jpg, .jpeg, .jfif, .webp, any case, or none), and a place it can be
// written.
Status check_capture_path(const std::string& path);

// The text of a run that raised GPU errors: "the GPU reported 2 errors while
// rendering (the "[kestro] GPU error" lines above)".
std::string gpu_errors_text(uint64_t errors);

struct FramePlan {
  uint64_t frames = 0;    // N
  bool measured = false;  // a bench: a warm-up boundary, and frames recorded after it
  uint64_t warmup = 0;    // W
  double fps = 60.0;
  uint64_t stepped = 0;  // frames 0 .. stepped - 1 are updated and stepped, without pictures
};

// The headless frame loop over frames i = 0 .. N - 1. `run` provides:
//   boundary()                          before frame W
//   update(i, t, dt) -> UpdateOutcome   the frame's scripted input and update
//   step(i)                             a frame before `stepped`, in place of its render
//   render(i) -> bool                   true when the frame had an output
//   record(i, frame_start)              a rendered frame at or after W
//   wait()                              blocks until the GPU is idle
//   progress(done)                      after each frame
// Quit leaves the loop; Skip goes on to the next frame, except that the last
// frame is rendered anyway. A rendered frame with an output is outstanding
// until the next wait; when three are, the loop waits and counts two, so at
// most two are outstanding when a frame starts. Returns the frames rendered
// with an output.
template <typename Run>
uint64_t run_frame_loop(const FramePlan& plan, Run& run) {
  uint64_t outstanding = 0;
  uint64_t rendered = 0;
  for (uint64_t i = 0; i < plan.frames; ++i) {
    if (plan.measured && i == plan.warmup) run.boundary();
    const Instant frame_start = Clock::now();
    const UpdateOutcome outcome = run.update(i, headless_time(i, plan.fps), headless_step(i, plan.fps));
    if (outcome == UpdateOutcome::Quit) break;
    if (i < plan.stepped) {
      run.step(i);
      run.progress(i + 1);
      continue;
    }
    if (outcome == UpdateOutcome::Skip && i + 1 != plan.frames) continue;
    if (run.render(i)) {
      ++outstanding;
      ++rendered;
      if (plan.measured && i >= plan.warmup) run.record(i, frame_start);
    }
    if (outstanding >= 3) {
      run.wait();
      outstanding = 2;
    }
    run.progress(i + 1);
  }
  return rendered;
}

// Runs a capture or bench run and returns its exit status, after one
// "[kestro] " line on standard error for a run that stopped on a failure. The
// status is 1 for a run that went well whose results standard output didn't
// take. Every GPU object is released when it returns. `settings` is what
// run() derived from `options` (run_settings), of a Capture or Bench kind.
int run_headless(const AppConfig& config, const RunSettings& settings, const RunOptions& options);

}  // namespace kestro
