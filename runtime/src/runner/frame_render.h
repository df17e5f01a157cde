// What the app's render operation records through: the frame's command
// encoder, the output view and the overlay's draws. Its operations are defined
// with the host's frame cycle.
#pragma once

#include <string_view>

#include "runtime/src/gpu/handle.h"
#include "runtime/src/runner/app.h"

namespace kestro {

struct AppHost;

// The render step's view of the frame, handed to the app's render operation.
// Encoders are labelled "kestro-frame" and created when first needed; the output
// is acquired at most once, just before the first pass that needs it.
struct FrameRender {
  AppHost* host = nullptr;
  OutputProvider* provider = nullptr;
  Owned<WGPUCommandEncoder> encoder_;
  Owned<WGPUTextureView> output_;
  bool acquire_tried = false;
  bool overlay_drawn = false;

  // The frame's encoder for recording passes.
  WGPUCommandEncoder encoder();
  // The view to draw the final pass into, or null when no output is available
  // this frame. Work already recorded is submitted first, so the GPU works on it
  // while the CPU waits for the output.
  WGPUTextureView output();
  // Timestamp writes for a pass with this label, or null when passes are not
  // timed.
  const WGPUPassTimestampWrites* timestamp_writes(std::string_view pass_label);
  // Called by the app inside a pass into the frame target, after its own
  // draws: the overlay records its draws here and counts as drawn.
  void draw_overlay(WGPURenderPassEncoder pass);
};

}  // namespace kestro
