/*
 * Brings each frame to the window by one of two routes: a surface that is configured, acquired
 * from and presented, or, when the context has no surface, a texture copied through a ring of
 * mappable buffers into the SDL window's picture. A frame goes through presenter_acquire,
 * recording, presenter_finish on the encoder, submission and presenter_present. They share
 * frame_texture; while it is empty, finish and present do nothing. With a capped target the frame
 * is drawn at another size, and finish scales it onto the output.
 */
#include "runtime/src/runner/presenter.h"

#include "runtime/src/base/messages.h"
#include "runtime/src/gpu/draw.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern const unsigned char embedded_upscale_wgsl[];
extern const std::size_t embedded_upscale_wgsl_size;

namespace kestro {

WGPUPresentMode present_mode_for(PresentPreference preference) {
  switch (preference) {
    case PresentPreference::Immediate: return WGPUPresentMode_Immediate;
    case PresentPreference::Mailbox: return WGPUPresentMode_Mailbox;
    case PresentPreference::Fifo: return WGPUPresentMode_Fifo;
  }
  return WGPUPresentMode_Fifo;
}

const char* present_mode_name(WGPUPresentMode mode) {
  switch (mode) {
    case WGPUPresentMode_Fifo: return "Fifo";
    case WGPUPresentMode_FifoRelaxed: return "FifoRelaxed";
    case WGPUPresentMode_Immediate: return "Immediate";
    case WGPUPresentMode_Mailbox: return "Mailbox";
    default: return "Undefined";
  }
}

// No third mode is tried: with Mailbox wanted and only Immediate and Fifo offered, the result is
// Fifo with fell_back set. An empty list gives the same result for any preference other than Fifo.
PresentChoice choose_present_mode(PresentPreference preference, std::span<const WGPUPresentMode> offered) {
  WGPUPresentMode wanted = present_mode_for(preference);
  // Fifo is always there.
  if (wanted == WGPUPresentMode_Fifo) return {WGPUPresentMode_Fifo, false};
  if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return {wanted, false};
  return {WGPUPresentMode_Fifo, true};
}

std::string present_fallback_line(PresentPreference preference) {
  return "[kestro] " + message_text(Message::PresentFallback, {present_mode_name(present_mode_for(preference))}) + "\n";
}

// Opaque wins wherever it stands in the list; otherwise the first mode offered is taken. Auto is
// left for an empty list, such as after a failed capabilities query.
WGPUCompositeAlphaMode choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> offered) {
  if (std::find(offered.begin(), offered.end(), WGPUCompositeAlphaMode_Opaque) != offered.end())
    return WGPUCompositeAlphaMode_Opaque;
  if (!offered.empty()) return offered.front();
  return WGPUCompositeAlphaMode_Auto;
}

// Sizes are raised to at least 1 before they are compared, so 0x0 and 1x1 count as equal. For a
// 1920x1080 surface and a 960x540 render size the answer is Create at first, Keep once the target
// has that size, and Drop when the render size becomes 1920x1080.
CappedAction capped_target_action(std::array<uint32_t, 2> surface, std::optional<std::array<uint32_t, 2>> current,
                                  std::array<uint32_t, 2> render) {
  for (auto* size : {&surface, &render}) {
    (*size)[0] = std::max<uint32_t>(1, (*size)[0]);
    (*size)[1] = std::max<uint32_t>(1, (*size)[1]);
  }
  if (render == surface) return CappedAction::Drop;
  if (current && *current == render) return CappedAction::Keep;
  return CappedAction::Create;
}

// Allows one retry at most. A suboptimal texture can still be shown, so the second request accepts
// it, while an outdated or lost surface yields nothing to use and ends the attempt.
AcquireStep acquire_step(WGPUSurfaceGetCurrentTextureStatus status, bool second_request) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: return AcquireStep::Use;
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      return second_request ? AcquireStep::Use : AcquireStep::Retry;
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
    case WGPUSurfaceGetCurrentTextureStatus_Lost: return second_request ? AcquireStep::GiveUp : AcquireStep::Retry;
    default: return AcquireStep::GiveUp;  // timeout, error
  }
}

// --- the upscale pass ------------------------------------------------------

