// What the GPU tests share: a context per test suite, the validation errors
// of a piece of work, a target to draw into and read back, and small compute
// dispatches whose results are read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/readback.h"

namespace kestro::testing {

// A fixture whose suite builds one GPU context up front and drops it at the
// end; `Base` is ::testing::Test or a ::testing::TestWithParam.
template <typename Base = ::testing::Test>
class GpuSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
    ASSERT_TRUE(built) << built.error();
    gpu_ = built.value().release();
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }
  static inline GpuContext* gpu_ = nullptr;
};

// Runs `work` inside a validation error scope; the scope's message, or empty.
template <typename F>
std::string validation_errors(const GpuContext& gpu, F work) {
  struct Answer {
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
  };
  wgpuDevicePushErrorScope(gpu.device.get(), WGPUErrorFilter_Validation);
  work();
  Answer answer;
  WGPUPopErrorScopeCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    static_cast<Answer*>(out)->type = type;
    static_cast<Answer*>(out)->message = to_string(message);
  };
  info.userdata1 = &answer;
  wait_for(gpu, wgpuDevicePopErrorScope(gpu.device.get(), info));
  return answer.type == WGPUErrorType_NoError ? std::string() : answer.message;
}

// A storage buffer of `bytes` (rounded up to whole words) holding `data` when
// given; it can be read back with read_buffer.
inline Owned<WGPUBuffer> storage_buffer(const GpuContext& gpu, size_t bytes, const void* data = nullptr) {
  const auto* bytes_of = static_cast<const uint8_t*>(data);
  return make_buffer(gpu.device.get(), "kestro-test-storage",
                     WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc, (bytes + 3) / 4 * 4,
                     data ? std::span<const uint8_t>(bytes_of, bytes) : std::span<const uint8_t>());
}

// The first `bytes` of `buffer` (made with copy-source usage), copied into a
// mappable buffer once the queued work is done; empty when mapping fails.
inline std::vector<uint8_t> read_buffer(const GpuContext& gpu, WGPUBuffer buffer, size_t bytes) {
  const uint64_t size = (bytes + 3) / 4 * 4;
  Owned<WGPUBuffer> staging =
      make_buffer(gpu.device.get(), "kestro-test-read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
  wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, 0, staging.get(), 0, size);
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* out, void*) {
    *static_cast<WGPUMapAsyncStatus*>(out) = s;
  };
  info.userdata1 = &status;
  wait_for(gpu, wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, size, info));
  if (status != WGPUMapAsyncStatus_Success) return {};
  const auto* mapped = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(staging.get(), 0, size));
  std::vector<uint8_t> out(mapped, mapped + bytes);
  wgpuBufferUnmap(staging.get());
  return out;
}

// Runs the compute entry point "computeMain" of `wgsl` over groups_x x
// groups_y workgroups with `entries` bound at group 0 (the layout derived from
// the shader) and submits it.
inline void dispatch_compute(const GpuContext& gpu, std::string_view wgsl,
                             std::initializer_list<WGPUBindGroupEntry> entries, uint32_t groups_x,
                             uint32_t groups_y = 1) {
  Owned<WGPUShaderModule> module = make_shader_module(gpu.device.get(), wgsl, "kestro-test-compute");
  WGPUComputePipelineDescriptor d{};
  d.label = label("kestro-test-compute");
  d.compute.module = module.get();
  d.compute.entryPoint = label("computeMain");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(gpu.device.get(), &d);
  Owned<WGPUBindGroupLayout> layout(wgpuComputePipelineGetBindGroupLayout(pipeline, 0));
  Owned<WGPUBindGroup> group = make_bind_group(gpu.device.get(), "kestro-test-compute", layout.get(), entries);
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass, groups_x, groups_y, 1);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
  wgpuComputePipelineRelease(pipeline);
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
}

// A texture a test renders into and reads back.
struct Target {
  Owned<WGPUTexture> texture;
  Owned<WGPUTextureView> view;
  WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline Target make_target(const GpuContext& gpu, std::string_view label, uint32_t width, uint32_t height,
                          WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  Target t;
  t.width = width;
  t.height = height;
  t.format = format;
  t.texture = make_texture_2d(gpu.device.get(), label, width, height, format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  t.view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.texture.get(), nullptr));
  return t;
}

// The target's RGBA bytes (alpha 255).
inline Result<std::vector<uint8_t>> read_back(const GpuContext& gpu, const Target& target) {
  return read_texture(gpu, target.texture.get(), target.width, target.height, target.format);
}

}  // namespace kestro::testing
