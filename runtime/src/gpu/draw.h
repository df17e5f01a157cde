// Small builders for what every full-screen pass needs: a shader module, a
// pipeline that draws one triangle from the vertex index, a 2-D texture, and a
// pass with one colour attachment that is cleared and stored.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/src/gpu/handle.h"

namespace kestro {

Owned<WGPUShaderModule> make_shader_module(WGPUDevice device, std::string_view wgsl, std::string_view label);

// `wgsl` after the runtime's full-screen vertex stage: the `FullscreenVertex`
// record (clip position and uv, (0, 0) at the top-left) and its `vertexMain`
// entry point, which draws one triangle covering the view from the vertex index.
std::string with_fullscreen_vertex(std::string_view wgsl);

struct FullscreenPipeline {
  std::string_view label;
  WGPUShaderModule module = nullptr;
  std::string_view vertex_entry = "vertexMain";
  std::string_view fragment_entry = "fragmentMain";
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUPipelineLayout layout = nullptr;  // null: derived from the shader
};

// Triangle list, no vertex buffers, no culling, no depth, one sample, one
// colour target without blending and with every channel written.
Owned<WGPURenderPipeline> make_fullscreen_pipeline(WGPUDevice device, const FullscreenPipeline& desc);

// A pipeline the GPU layer creates in the background. Its report arrives inside
// a poll of the instance (wgpuInstanceProcessEvents) on the thread that polls;
// until then `done` is false.
struct PendingPipeline {
  Owned<WGPURenderPipeline> pipeline;  // set on success
  std::string error;                   // set on failure
  bool done = false;
};

// The same pipeline as make_fullscreen_pipeline, created asynchronously into
// `pending`, which the report keeps alive until it has arrived.
void make_fullscreen_pipeline_async(WGPUDevice device, const FullscreenPipeline& desc,
                                    std::shared_ptr<PendingPipeline> pending);

// A buffer of `size` bytes. With `data` (at most `size` bytes) the buffer is
// made mapped, holds `data` from its start (the rest zero) and is unmapped;
// `size` is then rounded up to whole 4-byte words.
Owned<WGPUBuffer> make_buffer(WGPUDevice device, std::string_view label, WGPUBufferUsage usage, uint64_t size,
                              std::span<const uint8_t> data = {});

// One layer, one mip level, one sample, no extra view formats.
Owned<WGPUTexture> make_texture_2d(WGPUDevice device, std::string_view label, uint32_t width, uint32_t height,
                                   WGPUTextureFormat format, WGPUTextureUsage usage);

// Begins a pass whose one colour attachment is cleared to `clear` and stored.
// The caller ends and releases the pass encoder.
WGPURenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, WGPUTextureView view, std::string_view label,
                                         WGPUColor clear, const WGPUPassTimestampWrites* timestamps = nullptr);

// Binds `pipeline` and `group` (at group 0) and draws the full-screen triangle.
void draw_fullscreen(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group);

// A bind group over `layout` with the given entries.
Owned<WGPUBindGroup> make_bind_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                                     std::initializer_list<WGPUBindGroupEntry> entries);
// Entries binding a whole buffer, a texture view or a sampler.
WGPUBindGroupEntry buffer_entry(uint32_t binding, WGPUBuffer buffer);
WGPUBindGroupEntry view_entry(uint32_t binding, WGPUTextureView view);
WGPUBindGroupEntry sampler_entry(uint32_t binding, WGPUSampler sampler);

}  // namespace kestro
