// What the overlay's GPU tests share: one frame of the overlay's list drawn
// over a cleared target and read back.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro::testing {

// Uploads the list, draws it in a pass that clears `target` to `clear`,
// submits, and returns the target's RGBA bytes.
inline Result<std::vector<uint8_t>> draw_and_read_back(const GpuContext& gpu, OverlayState& overlay,
                                                       const Target& target, WGPUColor clear, const char* pass_label) {
  overlay.upload();
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
  WGPURenderPassEncoder pass = begin_cleared_pass(encoder.get(), target.view.get(), pass_label, clear);
  overlay.draw(pass);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
  return read_back(gpu, target);
}

}  // namespace kestro::testing
