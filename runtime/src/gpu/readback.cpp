/*
 * Copies a texture into a mappable buffer, waits for the mapping and hands out the bytes, in two
 * ways. read_texture does it all in one blocking call and returns tightly packed RGBA. The ring
 * splits the work so that several copies can be under way: for each slot call start_readback, then
 * wait_readback, then end_readback, after which the slot can be used again. The ring's bytes stay
 * as the texture stores them, with row padding and channel order untouched.
 */
#include "runtime/src/gpu/readback.h"

#include <string>

#include "runtime/src/gpu/draw.h"

namespace kestro {

uint32_t padded_row_size(uint32_t width) {
  uint32_t unpadded = width * 4;
  // Rounds up to the next multiple of 256: a width of 64 gives 256 bytes and stays 256, while 65
  // gives 260 and becomes 512.
  return (unpadded + 255) / 256 * 256;
}

void unpack_rows(std::span<const uint8_t> mapped, uint32_t width, uint32_t height, uint32_t padded_row, bool bgra,
                 std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(static_cast<size_t>(width) * 4 * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows start `padded_row` bytes apart, though only the first width * 4 bytes of each are read.
    // Widening before the multiplication keeps large offsets from overflowing 32 bits.
    const uint8_t* row = mapped.data() + static_cast<size_t>(y) * padded_row;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* texel = row + static_cast<size_t>(x) * 4;
      if (bgra) {
        // A stored texel of 10, 20, 30, 40 comes out as 30, 20, 10, 255; its own alpha is dropped.
        out.insert(out.end(), {texel[2], texel[1], texel[0], 255});
      } else {
        out.insert(out.end(), {texel[0], texel[1], texel[2], 255});
      }
    }
  }
}

Result<std::vector<uint8_t>> read_texture(const GpuContext& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                          WGPUTextureFormat format, const ReadbackNames& names) {
  // A texture-to-buffer copy's rows are multiples of 256 bytes.
  const uint32_t padded = padded_row_size(width);
  // Computed in 64 bits, since the product of row size and height can exceed 32.
  const uint64_t size = static_cast<uint64_t>(padded) * height;

  Owned<WGPUBuffer> buffer =
      make_buffer(gpu.device.get(), names.buffer, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);

  WGPUCommandEncoderDescriptor encoder_desc{};
  encoder_desc.label = label(names.encoder);
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_desc));
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = padded;
  destination.layout.rowsPerImage = height;
  destination.buffer = buffer.get();
  WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);

  struct MapAnswer {
    // Starts as an error, so a wait that ends without running the callback counts as a failed
    // mapping.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    std::string message;
  } answer;
  WGPUBufferMapCallbackInfo map_info{};
  map_info.mode = WGPUCallbackMode_WaitAnyOnly;
  map_info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* out, void*) {
    static_cast<MapAnswer*>(out)->status = status;
    static_cast<MapAnswer*>(out)->message = to_string(message);
  };
  // The callback writes into this stack frame. Its mode lets it run only inside the wait below,
  // while `answer` still exists.
  map_info.userdata1 = &answer;
  wait_for(gpu, wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, size, map_info));
  const auto* mapped = answer.status == WGPUMapAsyncStatus_Success
                           ? static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, size))
                           : nullptr;
  if (!mapped)
    return Failure{std::string("the ") + names.what + " could not be read back from the GPU: " + answer.message};

  // Any format other than these two is read as if its bytes were already in RGBA order.
  const bool bgra = format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
  std::vector<uint8_t> rgba;
  unpack_rows({mapped, static_cast<size_t>(size)}, width, height, padded, bgra, rgba);
  // Unmapping invalidates `mapped`, so it has to follow the unpacking.
  wgpuBufferUnmap(buffer.get());
  return rgba;
}

ReadbackRing make_readback_ring(const GpuContext& gpu, uint32_t width, uint32_t height, size_t count,
                                const ReadbackNames& names) {
  ReadbackRing ring;
  // Returning the ring moves only the pointer to this array, so the slots keep their addresses.
  ring.slots = std::make_unique<ReadbackSlot[]>(count);
  ring.count = count;
  ring.width = width;
  ring.height = height;
  ring.padded_row = padded_row_size(width);
  ring.size = static_cast<uint64_t>(ring.padded_row) * height;
  ring.names = names;
  for (size_t i = 0; i < count; ++i)
    ring.slots[i].buffer =
        make_buffer(gpu.device.get(), names.buffer, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, ring.size);
  return ring;
}

void start_readback(ReadbackRing& ring, const GpuContext& gpu, WGPUTexture texture, size_t slot) {
  ReadbackSlot& s = ring.slots[slot];
  WGPUCommandEncoderDescriptor encoder_desc{};
  encoder_desc.label = label(ring.names.encoder);
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_desc));
  WGPUTexelCopyTextureInfo source{};
  source.texture = texture;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.layout.bytesPerRow = ring.padded_row;
  destination.layout.rowsPerImage = ring.height;
  destination.buffer = s.buffer.get();
  WGPUExtent3D extent{ring.width, ring.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);

  s.busy = true;
  // Clears the result of the slot's previous use, so an old success can't pass for this mapping's.
  s.status = WGPUMapAsyncStatus_Error;
  WGPUBufferMapCallbackInfo map_info{};
  map_info.mode = WGPUCallbackMode_WaitAnyOnly;
  map_info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* out, void*) {
    auto* slot = static_cast<ReadbackSlot*>(out);
    slot->status = status;
    if (status != WGPUMapAsyncStatus_Success) slot->message = to_string(message);
  };
  // The slot itself receives the result, so the ring's array must outlive the pending mapping.
  map_info.userdata1 = &s;
  s.future = wgpuBufferMapAsync(s.buffer.get(), WGPUMapMode_Read, 0, ring.size, map_info);
}

Result<std::span<const uint8_t>> wait_readback(ReadbackRing& ring, const GpuContext& gpu, size_t slot) {
  ReadbackSlot& s = ring.slots[slot];
  wait_for(gpu, s.future);
  const auto* mapped = s.status == WGPUMapAsyncStatus_Success
                           ? static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(s.buffer.get(), 0, ring.size))
                           : nullptr;
  if (!mapped)
    return Failure{std::string("the ") + ring.names.what + " could not be read back from the GPU: " + s.message};
  // This is a view of the mapped memory, not a copy, and it is valid only until end_readback
  // unmaps the buffer.
  return std::span<const uint8_t>(mapped, static_cast<size_t>(ring.size));
}

void end_readback(ReadbackRing& ring, size_t slot) {
  ReadbackSlot& s = ring.slots[slot];
  // A buffer must be unmapped before the next copy into it can be submitted. The status becomes
  // Success only during wait_readback, so that call has to come first; after a failed mapping
  // there is nothing to unmap.
  if (s.status == WGPUMapAsyncStatus_Success) wgpuBufferUnmap(s.buffer.get());
  s.status = WGPUMapAsyncStatus_Error;
  s.busy = false;
}

}  // namespace kestro