UpscalePipeline make_upscale_pipeline(WGPUDevice device, WGPUTextureFormat format) {
  UpscalePipeline u;

  const std::string_view wgsl(reinterpret_cast<const char*>(embedded_upscale_wgsl), embedded_upscale_wgsl_size);
  u.module = make_shader_module(device, wgsl, "kestro-upscale");

  // These entries must agree with those in make_upscale_bind_group: the picture at binding 0 and
  // the sampler at binding 1, both visible to the fragment stage only.
  WGPUBindGroupLayoutEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].texture.sampleType = WGPUTextureSampleType_Float;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[0].texture.multisampled = 0;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor layout_desc{};
  layout_desc.label = label("kestro-upscale");
  layout_desc.entryCount = 2;
  layout_desc.entries = entries;
  u.layout = Owned<WGPUBindGroupLayout>(wgpuDeviceCreateBindGroupLayout(device, &layout_desc));

  WGPUBindGroupLayout layouts[] = {u.layout.get()};
  WGPUPipelineLayoutDescriptor pipeline_layout_desc{};
  pipeline_layout_desc.label = label("kestro-upscale");
  pipeline_layout_desc.bindGroupLayoutCount = 1;
  pipeline_layout_desc.bindGroupLayouts = layouts;
  u.pipeline_layout = Owned<WGPUPipelineLayout>(wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_desc));

  // The pipeline is tied to the format of its render target, not to a size, so the one made with
  // the presenter serves through every resize.
  u.pipeline = make_fullscreen_pipeline(device, {.label = "kestro-upscale",
                                                 .module = u.module.get(),
                                                 .vertex_entry = "vertex",
                                                 .fragment_entry = "fragment",
                                                 .format = format,
                                                 .layout = u.pipeline_layout.get()});
  return u;
}

// The bind group refers to one particular view, so a new capped target needs a new bind group as
// well.
Owned<WGPUBindGroup> make_upscale_bind_group(WGPUDevice device, const UpscalePipeline& upscale, WGPUTextureView picture,
                                             WGPUSampler sampler) {
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].textureView = picture;
  entries[1].binding = 1;
  entries[1].sampler = sampler;
  WGPUBindGroupDescriptor d{};
  d.label = label("kestro-upscale");
  d.layout = upscale.layout.get();
  d.entryCount = 2;
  d.entries = entries;
  return Owned<WGPUBindGroup>(wgpuDeviceCreateBindGroup(device, &d));
}

// Opens its own render pass, so no other pass may still be open on the encoder.
void record_upscale(WGPUCommandEncoder encoder, const UpscalePipeline& upscale, WGPUBindGroup bind_group,
                    WGPUTextureView target) {
  WGPURenderPassEncoder pass = begin_cleared_pass(encoder, target, "kestro-upscale", {0.0, 0.0, 0.0, 1.0});
  draw_fullscreen(pass, upscale.pipeline.get(), bind_group);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// --- the presenter ---------------------------------------------------------

namespace {

// Waits for every requested mapping and releases it, showing nothing: a
// buffer goes only after its mapping is settled.
void settle_copies(Presenter& p) {
  WindowCopy& c = *p.copy;
  for (size_t k = 0; k < c.count; ++k) {
    WindowCopyBuffer& b = c.buffers[k];
    if (!b.pending) continue;
    wait_for(*p.gpu, b.future);
    // Only a successful mapping leaves the buffer mapped and in need of unmapping.
    if (b.status == WGPUMapAsyncStatus_Success) wgpuBufferUnmap(b.buffer.get());
    b.pending = false;
  }
  c.pending = 0;
  // Nothing is pending any more, so the ring is empty and its two positions must meet.
  c.oldest = c.next;
}

// Waits for the oldest pending frame's mapping and moves its rows into the
// window's picture; false when nothing was shown.
bool show_oldest(Presenter& p) {
  WindowCopy& c = *p.copy;
  if (c.pending == 0) return false;
  WindowCopyBuffer& b = c.buffers[c.oldest];
  // The slot leaves the ring before the outcome is known. The loops that call this until enough
  // frames are gone ignore its result, so a failed mapping that stayed counted would keep them
  // running forever.
  c.oldest = (c.oldest + 1) % c.count;
  --c.pending;
  wait_for(*p.gpu, b.future);
  b.pending = false;
  if (b.status != WGPUMapAsyncStatus_Success) return false;
  const uint64_t size = static_cast<uint64_t>(c.padded_row) * p.height;
  const auto* rows = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(b.buffer.get(), 0, size));
  auto* window = static_cast<SDL_Window*>(c.window);
  // Without mapped rows the window's picture is not even requested, and control falls through to
  // the unmapping below.
  SDL_Surface* picture = rows ? SDL_GetWindowSurface(window) : nullptr;
  bool shown = false;
  if (picture && SDL_LockSurface(picture) == 0) {
    // The window's picture may already have another size after a resize: the
    // common part is copied, and the next frame has the new size.
    const int w = std::min(static_cast<int>(p.width), picture->w);
    const int h = std::min(static_cast<int>(p.height), picture->h);
    // Converts into whatever pixel format the window has. Both strides are passed because the
    // buffer's rows are padded and the picture has a pitch of its own.
    shown = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_BGRA32, rows, static_cast<int>(c.padded_row),
                              picture->format->format, picture->pixels, picture->pitch) == 0;
    SDL_UnlockSurface(picture);
  }
  // Reached whether or not the picture was filled: a buffer that stayed mapped could not take the
  // copy of a later frame.
  wgpuBufferUnmap(b.buffer.get());
  return shown && SDL_UpdateWindowSurface(window) == 0;
}

