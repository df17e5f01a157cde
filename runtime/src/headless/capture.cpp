/*
 * Creates the offscreen texture and view, lends the view to the renderer through an
 * OutputProvider, and reads the picture back.
 */
#include "runtime/src/headless/capture.h"

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/readback.h"

namespace kestro {

OutputProvider CaptureTarget::provider() {
  OutputProvider p;
  // A plain pointer: the target must neither move nor be destroyed while the provider is in use.
  p.self = this;
  p.acquire = [](void* self) { return static_cast<CaptureTarget*>(self)->view.share(); };
  p.finish = nullptr;
  return p;
}

CaptureTarget make_capture_target(const GpuContext& gpu, uint32_t width, uint32_t height) {
  CaptureTarget t;
  t.width = width;
  t.height = height;
  // Takes the surface's format, so read_back has to pass it on with the pixels.
  t.format = gpu.surface_format;
  t.texture = make_texture_2d(gpu.device.get(), "kestro-offscreen", width, height, t.format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  t.view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.texture.get(), nullptr));
  return t;
}

Result<std::vector<uint8_t>> read_back(const GpuContext& gpu, const CaptureTarget& target) {
  return read_texture(gpu, target.texture.get(), target.width, target.height, target.format,
                      {.buffer = "kestro-capture", .encoder = "capture", .what = "frame"});
}

}  // namespace kestro
