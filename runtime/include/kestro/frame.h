// What the app's render operation records through: the frame's time, view and
// GPU context, its command encoder, the output view and the overlay's draws.
#pragma once

#include <cstdint>
#include <string_view>

#include <kestro/gpu.h>
#include <kestro/view.h>

namespace kestro {

// Where a timed pass draws: into the app's offscreen targets, whose size
// follows the render share, or into the frame's output at its own size (the
// app marks such a pass when it asks for its timestamps; the runtime's
// "chrome" pass is one).
enum class PassTarget : uint8_t { Offscreen, Output };

// The frame's state, kept by the runtime.
struct FrameRenderState;
struct AppHost;
struct FrameCycle;

// The render step's view of the frame, handed to the app's render operation.
// Encoders are labelled "kestro-frame" and created when first needed; the output
// is acquired at most once, just before the first pass that needs it. Only the
// runtime makes one, and it starts and ends the frame it stands for.
class FrameRender {
 public:
  // The frame's time in seconds on the run's clock (the time its update saw),
  // the view it is drawn at and the GPU context it records with.
  double time() const;
  const ViewSize& view() const;
  const GpuContext& gpu() const;
  // The frame's encoder for recording passes.
  WGPUCommandEncoder encoder();
  // The view to draw the final pass into, or null when no output is available
  // this frame. Work already recorded is submitted first, so the GPU works on it
  // while the CPU waits for the output.
  WGPUTextureView output();
  // Timestamp writes for a pass with this label, or null when passes are not
  // timed. A pass into the output view is marked PassTarget::Output: the
  // adaptive render share sizes the offscreen passes from the GPU time left
  // beside the output's passes.
  const WGPUPassTimestampWrites* timestamp_writes(std::string_view pass_label,
                                                  PassTarget target = PassTarget::Offscreen);
  // Called by the app inside a pass into the frame target, after its own
  // draws: the overlay records its draws here and counts as drawn.
  void draw_overlay(WGPURenderPassEncoder pass);

 private:
  friend struct AppHost;
  friend struct FrameCycle;

  explicit FrameRender(FrameRenderState* state) : state_(state) {}
  FrameRender(const FrameRender&) = delete;
  FrameRender& operator=(const FrameRender&) = delete;

  FrameRenderState* state_;
};

}  // namespace kestro
