/*
 * Builds the WebGPU objects for full-screen drawing and the small helpers around them. Shader text
 * gets a shared prefix, becomes a module, and one module then serves both stages of a pipeline,
 * which draw_fullscreen runs inside a pass opened by begin_cleared_pass. Pipelines are created
 * either within the call or in the background; the background path hands a PendingPipeline to a
 * callback that fills it in when the instance is polled or waited on. A process-wide counter
 * follows the background creations from start to report.
 */
#include "runtime/src/gpu/draw.h"

#include "runtime/src/gpu/context.h"

#include <kestro/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

extern const unsigned char embedded_fullscreen_wgsl[];
extern const std::size_t embedded_fullscreen_wgsl_size;

namespace kestro {

std::string with_fullscreen_vertex(std::string_view wgsl) {
  // The length is passed explicitly, so the embedded text needs no terminator. The caller's code
  // follows it and can use its declarations, but line numbers in shader messages count from the
  // start of the prefix.
  std::string source(reinterpret_cast<const char*>(embedded_fullscreen_wgsl), embedded_fullscreen_wgsl_size);
  source.append(wgsl);
  return source;
}

Owned<WGPUShaderModule> make_shader_module(WGPUDevice device, std::string_view wgsl, std::string_view name) {
  WGPUShaderSourceWGSL code{};
  code.chain.sType = WGPUSType_ShaderSourceWGSL;
  code.code = label(wgsl);
  WGPUShaderModuleDescriptor d{};
  // The WGSL text travels in a chained record that is recognised by its sType. Both records are
  // locals, as they only have to last through the create call.
  d.nextInChain = &code.chain;
  d.label = label(name);
  return Owned<WGPUShaderModule>(wgpuDeviceCreateShaderModule(device, &d));
}

namespace {

// A full-screen pipeline's descriptor with the records it points into.
struct FullscreenDescriptor {
  std::array<WGPUColorTargetState, 2> targets{};
  WGPUFragmentState fragment{};
  WGPURenderPipelineDescriptor d{};
  // `d` points at `fragment`, which points at `targets`, all inside this object. A copy would keep
  // pointing into the one it came from, so copying is ruled out.
  FullscreenDescriptor(const FullscreenDescriptor&) = delete;
  FullscreenDescriptor& operator=(const FullscreenDescriptor&) = delete;
  explicit FullscreenDescriptor(const FullscreenPipeline& desc);
};

FullscreenDescriptor::FullscreenDescriptor(const FullscreenPipeline& desc) {
  targets[0].format = desc.format;
  targets[1].format = desc.second_format;
  for (WGPUColorTargetState& target : targets) {
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;
  }
  fragment.module = desc.module;
  fragment.entryPoint = label(desc.fragment_entry);
  // Both target records are filled in regardless, and this count decides whether the second is
  // read. An Undefined second format gives 1, any other gives 2.
  fragment.targetCount = desc.second_format == WGPUTextureFormat_Undefined ? 1 : 2;
  fragment.targets = targets.data();

  d.label = label(desc.label);
  d.layout = desc.layout;
  d.vertex.module = desc.module;
  d.vertex.entryPoint = label(desc.vertex_entry);
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.frontFace = WGPUFrontFace_CCW;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
}

// Raised before a creation starts and lowered by its callback, whether it succeeded or failed.
// Relaxed order is enough because the number guards no other data.
std::atomic<uint64_t> in_flight{0};

void on_pipeline_created(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView message,
                         void* userdata1, void*) {
  // Takes over the heap-allocated shared_ptr made in start_render_pipeline and frees it on return.
  // Until then it keeps the PendingPipeline alive, even if the caller has dropped its own
  // reference.
  std::unique_ptr<std::shared_ptr<PendingPipeline>> holder(static_cast<std::shared_ptr<PendingPipeline>*>(userdata1));
  PendingPipeline& pending = **holder;
  // Owned before the status is looked at, so a handle that arrives is released on the failure path
  // too.
  Owned<WGPURenderPipeline> owned(pipeline);
  if (status == WGPUCreatePipelineAsyncStatus_Success && pipeline) {
    pending.pipeline = std::move(owned);
  } else {
    // A length of WGPU_STRLEN marks a null-terminated string, so it has to be measured. With no
    // text at all the error is the numeric status, for example "status 3" for a status of 3.
    pending.error = message.data ? std::string(message.data, message.length == WGPU_STRLEN ? std::strlen(message.data)
                                                                                           : message.length)
                                 : std::string("status ") + std::to_string(static_cast<int>(status));
  }
  // Set on both paths, so `done` means reported, not built; callers tell the two apart by
  // `pipeline`.
  pending.done = true;
  in_flight.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

Owned<WGPURenderPipeline> make_fullscreen_pipeline(WGPUDevice device, const FullscreenPipeline& desc) {
  FullscreenDescriptor f(desc);
  return Owned<WGPURenderPipeline>(wgpuDeviceCreateRenderPipeline(device, &f.d));
}

void make_fullscreen_pipeline_async(WGPUDevice device, const FullscreenPipeline& desc,
                                    std::shared_ptr<PendingPipeline> pending) {
  start_fullscreen_pipeline(device, desc, std::move(pending));
}

WGPUFuture start_fullscreen_pipeline(WGPUDevice device, const FullscreenPipeline& desc,
                                     std::shared_ptr<PendingPipeline> pending) {
  // This descriptor is gone when the function returns, possibly before compilation ends. That
  // works because the create call reads its descriptor before returning.
  FullscreenDescriptor f(desc);
  return start_render_pipeline(device, f.d, std::move(pending));
}

// The GPU layer compiles each pipeline started this way on a worker thread of
// its own, so pipelines started together compile at once.
WGPUFuture start_render_pipeline(WGPUDevice device, const WGPURenderPipelineDescriptor& desc,
                                 std::shared_ptr<PendingPipeline> pending) {
  WGPUCreateRenderPipelineAsyncCallbackInfo info{};
  // In this mode the callback runs only while the instance processes events or is waited on, so
  // PendingPipeline needs no lock as long as one thread does both the polling and the reading.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = on_pipeline_created;
  info.userdata1 = new std::shared_ptr<PendingPipeline>(std::move(pending));
  // Counted before the call, so that the callback's decrement can't come first and wrap the
  // unsigned counter below zero.
  in_flight.fetch_add(1, std::memory_order_relaxed);
  return wgpuDeviceCreateRenderPipelineAsync(device, &desc, info);
}

// If an earlier poll already delivered the report, this returns at once without using the future.
// The second check of `done` treats a wait that succeeds without a report like a refused one.
void wait_for_pipeline(WGPUInstance instance, WGPUFuture future, PendingPipeline& pending) {
  // The callback runs inside the wait, as the future completes.
  if (!pending.done && (!wait_for(instance, future) || !pending.done))
    pending.error = "the GPU layer could not wait for the pipeline";
}

uint64_t pipelines_in_flight() { return in_flight.load(std::memory_order_relaxed); }

Owned<WGPUBuffer> make_buffer(WGPUDevice device, std::string_view name, WGPUBufferUsage usage, uint64_t size,
                              std::span<const uint8_t> data) {
  WGPUBufferDescriptor d{};
  d.label = label(name);
  d.usage = usage;
  // A buffer mapped at creation must have a size that is a multiple of 4, so 10 bytes become 12.
  // Without data the size is passed on unchanged.
  d.size = data.empty() ? size : (size + 3) / 4 * 4;
  d.mappedAtCreation = !data.empty();
  Owned<WGPUBuffer> buffer(wgpuDeviceCreateBuffer(device, &d));
  if (!data.empty()) {
    // The copy stops at the shorter of data and buffer. With 10 bytes of data in a 12-byte buffer,
    // the last 2 keep the zeros WebGPU puts there.
    if (void* mapped = wgpuBufferGetMappedRange(buffer.get(), 0, d.size))
      std::memcpy(mapped, data.data(), std::min<size_t>(data.size(), d.size));
    // The GPU can't use a buffer while it is mapped, so it is unmapped before being handed out.
    wgpuBufferUnmap(buffer.get());
  }
  return buffer;
}

Owned<WGPUTexture> make_texture_2d(WGPUDevice device, std::string_view name, uint32_t width, uint32_t height,
                                   WGPUTextureFormat format, WGPUTextureUsage usage) {
  WGPUTextureDescriptor d{};
  d.label = label(name);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {width, height, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  return Owned<WGPUTexture>(wgpuDeviceCreateTexture(device, &d));
}

WGPURenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, WGPUTextureView view, std::string_view name,
                                         WGPUColor clear, const WGPUPassTimestampWrites* timestamps) {
  // The span refers to the `view` parameter itself, which outlives the nested call.
  return begin_cleared_pass(encoder, std::span<const WGPUTextureView>(&view, 1), name, clear, timestamps);
}

WGPURenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, std::span<const WGPUTextureView> views,
                                         std::string_view name, WGPUColor clear,
                                         const WGPUPassTimestampWrites* timestamps) {
  std::array<WGPURenderPassColorAttachment, 8> colors{};
  KESTRO_ASSERT(views.size() <= colors.size(), "a pass takes at most 8 colour attachments");
  for (size_t k = 0; k < views.size(); ++k) {
    colors[k].view = views[k];
    // Views that aren't 3-D must leave the slice undefined. The zero from the initialiser would
    // mean slice 0 and fail validation.
    colors[k].depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    colors[k].loadOp = WGPULoadOp_Clear;
    colors[k].storeOp = WGPUStoreOp_Store;
    colors[k].clearValue = clear;
  }
  WGPURenderPassDescriptor d{};
  d.label = label(name);
  d.colorAttachmentCount = views.size();
  d.colorAttachments = colors.data();
  d.timestampWrites = timestamps;
  // The pass is returned as a raw handle, so ending and releasing it falls to the caller.
  return wgpuCommandEncoderBeginRenderPass(encoder, &d);
}

void draw_fullscreen(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group) {
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Three vertices, one instance and no vertex buffer: the vertex stage has to derive the
  // positions from the vertex index.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

Owned<WGPUBindGroup> make_bind_group(WGPUDevice device, std::string_view name, WGPUBindGroupLayout layout,
                                     std::initializer_list<WGPUBindGroupEntry> entries) {
  WGPUBindGroupDescriptor d{};
  d.label = label(name);
  d.layout = layout;
  d.entryCount = entries.size();
  d.entries = entries.begin();
  return Owned<WGPUBindGroup>(wgpuDeviceCreateBindGroup(device, &d));
}

WGPUBindGroupEntry buffer_entry(uint32_t binding, WGPUBuffer buffer) {
  // An entry carries exactly one kind of resource. Zeroing it leaves the sampler and the view
  // null, and the two helpers below rely on the same.
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.buffer = buffer;
  e.offset = 0;
  // Binds from the offset to the end of the buffer, so callers need not know its size.
  e.size = WGPU_WHOLE_SIZE;
  return e;
}

WGPUBindGroupEntry view_entry(uint32_t binding, WGPUTextureView view) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.textureView = view;
  return e;
}

WGPUBindGroupEntry sampler_entry(uint32_t binding, WGPUSampler sampler) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.sampler = sampler;
  return e;
}

}  // namespace kestro
