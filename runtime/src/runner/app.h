// The runtime's side of the app contract: the system's description it hands
// the app, and where a run's final pass draws.
#pragma once

#include <kestro/app.h>
#include <kestro/gpu.h>

#include "runtime/src/audio/audio.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/input/input.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {

SystemInfo gather_system_info();

// The run-specific destination of the final pass: the window's presenter or the
// headless capture target.
struct OutputProvider {
  void* self = nullptr;
  // The view to draw the final pass into, or nothing this frame.
  Owned<WGPUTextureView> (*acquire)(void* self) = nullptr;
  // Run-specific work recorded after the app's and the overlay's passes.
  void (*finish)(void* self, WGPUCommandEncoder encoder) = nullptr;
};

}  // namespace kestro