// Requests the mapping of the frame just submitted, then shows frames until
// fewer than the frames in flight are held: true when one was shown.
bool copy_into_window(Presenter& p) {
  WindowCopy& c = *p.copy;
  // presenter_finish sets this flag when it records a copy; without one the next buffer holds no
  // new frame to map.
  if (!c.copied) return false;
  c.copied = false;
  WindowCopyBuffer& b = c.buffers[c.next];
  c.next = (c.next + 1) % c.count;
  const uint64_t size = static_cast<uint64_t>(c.padded_row) * p.height;
  // Counts as failed until the callback says otherwise.
  b.status = WGPUMapAsyncStatus_Error;
  WGPUBufferMapCallbackInfo info{};
  // The callback runs only while the future is being waited on, so the status changes inside
  // wait_for and not at some other moment.
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* out, void*) {
    *static_cast<WGPUMapAsyncStatus*>(out) = s;
  };
  // The callback writes through this address later, so the buffer array must stay in place until
  // the mapping is settled.
  info.userdata1 = &b.status;
  b.future = wgpuBufferMapAsync(b.buffer.get(), WGPUMapMode_Read, 0, size, info);
  b.pending = true;
  ++c.pending;
  // Keeping fewer than count frames pending means the slot at next is free for the following
  // frame. With two buffers, the first frame shows nothing and the second shows the first; with
  // one buffer, each frame is waited for in the call that presents it.
  bool shown = false;
  while (c.pending >= c.count) shown |= show_oldest(p);
  return shown;
}

// The copy path's texture and buffers at the presenter's size; frames still
// held at an earlier size are dropped (the next frame follows at once).
void make_copy_objects(Presenter& p) {
  WindowCopy& c = *p.copy;
  // The old mappings must end before their array is replaced. They are not shown, because
  // show_oldest measures rows by p.height, which may already be the new height.
  if (c.buffers) settle_copies(p);
  c.texture = make_texture_2d(p.gpu->device.get(), "kestro-window-copy", p.width, p.height, p.format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  // Four bytes per pixel, rounded up to the multiple of 256 that WebGPU requires for copies
  // between textures and buffers: a width of 100 needs 400 bytes and gets 512, a width of 64 stays
  // at 256.
  c.padded_row = (p.width * 4 + 255) / 256 * 256;
  // Zero frames in flight would leave no buffer to copy into and make the ring's modulo divide by
  // zero.
  c.count = std::max<uint32_t>(1, p.frames_in_flight);
  c.buffers = std::make_unique<WindowCopyBuffer[]>(c.count);
  for (size_t k = 0; k < c.count; ++k)
    c.buffers[k].buffer =
        make_buffer(p.gpu->device.get(), "kestro-window-copy", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                    static_cast<uint64_t>(c.padded_row) * p.height);
  c.next = 0;
  c.oldest = 0;
  c.copied = false;
}

void configure(Presenter& p) {
  // The copy route has no surface to configure; a new size means new textures and buffers instead.
  if (p.copy) {
    make_copy_objects(p);
    p.configured = true;
    return;
  }
  WGPUSurfaceConfiguration c{};
  c.device = p.gpu->device.get();
  c.format = p.format;
  c.usage = WGPUTextureUsage_RenderAttachment;
  c.width = p.width;
  c.height = p.height;
  c.viewFormatCount = 0;
  c.viewFormats = nullptr;
  c.alphaMode = p.alpha_mode;
  c.presentMode = p.present_mode;
  wgpuSurfaceConfigure(p.surface.get(), &c);
  p.configured = true;
}

}  // namespace

