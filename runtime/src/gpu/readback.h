// Reading a texture back to the CPU: the first level of a 2-D RGBA8 or BGRA8
// texture copied into a mapped buffer and packed into RGBA rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"

namespace kestro {

// Bytes per row of a texture-to-buffer copy: width x 4 rounded up to 256.
uint32_t padded_row_size(uint32_t width);

// Packs mapped rows of `padded_row` bytes into RGBA rows without padding. BGRA
// texels are swapped into RGBA; alpha is always 255.
void unpack_rows(std::span<const uint8_t> mapped, uint32_t width, uint32_t height, uint32_t padded_row, bool bgra,
                 std::vector<uint8_t>& out);

// The labels of a readback's buffer and encoder, and what its failure calls
// the texture ("the texture could not be read back from the GPU: ...").
struct ReadbackNames {
  const char* buffer = "kestro-readback";
  const char* encoder = "readback";
  const char* what = "texture";
};

// Copies `width` x `height` texels of `texture` (created with CopySrc) into a
// buffer, waits for the GPU, and returns tightly packed RGBA bytes: BGRA
// texels are swapped into RGBA and alpha is always 255.
Result<std::vector<uint8_t>> read_texture(const GpuContext& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                          WGPUTextureFormat format, const ReadbackNames& names = {});

}  // namespace kestro
