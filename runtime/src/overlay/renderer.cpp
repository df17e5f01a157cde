// The overlay's GPU side: its objects, the per-frame upload of what changed and
// the draw of the batches.
#include <cstdio>
#include <string>

#include "runtime/src/base/messages.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/overlay/overlay.h"

// Both shader sources are plain byte arrays with separate sizes. make_overlay builds its string
// from pointer and size, so no terminating zero is needed.
extern const unsigned char embedded_overlay_wgsl[];
extern const std::size_t embedded_overlay_wgsl_size;
extern const unsigned char embedded_glyph_coverage_wgsl[];
extern const std::size_t embedded_glyph_coverage_wgsl_size;

namespace kestro {
namespace {

// Serves both as the vertex stride and as the unit of offsets into the instance buffer. The six
// attributes below are read at 16-byte steps, so Instance must span at least 96 bytes with its
// fields in that order.
constexpr uint64_t kInstanceBytes = sizeof(Instance);
constexpr uint64_t kBandBytes = sizeof(uint32_t);
constexpr uint64_t kCurveBytes = 4 * sizeof(float);
constexpr uint64_t kGlyphBufferBytes = 65536;
constexpr uint64_t kInitialInstances = 256;
// Must not be zero: the globals group binds the graph buffer even when there is no frame graph,
// and WebGPU rejects an empty binding.
constexpr uint64_t kInitialGraphBytes = 16;

// The descriptor only borrows the label and the entries, which live until the end of the caller's
// full expression, long enough for the create call.
Owned<WGPUBindGroupLayout> make_layout(WGPUDevice device, std::string_view name,
                                       std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
  WGPUBindGroupLayoutDescriptor d{};
  d.label = label(name);
  d.entryCount = entries.size();
  d.entries = entries.begin();
  return Owned<WGPUBindGroupLayout>(wgpuDeviceCreateBindGroupLayout(device, &d));
}

// A minBindingSize of 0 moves WebGPU's size check from bind group creation to the draw, so the
// layout stays the same however large the storage buffers grow.
WGPUBindGroupLayoutEntry buffer_layout_entry(uint32_t binding, WGPUShaderStage visibility, WGPUBufferBindingType type) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = visibility;
  e.buffer.type = type;
  e.buffer.hasDynamicOffset = false;
  e.buffer.minBindingSize = 0;
  return e;
}

// The sample type decides how a shader may read the texture: Float allows a filtering sampler,
// UnfilterableFloat does not.
WGPUBindGroupLayoutEntry texture_layout_entry(uint32_t binding, WGPUTextureSampleType sample_type) {
  WGPUBindGroupLayoutEntry e{};
  e.binding = binding;
  e.visibility = WGPUShaderStage_Fragment;
  e.texture.sampleType = sample_type;
  e.texture.viewDimension = WGPUTextureViewDimension_2D;
  e.texture.multisampled = false;
  return e;
}

// A layout's position in `groups` is its group index in the shader and in draw: globals 0, image
// 1, backdrop 2.
Owned<WGPUPipelineLayout> make_pipeline_layout(WGPUDevice device, std::string_view name,
                                               std::initializer_list<WGPUBindGroupLayout> groups) {
  WGPUPipelineLayoutDescriptor d{};
  d.label = label(name);
  d.bindGroupLayoutCount = groups.size();
  d.bindGroupLayouts = groups.begin();
  return Owned<WGPUPipelineLayout>(wgpuDeviceCreatePipelineLayout(device, &d));
}

// Starts one of the overlay's pipelines in the background into `r`'s slot `index`.
void start_overlay_pipeline(OverlayRenderer& r, size_t index, std::string_view name, WGPUPipelineLayout layout,
                            std::string_view fragment_entry, const WGPUBlendState& blend) {
  WGPUShaderModule module = r.module.get();
  const WGPUTextureFormat format = r.format;
  // One format per 16-byte slot of Instance, in shader location order. Slot 4, at byte 64, holds
  // integers and reaches the shader unconverted; changing a field's type or place in Instance
  // means changing this table and the shader too.
  static constexpr WGPUVertexFormat kFormats[6] = {WGPUVertexFormat_Float32x4, WGPUVertexFormat_Float32x4,
                                                   WGPUVertexFormat_Float32x4, WGPUVertexFormat_Float32x4,
                                                   WGPUVertexFormat_Uint32x4,  WGPUVertexFormat_Float32x4};
  WGPUVertexAttribute attributes[6]{};
  for (uint32_t i = 0; i < 6; ++i) {
    attributes[i].format = kFormats[i];
    attributes[i].offset = 16 * i;
    attributes[i].shaderLocation = i;
  }
  WGPUVertexBufferLayout buffer{};
  // The attributes advance once per instance, so the six vertices that draw issues for an instance
  // see the same record. No buffer supplies per-vertex data.
  buffer.stepMode = WGPUVertexStepMode_Instance;
  buffer.arrayStride = kInstanceBytes;
  buffer.attributeCount = 6;
  buffer.attributes = attributes;

  WGPUColorTargetState target{};
  target.format = format;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = label(fragment_entry);
  fragment.targetCount = 1;
  fragment.targets = &target;

  // The descriptor points at locals of this function and at the caller's `blend`, so nothing may
  // read it after this function returns.
  WGPURenderPipelineDescriptor d{};
  d.label = label(name);
  d.layout = layout;
  d.vertex.module = module;
  d.vertex.entryPoint = label("vertex");
  d.vertex.bufferCount = 1;
  d.vertex.buffers = &buffer;
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.frontFace = WGPUFrontFace_CCW;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  // The record has to exist before the start call receives it. take_pipelines later finds the
  // result under the same index: 0 normal, 1 exclusion, 2 difference.
  r.pending[index] = std::make_shared<PendingPipeline>();
  r.pending_futures[index] = start_render_pipeline(r.device, d, r.pending[index]);
}

// The pipelines started at the overlay's making, once they have all arrived.
void take_pipelines(OverlayRenderer& r) {
  // Slot 0 speaks for all three, because make_overlay starts them together and the end of this
  // function clears them together. After the first collection, calls from upload and draw return
  // here.
  if (!r.pending[0]) return;
  // The order must match the indexes make_overlay passes to start_overlay_pipeline.
  Owned<WGPURenderPipeline>* slots[3] = {&r.normal, &r.exclusion, &r.difference};
  for (size_t i = 0; i < 3; ++i) {
    PendingPipeline& pending = *r.pending[i];
    wait_for_pipeline(r.instance, r.pending_futures[i], pending);
    // A failed build leaves its slot empty, and draw then skips the batches that need it while the
    // others still appear.
    if (pending.pipeline) {
      *slots[i] = std::move(pending.pipeline);
    } else {
      say(Message::GpuError, {one_line(pending.error)});
      // Relaxed order is enough for a plain tally, since no other data is published through it
      // here.
      if (r.errors) r.errors->fetch_add(1, std::memory_order_relaxed);
    }
  }
  r.pending = {};
}

// The group refers to these exact buffers, so it must be made again whenever the band, curve or
// graph buffer is replaced; upload does that. The binding numbers follow globals_layout.
Owned<WGPUBindGroup> make_globals(const OverlayRenderer& r) {
  return make_bind_group(r.device, "kestro-chrome-globals", r.globals_layout.get(),
                         {buffer_entry(0, r.uniforms.get()), buffer_entry(1, r.band_buffer.buffer.get()),
                          buffer_entry(2, r.curve_buffer.buffer.get()), buffer_entry(3, r.graph_buffer.get())});
}

// Grows `buffer` to hold `count` elements (re-created, nothing uploaded) and
// writes the tail not yet uploaded. True when the buffer was re-created.
bool upload_glyph_list(OverlayRenderer& r, GrowingBuffer& buffer, std::string_view name, const void* data,
                       uint64_t count, uint64_t element_bytes) {
  bool recreated = false;
  // Capacity counts elements, not bytes. The new buffer holds none of the old contents, so
  // `uploaded` drops to 0 and the write below sends the whole list again.
  if (count > buffer.capacity) {
    buffer.capacity = grown_capacity(count);
    buffer.buffer =
        make_buffer(r.device, name, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, buffer.capacity * element_bytes);
    buffer.uploaded = 0;
    recreated = true;
  }
  // Reset first, so that a call with nothing to write reports an empty range.
  buffer.last_offset = 0;
  buffer.last_bytes = 0;
  // Only growth is noticed: the list must be append-only, because a change to an entry below
  // `uploaded` would not reach the GPU.
  if (buffer.uploaded < count) {
    // With 100 of 130 four-byte bands uploaded, this writes 120 bytes at offset 400.
    const uint64_t offset = buffer.uploaded * element_bytes;
    const uint64_t bytes = (count - buffer.uploaded) * element_bytes;
    wgpuQueueWriteBuffer(r.queue, buffer.buffer.get(), offset, static_cast<const uint8_t*>(data) + offset, bytes);
    buffer.last_offset = offset;
    buffer.last_bytes = bytes;
    buffer.uploaded = count;
  }
  return recreated;
}

// The frame-time graph's plot and mask, when written since the last upload,
// into the graph buffer (grown to hold them first, which re-creates it and
// the globals that bind it). True when the buffer was re-created.
bool upload_graph(OverlayRenderer& r, FrameGraph& graph) {
  // The mask follows directly after the plot: with 100 plot words it starts at byte 400. WebGPU
  // takes buffer writes in multiples of four bytes, so the mask's size must be one.
  const uint64_t plot_bytes = graph.plot.size() * sizeof(uint32_t);
  const uint64_t bytes = plot_bytes + graph.mask.size();
  bool recreated = false;
  if (bytes > r.graph_capacity) {
    r.graph_capacity = grown_capacity(bytes);
    r.graph_buffer = make_buffer(r.device, "kestro-frame-graph", WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst,
                                 r.graph_capacity);
    // The new buffer has neither part in it, so both are marked for writing even if only one was
    // drawn again.
    graph.plot_changed = graph.mask_changed = true;
    recreated = true;
  }
  if (graph.plot_changed && plot_bytes > 0)
    wgpuQueueWriteBuffer(r.queue, r.graph_buffer.get(), 0, graph.plot.data(), plot_bytes);
  if (graph.mask_changed && !graph.mask.empty())
    wgpuQueueWriteBuffer(r.queue, r.graph_buffer.get(), plot_bytes, graph.mask.data(), graph.mask.size());
  // Clearing the flags here means that an unchanged graph costs no write on the next upload.
  graph.plot_changed = graph.mask_changed = false;
  return recreated;
}

}  // namespace