Presenter::~Presenter() {
  // The acquired texture is let go before the surface is unconfigured.
  frame_texture.reset();
  // Pending callbacks still point into the buffers, which are destroyed with the presenter.
  if (copy && copy->buffers) settle_copies(*this);
  // configured is also set on the copy route, so the surface has to be checked as well.
  if (configured && surface) wgpuSurfaceUnconfigure(surface.get());
}

OutputProvider Presenter::provider() {
  OutputProvider out;
  // The provider holds a bare pointer, so the presenter must outlive it and stay at the same
  // address.
  out.self = this;
  out.acquire = [](void* self) { return presenter_acquire(*static_cast<Presenter*>(self)); };
  out.finish = [](void* self, WGPUCommandEncoder encoder) {
    presenter_finish(*static_cast<Presenter*>(self), encoder);
  };
  return out;
}

std::unique_ptr<Presenter> make_presenter(const GpuContext& gpu, uint32_t width, uint32_t height,
                                          uint32_t frames_in_flight, PresentPreference preference) {
  auto p = std::make_unique<Presenter>();
  // Kept as a pointer and used by later calls, so the context must outlive the presenter.
  p->gpu = &gpu;
  p->surface = gpu.surface.share();
  p->format = gpu.surface_format;
  p->width = std::max<uint32_t>(1, width);
  p->height = std::max<uint32_t>(1, height);
  p->frames_in_flight = frames_in_flight;
  // A context without a surface selects the copy route for the presenter's whole life. No
  // capabilities are queried, and the two modes are set to fixed values.
  if (!p->surface) {
    p->copy.emplace();
    p->copy->window = gpu.window;
    p->present_mode = WGPUPresentMode_Fifo;
    p->alpha_mode = WGPUCompositeAlphaMode_Opaque;
    configure(*p);
    p->upscale = make_upscale_pipeline(gpu.device.get(), p->format);
    return p;
  }

  // 1. Capabilities.
  WGPUSurfaceCapabilities caps{};
  // A failed query counts as empty lists, which the choices below turn into Fifo and Auto.
  if (wgpuSurfaceGetCapabilities(p->surface.get(), gpu.adapter.get(), &caps) != WGPUStatus_Success) caps = {};
  // 2. Present mode.
  PresentChoice choice =
      choose_present_mode(preference, std::span<const WGPUPresentMode>(caps.presentModes, caps.presentModeCount));
  if (choice.fell_back) say(Message::PresentFallback, {present_mode_name(present_mode_for(preference))});
  p->present_mode = choice.mode;
  // 3. Alpha mode.
  p->alpha_mode = choose_alpha_mode(std::span<const WGPUCompositeAlphaMode>(caps.alphaModes, caps.alphaModeCount));
  // The spans above point into these lists, so they are freed only after both choices are made;
  // the chosen modes are plain values.
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  // 4. Configure.
  configure(*p);
  // 5. The upscale objects.
  p->upscale = make_upscale_pipeline(gpu.device.get(), p->format);
  return p;
}

// Leaves the capped target alone: whether it still suits the new size is decided at the next
// presenter_resize_capped.
void presenter_reconfigure(Presenter& p, uint32_t width, uint32_t height) {
  p.width = std::max<uint32_t>(1, width);
  p.height = std::max<uint32_t>(1, height);
  configure(p);
}

