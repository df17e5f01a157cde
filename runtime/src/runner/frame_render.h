// The frame the app's render operation records through, as the host keeps it.
// Its operations are defined with the host's frame cycle.
#pragma once

#include <kestro/frame.h>

#include "runtime/src/runner/app.h"

namespace kestro {

struct AppHost;

// What a FrameRender stands for: the host it draws for and this frame's
// encoder, output and progress. Only the host's frame cycle (FrameCycle,
// runner/host.h) starts and ends it.
struct FrameRenderState {
  AppHost* host = nullptr;
  OutputProvider* provider = nullptr;
  Owned<WGPUCommandEncoder> encoder;
  Owned<WGPUTextureView> output;
  bool acquire_tried = false;
  bool overlay_drawn = false;
};

}  // namespace kestro