// Without an explicit format, the pipelines target the context's surface format.
OverlayState make_overlay(const GpuContext& gpu) { return make_overlay(gpu, gpu.surface_format); }

// Creation order follows the dependencies: layouts before pipelines and bind groups, buffers
// before the globals that bind them. The pipelines may still be building on return; the first
// upload or draw collects them.
OverlayState make_overlay(const GpuContext& gpu, WGPUTextureFormat format) {
  OverlayState overlay;
  OverlayRenderer& r = overlay.renderer.emplace();
  WGPUDevice device = gpu.device.get();
  // These are the context's own handles, taken without ownership, so the context must outlive the
  // overlay.
  r.device = device;
  r.queue = gpu.queue.get();
  r.instance = gpu.instance.get();
  r.errors = gpu.errors.get();
  r.format = format;

  // The uniforms are visible to both stages, while the three storage buffers can be read by the
  // fragment stage only. make_globals must supply the same four bindings.
  r.globals_layout = make_layout(
      device, "kestro-chrome-globals",
      {buffer_layout_entry(0, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform),
       buffer_layout_entry(1, WGPUShaderStage_Fragment, WGPUBufferBindingType_ReadOnlyStorage),
       buffer_layout_entry(2, WGPUShaderStage_Fragment, WGPUBufferBindingType_ReadOnlyStorage),
       buffer_layout_entry(3, WGPUShaderStage_Fragment, WGPUBufferBindingType_ReadOnlyStorage)});
  WGPUBindGroupLayoutEntry sampler_entry{};
  sampler_entry.binding = 1;
  sampler_entry.visibility = WGPUShaderStage_Fragment;
  sampler_entry.sampler.type = WGPUSamplerBindingType_Filtering;
  r.image_layout =
      make_layout(device, "kestro-chrome-image", {texture_layout_entry(0, WGPUTextureSampleType_Float), sampler_entry});
  // The backdrop may have a format that cannot be filtered, so this group has no sampler.
  r.backdrop_layout =
      make_layout(device, "kestro-chrome-backdrop", {texture_layout_entry(0, WGPUTextureSampleType_UnfilterableFloat)});
  r.layout = make_pipeline_layout(device, "kestro-chrome", {r.globals_layout.get(), r.image_layout.get()});
  // Groups 0 and 1 are the same as in r.layout, so what draw binds there stays valid when it
  // switches to or from the difference pipeline.
  r.difference_layout = make_pipeline_layout(device, "kestro-chrome-difference",
                                             {r.globals_layout.get(), r.image_layout.get(), r.backdrop_layout.get()});

  // One module: the overlay's source followed by the glyph coverage function.
  std::string source(reinterpret_cast<const char*>(embedded_overlay_wgsl), embedded_overlay_wgsl_size);
  source.append(reinterpret_cast<const char*>(embedded_glyph_coverage_wgsl), embedded_glyph_coverage_wgsl_size);
  r.module = make_shader_module(device, source, "kestro-chrome");

  // The source factor is One, so the shader must output colour already multiplied by alpha. White
  // at half alpha arrives as 0.5 and over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
  const WGPUBlendComponent source_over{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  const WGPUBlendState normal_blend{source_over, source_over};
  // Colour becomes s * (1 - d) + d * (1 - s). A source of 1 over 0.25 gives 0.75, and a source of
  // 0 leaves the target as it was. Alpha still uses source-over.
  const WGPUBlendState exclusion_blend{
      {WGPUBlendOperation_Add, WGPUBlendFactor_OneMinusDst, WGPUBlendFactor_OneMinusSrc}, source_over};
  start_overlay_pipeline(r, 0, "kestro-chrome", r.layout.get(), "fragment", normal_blend);
  start_overlay_pipeline(r, 1, "kestro-chrome-exclusion", r.layout.get(), "fragment", exclusion_blend);
  // An absolute difference cannot be expressed with blend factors, so this pipeline has its own
  // fragment entry and the backdrop as a third group, and keeps the ordinary blend.
  start_overlay_pipeline(r, 2, "kestro-chrome-difference", r.difference_layout.get(), "fragment_difference",
                         normal_blend);

  WGPUSamplerDescriptor sampler{};
  sampler.label = label("kestro-chrome");
  sampler.addressModeU = WGPUAddressMode_ClampToEdge;
  sampler.addressModeV = WGPUAddressMode_ClampToEdge;
  sampler.addressModeW = WGPUAddressMode_ClampToEdge;
  sampler.magFilter = WGPUFilterMode_Linear;
  sampler.minFilter = WGPUFilterMode_Linear;
  sampler.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sampler.lodMinClamp = 0.0f;
  sampler.lodMaxClamp = 32.0f;
  sampler.compare = WGPUCompareFunction_Undefined;
  sampler.maxAnisotropy = 1;
  r.sampler = Owned<WGPUSampler>(wgpuDeviceCreateSampler(device, &sampler));

  // Room for the four floats that upload compares and writes; nothing is written here.
  r.uniforms = make_buffer(device, "kestro-chrome-uniforms", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, 16);
  r.band_buffer.buffer =
      make_buffer(device, "kestro-glyph-bands", WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, kGlyphBufferBytes);
  // 65536 bytes hold 16384 bands of 4 bytes or, in the buffer below, 4096 curves of 16 bytes.
  r.band_buffer.capacity = kGlyphBufferBytes / kBandBytes;
  r.curve_buffer.buffer =
      make_buffer(device, "kestro-glyph-curves", WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, kGlyphBufferBytes);
  r.curve_buffer.capacity = kGlyphBufferBytes / kCurveBytes;
  r.instance_buffer = make_buffer(device, "kestro-chrome-instances", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                                  kInitialInstances * kInstanceBytes);
  // Must stay in step with the buffer's real size: upload grows by it and draw refuses to read
  // past it.
  r.instance_capacity = kInitialInstances;
  r.graph_capacity = kInitialGraphBytes;
  r.graph_buffer =
      make_buffer(device, "kestro-frame-graph", WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, r.graph_capacity);
  r.globals = make_globals(r);

  // The blank picture: one opaque white texel.
  r.blank = make_texture_2d(device, "kestro-chrome-blank", 1, 1, WGPUTextureFormat_RGBA8Unorm,
                            WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  // Both pipeline layouts require group 1, so a batch without a usable picture still needs
  // something bound there; draw uses this texel.
  const uint8_t white[4] = {255, 255, 255, 255};
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = r.blank.get();
  destination.mipLevel = 0;
  destination.origin = {0, 0, 0};
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{0, 4, 1};
  WGPUExtent3D extent{1, 1, 1};
  wgpuQueueWriteTexture(r.queue, &destination, white, sizeof(white), &layout, &extent);
  // The local view is released on return; the bind group keeps its own reference to it.
  Owned<WGPUTextureView> blank_view(wgpuTextureCreateView(r.blank.get(), nullptr));
  WGPUBindGroupEntry texture{};
  texture.binding = 0;
  texture.textureView = blank_view.get();
  WGPUBindGroupEntry filter{};
  filter.binding = 1;
  filter.sampler = r.sampler.get();
  r.blank_group = make_bind_group(device, "kestro-chrome-image", r.image_layout.get(), {texture, filter});
  return overlay;
}

// Run this before draw in each frame: it may replace the buffers and the globals group that draw
// binds. Queue writes take effect before command buffers submitted later, so it must also precede
// the submit.
void OverlayState::upload() {
  if (!renderer) return;
  OverlayRenderer& r = *renderer;
  take_pipelines(r);
  // 1-2. Glyph bands, then curves, then the frame-time graph's plot and mask
  // (when they were drawn again); the globals follow a re-created buffer.
  bool recreated = upload_glyph_list(r, r.band_buffer, "kestro-glyph-bands", typeset.glyphs.bands.data(),
                                     typeset.glyphs.bands.size(), kBandBytes);
  // `|=` evaluates its right side even when `recreated` is already true; a short-circuiting `||`
  // would skip this upload.
  recreated |= upload_glyph_list(r, r.curve_buffer, "kestro-glyph-curves", typeset.glyphs.curves.data(),
                                 typeset.glyphs.curves.size(), kCurveBytes);
  if (frame_graph) recreated |= upload_graph(r, *frame_graph);
  // Done once after all three uploads, so several replaced buffers cost one new group.
  if (recreated) r.globals = make_globals(r);
  // 3. Uniforms, when they changed.
  const float values[4] = {static_cast<float>(view.pixel_width), static_cast<float>(view.pixel_height),
                           is_srgb_format(r.format) ? 1.0f : 0.0f, 0.0f};
  bool uniforms_changed = false;
  // A resize from 800 to 1024 pixels wide changes only the first value, but all 16 bytes are then
  // written together.
  for (int k = 0; k < 4; ++k) uniforms_changed |= values[k] != r.uploaded_uniforms[k];
  if (uniforms_changed) {
    for (int k = 0; k < 4; ++k) r.uploaded_uniforms[k] = values[k];
    wgpuQueueWriteBuffer(r.queue, r.uniforms.get(), 0, values, sizeof(values));
  }
  // 4. Instances: grow, then write the changed range.
  if (draw_list.instances.size() > r.instance_capacity) {
    r.instance_capacity = grown_capacity(draw_list.instances.size());
    r.instance_buffer =
        make_buffer(r.device, "kestro-chrome-instances", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                    r.instance_capacity * kInstanceBytes);
    // The new buffer is empty. Forgetting what was uploaded leaves the comparison below nothing to
    // match, so the old instances are sent again too.
    r.uploaded_instances.clear();
  }
  const InstanceRange range = changed_instances(r.uploaded_instances, draw_list.instances);
  r.last_instance_offset = 0;
  r.last_instance_bytes = 0;
  if (!range.empty()) {
    // The range is half-open and counts instances: begin 10 and end 13 write three of them,
    // starting at 10 * kInstanceBytes.
    r.last_instance_offset = range.begin * kInstanceBytes;
    r.last_instance_bytes = (range.end - range.begin) * kInstanceBytes;
    wgpuQueueWriteBuffer(r.queue, r.instance_buffer.get(), r.last_instance_offset,
                         draw_list.instances.data() + range.begin, r.last_instance_bytes);
  }
  // Kept as the record of what the GPU holds, for the next comparison. Taken before
  // changed_instances ran, it would hide every change.
  r.uploaded_instances = draw_list.instances;
}

// Records the batches in list order, so later ones land on top. The pass must have one colour
// target of r.format and a sample count of 1, as the pipelines were built for that.
void OverlayState::draw(WGPURenderPassEncoder pass) {
  if (!renderer || draw_list.instances.empty()) return;
  OverlayRenderer& r = *renderer;
  take_pipelines(r);
  // Instances beyond the buffer were never uploaded: nothing to draw from.
  if (draw_list.instances.size() > r.instance_capacity) return;
  // Bound once for the whole loop, since every pipeline here shares the globals layout.
  wgpuRenderPassEncoderSetBindGroup(pass, 0, r.globals.get(), 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, r.instance_buffer.get(), 0, WGPU_WHOLE_SIZE);
  // Nothing counts as set at the start: -2 no group 1, -1 the blank one, k picture k.
  bool pipeline_set = false;
  // An empty value also means the normal blend, so it cannot mark "nothing set yet". Without
  // `pipeline_set`, a first batch with no blend would look already set and be drawn with no
  // pipeline.
  std::optional<Blend> current;
  int64_t bound = -2;
  for (const Batch& batch : draw_list.batches) {
    // Works on a copy: the batch keeps its Difference blend and gets it once a backdrop is set.
    std::optional<Blend> effective = batch.blend;
    if (effective == Blend::Difference && !r.backdrop) {
      effective = Blend::Exclusion;
      // The flag lives in the renderer, so the message appears once, not every frame.
      if (!r.warned_difference) {
        r.warned_difference = true;
        std::fputs(kDifferenceFallbackMessage, stderr);
      }
    }
    // Any blend other than Exclusion ends up at the difference pipeline, so a new Blend value
    // needs its own case here.
    WGPURenderPipeline pipeline = !effective                       ? r.normal.get()
                                  : *effective == Blend::Exclusion ? r.exclusion.get()
                                                                   : r.difference.get();
    if (!pipeline) continue;  // it failed to build (and was reported)
    // Neighbouring batches with the same blend share one pipeline switch: normal, normal,
    // exclusion sets two pipelines.
    if (!pipeline_set || effective != current) {
      pipeline_set = true;
      current = effective;
      wgpuRenderPassEncoderSetPipeline(pass, pipeline);
      // Safe to dereference in effect only because Difference without a backdrop was turned into
      // Exclusion above.
      if (effective == Blend::Difference) wgpuRenderPassEncoderSetBindGroup(pass, 2, r.backdrop.get(), 0, nullptr);
    }
    int64_t wanted = -1;
    // A picture index out of range, or a picture without a bind group, falls back to the blank
    // one; the batch is still drawn.
    if (batch.picture && *batch.picture < pictures.size() && pictures[*batch.picture].bind_group) {
      wanted = *batch.picture;
    }
    if (wanted != bound) {
      bound = wanted;
      WGPUBindGroup group = wanted < 0 ? r.blank_group.get() : pictures[wanted].bind_group.get();
      wgpuRenderPassEncoderSetBindGroup(pass, 1, group, 0, nullptr);
    }
    // Six vertices make two triangles per instance. A batch with start 5 and end 8 draws three
    // instances, reading the buffer from the sixth record on.
    wgpuRenderPassEncoderDraw(pass, 6, batch.end - batch.start, 0, batch.start);
  }
}

// A null view removes the backdrop, and Difference batches then draw as Exclusion. The group stays
// tied to the view given here, so call this again whenever the backdrop texture is replaced.
void OverlayState::set_backdrop(WGPUTextureView backdrop) {
  if (!renderer) return;
  OverlayRenderer& r = *renderer;
  if (!backdrop) {
    r.backdrop.reset();
    return;
  }
  WGPUBindGroupEntry entry{};
  entry.binding = 0;
  entry.textureView = backdrop;
  r.backdrop = make_bind_group(r.device, "", r.backdrop_layout.get(), {entry});
}

}  // namespace kestro
