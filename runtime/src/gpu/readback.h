// Reading a texture back to the CPU: the first level of a 2-D RGBA8 or BGRA8
// texture copied into a mapped buffer and packed into RGBA rows.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"

namespace kestro {

// Copies `width` x `height` texels of `texture` (created with CopySrc) into a
// buffer, waits for the GPU, and returns tightly packed RGBA bytes: BGRA
// texels are swapped into RGBA and alpha is always 255.
Result<std::vector<uint8_t>> read_texture(const GpuContext& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                          WGPUTextureFormat format);

}  // namespace kestro
