// Reading a texture back to the CPU: the first level of a 2-D RGBA8 or BGRA8
// texture copied into a mapped buffer and packed into RGBA rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// Readbacks of a series of frames that do not wait on each: a frame's texture
// is copied into one of a few buffers and its mapping requested at once; the
// caller waits for a slot only when it needs those bytes, while the frames
// after it render. The buffers are made once, with the ring.
struct ReadbackSlot {
  Owned<WGPUBuffer> buffer;
  WGPUFuture future{};
  bool busy = false;  // copied into and not yet ended
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  std::string message;
};

struct ReadbackRing {
  std::unique_ptr<ReadbackSlot[]> slots;  // fixed: the mapping callbacks hold their addresses
  size_t count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t padded_row = 0;
  uint64_t size = 0;  // of each buffer
  ReadbackNames names;
};

ReadbackRing make_readback_ring(const GpuContext& gpu, uint32_t width, uint32_t height, size_t count,
                                const ReadbackNames& names = {});
// Copies `texture`'s first `width` x `height` texels into free slot `slot`
// and requests its mapping; returns without waiting.
void start_readback(ReadbackRing& ring, const GpuContext& gpu, WGPUTexture texture, size_t slot);
// Waits for slot `slot`'s mapping: its rows of `padded_row` bytes, as the
// texture stores them.
Result<std::span<const uint8_t>> wait_readback(ReadbackRing& ring, const GpuContext& gpu, size_t slot);
// Releases the mapping; the slot is free again.
void end_readback(ReadbackRing& ring, size_t slot);

}  // namespace kestro