void presenter_resize_capped(Presenter& p, uint32_t width, uint32_t height) {
  std::optional<std::array<uint32_t, 2>> current;
  if (p.capped) current = std::array{p.capped->width, p.capped->height};
  const uint32_t w = std::max<uint32_t>(1, width), h = std::max<uint32_t>(1, height);
  // The comparison uses the presenter's current size, so after a window resize
  // presenter_reconfigure has to come first.
  switch (capped_target_action({p.width, p.height}, current, {w, h})) {
    case CappedAction::Drop: p.capped.reset(); return;
    case CappedAction::Keep: return;
    case CappedAction::Create: break;
  }
  WGPUDevice device = p.gpu->device.get();
  CappedTarget t;
  t.width = w;
  t.height = h;
  t.texture = make_texture_2d(device, "kestro-capped", w, h, p.format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
  t.view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.texture.get(), nullptr));
  t.bind_group = make_upscale_bind_group(device, p.upscale, t.view.get(), p.gpu->linear_sampler.get());
  p.capped = std::move(t);
}

Owned<WGPUTextureView> presenter_acquire(Presenter& p) {
  p.frame_texture.reset();
  // The copy route reuses one texture and cannot fail to acquire in the way a surface can, so the
  // request loop is skipped.
  if (p.copy) p.frame_texture = p.copy->texture.share();
  for (int request = 0; request < 2 && !p.copy; ++request) {
    WGPUSurfaceTexture st{};
    wgpuSurfaceGetCurrentTexture(p.surface.get(), &st);
    // Taken into ownership before the status is looked at, so the texture is released on every
    // path that does not keep it.
    Owned<WGPUTexture> texture(st.texture);
    AcquireStep step = acquire_step(st.status, request == 1);
    if (step == AcquireStep::Use && texture) {
      p.frame_texture = std::move(texture);
      break;
    }
    if (step != AcquireStep::Retry) break;
    // A suboptimal texture belongs to the configuration about to be replaced, so it is dropped
    // before the surface is configured again.
    texture.reset();
    configure(p);
  }
  if (!p.frame_texture) {
    // The empty view tells the caller to draw nothing, and the flag keeps the failure visible
    // afterwards; no function here clears it.
    p.surface_error = true;
    return {};
  }
  // The frame is drawn into the capped texture, while the output stays in frame_texture until
  // presenter_finish fills it.
  if (p.capped) return p.capped->view.share();
  return Owned<WGPUTextureView>(wgpuTextureCreateView(p.frame_texture.get(), nullptr));
}

void presenter_finish(Presenter& p, WGPUCommandEncoder encoder) {
  if (!p.frame_texture) return;
  if (p.capped) {
    Owned<WGPUTextureView> target(wgpuTextureCreateView(p.frame_texture.get(), nullptr));
    record_upscale(encoder, p.upscale, p.capped->bind_group.get(), target.get());
  }
  // Comes after the upscale, since the copy reads the output texture that the upscale writes.
  if (p.copy) {
    WGPUTexelCopyTextureInfo source{};
    source.texture = p.frame_texture.get();
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination{};
    destination.layout.bytesPerRow = p.copy->padded_row;
    destination.layout.rowsPerImage = p.height;
    // Uses the slot that copy_into_window will map and then step past, so each finished frame must
    // be presented before the next one is finished.
    destination.buffer = p.copy->buffers[p.copy->next].buffer.get();
    WGPUExtent3D extent{p.width, p.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    p.copy->copied = true;
  }
}

bool presenter_present(Presenter& p) {
  if (!p.frame_texture) return false;
  if (p.copy) {
    // Drops only this frame's reference; the copy objects keep the texture for the next acquire.
    p.frame_texture.reset();
    // False does not have to mean a failure: with more than one buffer, the first frames are only
    // held.
    return copy_into_window(p);
  }
  wgpuSurfacePresent(p.surface.get());
  p.frame_texture.reset();
  return true;
}

void presenter_flush(Presenter& p) {
  // Only the copy route holds frames back. The loop shows them oldest first, waiting for each
  // mapping.
  if (!p.copy) return;
  while (p.copy->pending > 0) show_oldest(p);
}

}  // namespace kestro
