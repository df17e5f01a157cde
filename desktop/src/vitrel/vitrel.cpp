/*
 * Builds the GPU objects of the sculpture and records its frames as full-screen passes: the scene
 * goes into an HDR texture, is resolved against the previous frame's history, and the result is
 * shown on the output. A headless run builds its pipelines inside construct, while a window run
 * starts them in the background and has no targets until adopt_pipelines has taken them.
 * Construction, resizing and adoption all lead to create_targets, which rebuilds what depends on
 * the pixel size and marks the history as reset. record_passes then swaps the two history textures
 * by history_index and ends with step, which keeps the camera of the frame for the next one.
 */
#include "vitrel.h"

#include <kestro/gpu.h>
#include <kestro/log.h>
#include <kestro/view.h>

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

extern const unsigned char embedded_scene_wgsl[];
extern const std::size_t embedded_scene_wgsl_size;
extern const unsigned char embedded_temporal_wgsl[];
extern const std::size_t embedded_temporal_wgsl_size;
extern const unsigned char embedded_final_wgsl[];
extern const std::size_t embedded_final_wgsl_size;
extern const unsigned char embedded_reproject_wgsl[];
extern const std::size_t embedded_reproject_wgsl_size;
extern const unsigned char embedded_stretch_wgsl[];
extern const std::size_t embedded_stretch_wgsl_size;
extern const unsigned char embedded_tonemap_wgsl[];
extern const std::size_t embedded_tonemap_wgsl_size;
extern const unsigned char embedded_common_wgsl[];
extern const std::size_t embedded_common_wgsl_size;

