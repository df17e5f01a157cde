// The headless output: an offscreen texture the final pass draws into, and the
// readback of its last frame into a tightly packed RGBA picture.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/readback.h"
#include "runtime/src/runner/app.h"

namespace kestro {

struct CaptureTarget {
  Owned<WGPUTexture> texture;  // "kestro-offscreen"
  Owned<WGPUTextureView> view;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;

  // Acquire always succeeds with a new handle to the view; finish does nothing.
  OutputProvider provider();
};

CaptureTarget make_capture_target(const GpuContext& gpu, uint32_t width, uint32_t height);

// Copies the texture into a mapped buffer, waits, and returns the RGBA picture.
Result<std::vector<uint8_t>> read_back(const GpuContext& gpu, const CaptureTarget& target);

}  // namespace kestro
