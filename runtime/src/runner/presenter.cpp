#include "runtime/src/runner/presenter.h"

#include <algorithm>
#include <cstdio>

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

PresentChoice choose_present_mode(PresentPreference preference, std::span<const WGPUPresentMode> offered) {
  WGPUPresentMode wanted = present_mode_for(preference);
  // Fifo is always there.
  if (wanted == WGPUPresentMode_Fifo) return {WGPUPresentMode_Fifo, false};
  if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return {wanted, false};
  return {WGPUPresentMode_Fifo, true};
}

std::string present_fallback_line(PresentPreference preference) {
  return std::string("[kestro] ") + present_mode_name(present_mode_for(preference)) +
         " isn't available here: presenting with Fifo\n";
}

WGPUCompositeAlphaMode choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> offered) {
  if (std::find(offered.begin(), offered.end(), WGPUCompositeAlphaMode_Opaque) != offered.end())
    return WGPUCompositeAlphaMode_Opaque;
  if (!offered.empty()) return offered.front();
  return WGPUCompositeAlphaMode_Auto;
}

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

  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  source.code = {reinterpret_cast<const char*>(embedded_upscale_wgsl), embedded_upscale_wgsl_size};
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &source.chain;
  module_desc.label = label("kestro-upscale");
  u.module = Owned<WGPUShaderModule>(wgpuDeviceCreateShaderModule(device, &module_desc));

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

  WGPUColorTargetState target{};
  target.format = format;
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = u.module.get();
  fragment.entryPoint = label("fragment");
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor d{};
  d.label = label("kestro-upscale");
  d.layout = u.pipeline_layout.get();
  d.vertex.module = u.module.get();
  d.vertex.entryPoint = label("vertex");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.frontFace = WGPUFrontFace_CCW;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  u.pipeline = Owned<WGPURenderPipeline>(wgpuDeviceCreateRenderPipeline(device, &d));
  return u;
}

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

void record_upscale(WGPUCommandEncoder encoder, const UpscalePipeline& upscale, WGPUBindGroup bind_group,
                    WGPUTextureView target) {
  WGPURenderPassColorAttachment color{};
  color.view = target;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor d{};
  d.label = label("kestro-upscale");
  d.colorAttachmentCount = 1;
  d.colorAttachments = &color;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &d);
  wgpuRenderPassEncoderSetPipeline(pass, upscale.pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass, 0, bind_group, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// --- the presenter ---------------------------------------------------------

namespace {

void configure(Presenter& p) {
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
  frame_texture.reset();
  if (configured && surface) wgpuSurfaceUnconfigure(surface.get());
}

OutputProvider Presenter::provider() {
  OutputProvider out;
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
  p->gpu = &gpu;
  p->surface = gpu.surface.share();
  p->format = gpu.surface_format;
  p->width = std::max<uint32_t>(1, width);
  p->height = std::max<uint32_t>(1, height);
  p->frames_in_flight = frames_in_flight;

  // 1. Capabilities.
  WGPUSurfaceCapabilities caps{};
  if (wgpuSurfaceGetCapabilities(p->surface.get(), gpu.adapter.get(), &caps) != WGPUStatus_Success) caps = {};
  // 2. Present mode.
  PresentChoice choice =
      choose_present_mode(preference, std::span<const WGPUPresentMode>(caps.presentModes, caps.presentModeCount));
  if (choice.fell_back) std::fputs(present_fallback_line(preference).c_str(), stderr);
  p->present_mode = choice.mode;
  // 3. Alpha mode.
  p->alpha_mode = choose_alpha_mode(std::span<const WGPUCompositeAlphaMode>(caps.alphaModes, caps.alphaModeCount));
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  // 4. Configure.
  configure(*p);
  // 5. The upscale objects.
  p->upscale = make_upscale_pipeline(gpu.device.get(), p->format);
  return p;
}

void presenter_reconfigure(Presenter& p, uint32_t width, uint32_t height) {
  p.width = std::max<uint32_t>(1, width);
  p.height = std::max<uint32_t>(1, height);
  configure(p);
}

void presenter_resize_capped(Presenter& p, uint32_t width, uint32_t height) {
  std::optional<std::array<uint32_t, 2>> current;
  if (p.capped) current = std::array{p.capped->width, p.capped->height};
  const uint32_t w = std::max<uint32_t>(1, width), h = std::max<uint32_t>(1, height);
  switch (capped_target_action({p.width, p.height}, current, {w, h})) {
    case CappedAction::Drop: p.capped.reset(); return;
    case CappedAction::Keep: return;
    case CappedAction::Create: break;
  }
  WGPUDevice device = p.gpu->device.get();
  CappedTarget t;
  t.width = w;
  t.height = h;
  WGPUTextureDescriptor d{};
  d.label = label("kestro-capped");
  d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = p.format;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  t.texture = Owned<WGPUTexture>(wgpuDeviceCreateTexture(device, &d));
  t.view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.texture.get(), nullptr));
  t.bind_group = make_upscale_bind_group(device, p.upscale, t.view.get(), p.gpu->linear_sampler.get());
  p.capped = std::move(t);
}

Owned<WGPUTextureView> presenter_acquire(Presenter& p) {
  p.frame_texture.reset();
  for (int request = 0; request < 2; ++request) {
    WGPUSurfaceTexture st{};
    wgpuSurfaceGetCurrentTexture(p.surface.get(), &st);
    Owned<WGPUTexture> texture(st.texture);
    AcquireStep step = acquire_step(st.status, request == 1);
    if (step == AcquireStep::Use && texture) {
      p.frame_texture = std::move(texture);
      break;
    }
    if (step != AcquireStep::Retry) break;
    texture.reset();
    configure(p);
  }
  if (!p.frame_texture) {
    p.surface_error = true;
    return {};
  }
  if (p.capped) return p.capped->view.share();
  return Owned<WGPUTextureView>(wgpuTextureCreateView(p.frame_texture.get(), nullptr));
}

void presenter_finish(Presenter& p, WGPUCommandEncoder encoder) {
  if (!p.frame_texture || !p.capped) return;
  Owned<WGPUTextureView> target(wgpuTextureCreateView(p.frame_texture.get(), nullptr));
  record_upscale(encoder, p.upscale, p.capped->bind_group.get(), target.get());
}

bool presenter_present(Presenter& p) {
  if (!p.frame_texture) return false;
  wgpuSurfacePresent(p.surface.get());
  p.frame_texture.reset();
  return true;
}

}  // namespace kestro