namespace vitrel {
namespace {

using kestro::buffer_entry;
using kestro::label;
using kestro::sampler_entry;
using kestro::view_entry;

// Copies nothing: the view points into the embedded array, which lives as long as the program. The
// length is passed along, so the bytes need no terminating zero.
std::string_view source(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Clamping keeps a linear tap at the picture's border from blending in texels of the opposite
// edge. The descriptor starts zeroed, and WebGPU wants an anisotropy of at least 1, so that field
// has to be set even though no anisotropic filtering is used.
Owned<WGPUSampler> make_sampler(WGPUDevice device) {
  WGPUSamplerDescriptor d{};
  d.label = label("vitrel-linear");
  d.addressModeU = d.addressModeV = d.addressModeW = WGPUAddressMode_ClampToEdge;
  d.magFilter = d.minFilter = WGPUFilterMode_Linear;
  d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  d.lodMinClamp = 0.0f;
  d.lodMaxClamp = 32.0f;
  d.maxAnisotropy = 1;
  return Owned<WGPUSampler>(wgpuDeviceCreateSampler(device, &d));
}

// The module keeps or drops its runtime checks with the device's trusted-shader
// setting.
// `second` is the format of a second colour target, if any.
Owned<WGPURenderPipeline> make_pipeline(WGPUDevice device, std::string_view wgsl, const char* name,
                                        WGPUTextureFormat format,
                                        WGPUTextureFormat second = WGPUTextureFormat_Undefined) {
  Owned<WGPUShaderModule> module = kestro::make_shader_module(device, wgsl, name);
  return kestro::make_fullscreen_pipeline(
      device, {.label = name, .module = module.get(), .format = format, .second_format = second});
}

// In a window the pipeline arrives later; headless runs wait for it.
std::shared_ptr<kestro::PendingPipeline> start_pipeline(WGPUDevice device, std::string_view wgsl, const char* name,
                                                        WGPUTextureFormat format,
                                                        WGPUTextureFormat second = WGPUTextureFormat_Undefined) {
  // The result is shared between the caller and the build in flight, so either may let go of it
  // first. The caller polls `done` and then takes `pipeline`, as adopt_pipelines does.
  auto pending = std::make_shared<kestro::PendingPipeline>();
  Owned<WGPUShaderModule> module = kestro::make_shader_module(device, wgsl, name);
  kestro::make_fullscreen_pipeline_async(
      device, {.label = name, .module = module.get(), .format = format, .second_format = second}, pending);
  return pending;
}

// Both usages are needed because one pass renders into the texture and a later one samples it.
Owned<WGPUTexture> make_hdr_texture(WGPUDevice device, uint32_t width, uint32_t height,
                                    std::string_view name = "vitrel-hdr") {
  return kestro::make_texture_2d(device, name, width, height, kHdrFormat,
                                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
}

// A bind group over the pipeline's group 0.
Owned<WGPUBindGroup> make_bind_group(WGPUDevice device, WGPURenderPipeline pipeline, const char* name,
                                     std::initializer_list<WGPUBindGroupEntry> entries) {
  // The layout is read back from the pipeline, so the entries must match the bindings its shader
  // declares. The getter hands out a new reference, which the wrapper releases on return.
  Owned<WGPUBindGroupLayout> layout(wgpuRenderPipelineGetBindGroupLayout(pipeline, 0));
  return kestro::make_bind_group(device, name, layout.get(), entries);
}

// A pass's module: the full-screen vertex stage, then `parts` in order: the
// shared declarations a pass needs (common.wgsl: the frame's uniforms, YCoCg;
// tonemap.wgsl: the tone map, the encoding and the dither), then its own.
std::string module_source(std::initializer_list<std::string_view> parts) {
  std::string wgsl;
  // The parts are joined with no separator, so a part that ended in a line comment without a
  // newline would swallow the start of the next one.
  for (std::string_view part : parts) wgsl += part;
  return kestro::with_fullscreen_vertex(wgsl);
}

std::string_view common_wgsl() { return source(embedded_common_wgsl, embedded_common_wgsl_size); }
std::string_view tonemap_wgsl() { return source(embedded_tonemap_wgsl, embedded_tonemap_wgsl_size); }

// Leaves out the common declarations: the show pass binds only a picture and a sampler, not the
// frame's uniforms.
std::string final_wgsl() {
  return module_source({tonemap_wgsl(), source(embedded_final_wgsl, embedded_final_wgsl_size)});
}

// The reprojecting resolve writes the history (location 0) and the
// tone-mapped picture (location 1), both in the HDR format.
std::string reproject_wgsl() {
  return module_source({common_wgsl(), tonemap_wgsl(), source(embedded_reproject_wgsl, embedded_reproject_wgsl_size)});
}

std::string stretch_wgsl() {
  return module_source({tonemap_wgsl(), source(embedded_stretch_wgsl, embedded_stretch_wgsl_size)});
}

// One full-screen pass: clear `views` (the pipeline's targets in order), draw
// three vertices. The pass into the output is timed as one and draws the
// overlay over the picture.
void full_screen_pass(kestro::FrameRender& frame, WGPUCommandEncoder encoder, std::span<const WGPUTextureView> views,
                      const char* name, WGPUColor clear, WGPURenderPipeline pipeline, WGPUBindGroup group,
                      kestro::PassTarget target) {
  WGPURenderPassEncoder pass =
      kestro::begin_cleared_pass(encoder, views, name, clear, frame.timestamp_writes(name, target));
  kestro::draw_fullscreen(pass, pipeline, group);
  // The overlay has to come after the picture and before the pass ends, since it draws into the
  // same open pass. Offscreen passes skip it, which keeps it out of the history.
  if (target == kestro::PassTarget::Output) frame.draw_overlay(pass);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

}  // namespace

// The caller owns the returned state and hands it back to the contract's destroy. The order
// matters in the second half: the initial state is assigned first, then the GPU handles, then the
// share flag, and create_targets comes last because it reads all of them.
VitrelState* construct(const kestro::AppInit& init) {
  WGPUDevice device = kestro::gpu_device(init.gpu);
  auto* s = new VitrelState;
  // 1-3. Uniform buffers and the sampler.
  Owned<WGPUBuffer> frame_buffer = kestro::make_buffer(
      device, "vitrel-frame", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kFrameUniformBytes);
  Owned<WGPUBuffer> temporal_buffer = kestro::make_buffer(
      device, "vitrel-temporal", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kTemporalUniformBytes);
  Owned<WGPUBuffer> reproject_buffer = kestro::make_buffer(
      device, "vitrel-reproject", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kReprojectUniformBytes);
  Owned<WGPUBuffer> quality_buffer = kestro::make_buffer(
      device, "vitrel-scene-quality", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kSceneQualityBytes);
  Owned<WGPUSampler> sampler = make_sampler(device);
  // 4. Pipelines: in the background in a window, so that it shows at once.
  const std::string scene_wgsl = module_source({common_wgsl(), source(embedded_scene_wgsl, embedded_scene_wgsl_size)});
  const std::string temporal_wgsl =
      module_source({common_wgsl(), source(embedded_temporal_wgsl, embedded_temporal_wgsl_size)});
  // What gets filled depends on the run. A window leaves all of these empty until adoption; a
  // headless run fills the first three, and the last two only at a share below 1.
  Owned<WGPURenderPipeline> scene, temporal, final_pipeline, reproject, stretch;
  Owned<WGPUBindGroup> scene_group;
  // The slot order is a contract with adopt_pipelines, which takes the pipelines out by index:
  // scene, temporal, final, reproject, stretch. In a headless run the slots stay null.
  std::array<std::shared_ptr<kestro::PendingPipeline>, 5> pending;
  if (init.run.kind == kestro::RunKind::Window) {
    // A window's render share may drop below 1 at any second: the
    // reprojecting resolve is built with the others.
    pending = {start_pipeline(device, scene_wgsl, "scene", kHdrFormat),
               start_pipeline(device, temporal_wgsl, "temporal", kHdrFormat),
               start_pipeline(device, final_wgsl(), "final", kestro::gpu_output_format(init.gpu)),
               start_pipeline(device, reproject_wgsl(), "reproject", kHdrFormat, kHdrFormat),
               start_pipeline(device, stretch_wgsl(), "stretch", kestro::gpu_output_format(init.gpu))};
  } else {
    scene = make_pipeline(device, scene_wgsl, "scene", kHdrFormat);
    temporal = make_pipeline(device, temporal_wgsl, "temporal", kHdrFormat);
    final_pipeline = make_pipeline(device, final_wgsl(), "final", kestro::gpu_output_format(init.gpu));
    // A headless run keeps its share; the reprojecting resolve only when it
    // is below 1 (create_targets builds it later if ever needed).
    if (init.view.render_share < 1.0f) {
      reproject = make_pipeline(device, reproject_wgsl(), "reproject", kHdrFormat, kHdrFormat);
      stretch = make_pipeline(device, stretch_wgsl(), "stretch", kestro::gpu_output_format(init.gpu));
    }
    // 5. The scene's bind group.
    scene_group = make_bind_group(device, scene.get(), "vitrel-scene",
                                  {buffer_entry(0, frame_buffer.get()), buffer_entry(1, quality_buffer.get())});
  }
  // 6-7. Options and initial values.
  *s = initial_state(read_vitrel_options(init.args), init.view.logical_width, init.view.logical_height);
  // This must follow the assignment of the initial state, which replaces the whole struct and
  // would otherwise drop these handles. Device, queue and instance are borrowed from the GPU
  // context and are not released with the state.
  s->gpu = VitrelGpu{.final_pipeline = std::move(final_pipeline),
                     .frame_buffer = std::move(frame_buffer),
                     .quality_buffer = std::move(quality_buffer),
                     .sampler = std::move(sampler),
                     .scene_bind_group = std::move(scene_group),
                     .scene_pipeline = std::move(scene),
                     .temporal_buffer = std::move(temporal_buffer),
                     .temporal_pipeline = std::move(temporal),
                     .reproject_pipeline = std::move(reproject),
                     .reproject_buffer = std::move(reproject_buffer),
                     .stretch_pipeline = std::move(stretch),
                     .device = device,
                     .queue = kestro::gpu_queue(init.gpu),
                     .instance = kestro::gpu_instance(init.gpu),
                     .output_format = kestro::gpu_output_format(init.gpu),
                     .pending = std::move(pending)};
  // 8. Targets for the offscreen size of the view.
  s->history.reprojecting = init.view.render_share < 1.0f;
  const std::array<uint32_t, 2> size = kestro::offscreen_pixels(init.view);
  create_targets(*s, size[0], size[1]);
  return s;
}

// The viewport keeps the logical size while the targets take the offscreen pixels, which include
// the render share: a 40 x 24 view at scale 1 and share 0.5 gets 20 x 12 targets. The flag must be
// updated before create_targets compares it with the current targets.
void resize(VitrelState& s, const kestro::GpuContext&, const kestro::ViewSize& view) {
  s.motion.viewport = {view.logical_width, view.logical_height};
  s.history.reprojecting = view.render_share < 1.0f;
  const std::array<uint32_t, 2> size = kestro::offscreen_pixels(view);
  create_targets(s, size[0], size[1]);
}

void create_targets(VitrelState& s, uint32_t width, uint32_t height) {
  // A texture can't have a zero side, so an empty view of 0 x 0 gets 1 x 1 targets.
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  const bool reprojecting = s.history.reprojecting;
  // The mode is compared as well as the size, because a change of share can leave the pixel size
  // equal and still need other pipelines, bind groups and the extra picture. Returning here keeps
  // the accumulated history.
  if (s.gpu.targets && s.history.target_size[0] == width && s.history.target_size[1] == height &&
      s.gpu.targets->reprojecting == reprojecting)
    return;
  // Stored before the pipeline check, so that of several resizes during a background build the
  // last one wins and adopt_pipelines can pass it back in.
  s.history.target_size = {width, height};
  // Without pipelines the size waits for them.
  if (!s.gpu.temporal_pipeline || !s.gpu.final_pipeline) return;
  // Reached when a headless run that started at full size drops its share; the build then blocks
  // this call. A window run has both pipelines by the time it gets past the check above.
  if (reprojecting && !s.gpu.reproject_pipeline)
    s.gpu.reproject_pipeline = make_pipeline(s.gpu.device, reproject_wgsl(), "reproject", kHdrFormat, kHdrFormat);
  if (reprojecting && !s.gpu.stretch_pipeline)
    s.gpu.stretch_pipeline = make_pipeline(s.gpu.device, stretch_wgsl(), "stretch", s.gpu.output_format);

  // The new set is built aside and moved in whole, so a frame sees either the old targets or the
  // new ones. The two pipeline pointers are borrowed, so the owners in VitrelGpu must outlive the
  // set.
  VitrelTargets t;
  t.reprojecting = reprojecting;
  t.resolve_pipeline = reprojecting ? s.gpu.reproject_pipeline.get() : s.gpu.temporal_pipeline.get();
  t.show_pipeline = reprojecting ? s.gpu.stretch_pipeline.get() : s.gpu.final_pipeline.get();
  t.scene = make_hdr_texture(s.gpu.device, width, height);
  t.scene_view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.scene.get(), nullptr));
  for (int i = 0; i < 2; ++i) {
    t.history[i] = make_hdr_texture(s.gpu.device, width, height);
    t.history_view[i] = Owned<WGPUTextureView>(wgpuTextureCreateView(t.history[i].get(), nullptr));
  }
  if (reprojecting) {
    t.shown = make_hdr_texture(s.gpu.device, width, height, "vitrel-shown");
    t.shown_view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.shown.get(), nullptr));
  }
  const char* temporal_names[2] = {"temporal-a", "temporal-b"};
  const char* final_names[2] = {"final-a", "final-b"};
  // Index i names the history texture that a bind group reads. The resolve with group i must
  // therefore write into texture 1 - i, as a texture can't be sampled and rendered to in one pass.
  for (int i = 0; i < 2; ++i) {
    if (reprojecting) {
      t.temporal[i] = make_bind_group(s.gpu.device, t.resolve_pipeline, temporal_names[i],
                                      {buffer_entry(0, s.gpu.frame_buffer.get()),
                                       buffer_entry(1, s.gpu.reproject_buffer.get()), view_entry(2, t.scene_view.get()),
                                       view_entry(3, t.history_view[i].get()), sampler_entry(4, s.gpu.sampler.get())});
    } else {
      t.temporal[i] = make_bind_group(s.gpu.device, t.resolve_pipeline, temporal_names[i],
                                      {buffer_entry(0, s.gpu.temporal_buffer.get()), view_entry(1, t.scene_view.get()),
                                       view_entry(2, t.history_view[i].get()), sampler_entry(3, s.gpu.sampler.get())});
    }
    // Below share 1 the stretch reads the one tone-mapped picture, whichever
    // history was written.
    WGPUTextureView shown = reprojecting ? t.shown_view.get() : t.history_view[i].get();
    t.final[i] = make_bind_group(s.gpu.device, t.show_pipeline, final_names[i],
                                 {view_entry(0, shown), sampler_entry(1, s.gpu.sampler.get())});
  }
  s.gpu.targets = std::move(t);  // the previous targets are released here
  // The new textures hold no earlier frame, so the next resolve must not blend with them. The flag
  // stays up until record_passes has written a first picture.
  s.history.history_reset = true;
  // The scene's quality follows the share: written with the targets, before
  // the first frame that uses them.
  const std::array<float, 4> quality = {reprojecting ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  // The block is four floats, 16 bytes, and only its first value is used as a switch: 1 while
  // reprojecting, 0 at full size.
  wgpuQueueWriteBuffer(s.gpu.queue, s.gpu.quality_buffer.get(), 0, quality.data(), kSceneQualityBytes);
}

void render(VitrelState& s, kestro::FrameRender& frame) { record_passes(s, frame); }

// Meant to be called repeatedly, and cheap once it has succeeded: a present scene pipeline means
// that adoption is done. A state with neither pipelines nor pending builds gives false.
bool adopt_pipelines(VitrelState& s) {
  if (s.gpu.scene_pipeline) return true;
  if (!s.gpu.pending[0]) return false;
  // Lets finished builds deliver their callbacks, which is what can turn `done` true for the loop
  // below.
  if (s.gpu.instance) wgpuInstanceProcessEvents(s.gpu.instance);
  for (const auto& p : s.gpu.pending)
    if (!p->done) return false;
  const char* names[5] = {"scene", "temporal", "final", "reproject", "stretch"};
  // A failed build also counts as done but carries no pipeline, so it stops here with its name and
  // error instead of surfacing later as a null handle.
  for (int i = 0; i < 5; ++i)
    KESTRO_ASSERT(s.gpu.pending[i]->pipeline,
                  std::string("the ") + names[i] + " pipeline didn't build: " + s.gpu.pending[i]->error);
  s.gpu.scene_pipeline = std::move(s.gpu.pending[0]->pipeline);
  s.gpu.temporal_pipeline = std::move(s.gpu.pending[1]->pipeline);
  s.gpu.final_pipeline = std::move(s.gpu.pending[2]->pipeline);
  s.gpu.reproject_pipeline = std::move(s.gpu.pending[3]->pipeline);
  s.gpu.stretch_pipeline = std::move(s.gpu.pending[4]->pipeline);
  s.gpu.pending = {};
  s.gpu.scene_bind_group =
      make_bind_group(s.gpu.device, s.gpu.scene_pipeline.get(), "vitrel-scene",
                      {buffer_entry(0, s.gpu.frame_buffer.get()), buffer_entry(1, s.gpu.quality_buffer.get())});
  // Has to come after the moves above, since create_targets returns early without the temporal and
  // final pipelines. The size is the one remembered while they were being built.
  create_targets(s, s.history.target_size[0], s.history.target_size[1]);
  return true;
}

void record_passes(VitrelState& s, kestro::FrameRender& frame) {
  // 1. Uniforms, every frame.
  wgpuQueueWriteBuffer(s.gpu.queue, s.gpu.frame_buffer.get(), 0, s.blocks.uniforms.data(), kFrameUniformBytes);
  wgpuQueueWriteBuffer(s.gpu.queue, s.gpu.temporal_buffer.get(), 0, s.blocks.temporal_params.data(),
                       kTemporalUniformBytes);
  // 2. Nothing more until the pipelines and the targets exist.
  if (!s.gpu.targets) return;
  // The block is read only by the reprojecting resolve. Its 20 floats make the 80 bytes written,
  // just as the frame block's 40 floats make 160.
  if (s.gpu.targets->reprojecting)
    wgpuQueueWriteBuffer(s.gpu.queue, s.gpu.reproject_buffer.get(), 0, s.blocks.reproject_params.data(),
                         kReprojectUniformBytes);
  // 3.
  const uint64_t i = s.history.history_index;
  // The index picks from two-element arrays, and 1 - i is unsigned: a 2 would wrap to a huge
  // number rather than go negative.
  KESTRO_ASSERT(i <= 1, "internal error: history index " + std::to_string(i));
  VitrelTargets& t = *s.gpu.targets;
  // 4-5. Scene, then the temporal resolve into the other history texture
  // (below share 1 also into the tone-mapped picture).
  const WGPUTextureView scene_into = t.scene_view.get();
  full_screen_pass(frame, frame.encoder(), {&scene_into, 1}, "scene", {0.76, 0.77, 0.78, 1.0},
                   s.gpu.scene_pipeline.get(), s.gpu.scene_bind_group.get(), kestro::PassTarget::Offscreen);
  // The order follows the shader's outputs: history at location 0, tone-mapped picture at 1. At
  // full size the second view is null, so the span is cut to one. With i = 0 the resolve reads
  // history 0 and writes history 1, the final pass shows group 1, and the index becomes 1 for the
  // next frame.
  const std::array<WGPUTextureView, 2> resolve_into = {t.history_view[1 - i].get(), t.shown_view.get()};
  full_screen_pass(frame, frame.encoder(), std::span(resolve_into).first(t.reprojecting ? 2 : 1), "temporal",
                   {0.0, 0.0, 0.0, 1.0}, t.resolve_pipeline, t.temporal[i].get(), kestro::PassTarget::Offscreen);
  // 6. The final pass shows the history just written (below share 1 it
  // stretches the tone-mapped picture); the overlay draws inside it.
  if (const WGPUTextureView output = frame.output()) {
    full_screen_pass(frame, frame.encoder(), {&output, 1}, "final", {0.86, 0.87, 0.88, 1.0}, t.show_pipeline,
                     t.final[1 - i].get(), kestro::PassTarget::Output);
  }
  // 7.
  s.history.history_index = 1 - i;
  // Cleared only here, after a resolve was recorded. A frame that returned early for lack of
  // targets leaves the flag, the index and the frame counter as they were.
  s.history.history_reset = false;
  step(s);
}

// Runs at the end of a rendered frame and also alone through the contract. The uniforms are copied
// after the passes were recorded, so the next frame finds the camera of this one to reproject
// from. The counter may wrap: the jitter repeats every 16 frames and 2^32 is a multiple of 16, so
// its sequence goes on unbroken.
void step(VitrelState& s) {
  s.history.shown_uniforms = s.blocks.uniforms;
  s.history.shown_yaw = s.motion.yaw;
  ++s.history.frame_index;
}

// The runtime holds the state as an untyped pointer, so each hook casts it back to the type that
// construct returned. Deleting it through that type is what runs the destructors that release the
// owned GPU handles.
kestro::AppContract contract() {
  kestro::AppContract c;
  c.construct = [](const kestro::AppInit& init) -> void* { return vitrel::construct(init); };
  c.destroy = [](void* state) { delete static_cast<VitrelState*>(state); };
  c.resize = [](void* state, const kestro::GpuContext& gpu, const kestro::ViewSize& view) {
    vitrel::resize(*static_cast<VitrelState*>(state), gpu, view);
  };
  c.update = [](void* state, kestro::FrameContext& frame) { vitrel::update(*static_cast<VitrelState*>(state), frame); };
  c.render = [](void* state, kestro::FrameRender& frame) {
    vitrel::record_passes(*static_cast<VitrelState*>(state), frame);
  };
  c.step = [](void* state) { vitrel::step(*static_cast<VitrelState*>(state)); };
  return c;
}

}  // namespace vitrel
