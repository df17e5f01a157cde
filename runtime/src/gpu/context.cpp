/*
 * Brings up a WebGPU device, with or without a window surface, and answers questions about the
 * result. Construction runs in a fixed order, since each step needs the handle made before it:
 * instance, surface, adapter, features and limits, device and queue, output format, samplers.
 * Asynchronous requests are made blocking by waiting on their futures while a callback fills an
 * answer struct on the stack. Two further callbacks stay attached to the device and report loss
 * and errors through atomics that the context owns.
 */
#include "runtime/src/gpu/context.h"

#include <algorithm>
#include <cstdio>

#include "runtime/src/base/messages.h"

namespace kestro {
namespace {

// Used to spell out required features the adapter lacks. A feature without a case here still
// counts as missing, but appears as UNKNOWN_FEATURE in the failure text.
const char* feature_name(WGPUFeatureName f) {
  switch (f) {
    case WGPUFeatureName_DepthClipControl: return "DEPTH_CLIP_CONTROL";
    case WGPUFeatureName_Depth32FloatStencil8: return "DEPTH32FLOAT_STENCIL8";
    case WGPUFeatureName_TimestampQuery: return "TIMESTAMP_QUERY";
    case WGPUFeatureName_TextureCompressionBC: return "TEXTURE_COMPRESSION_BC";
    case WGPUFeatureName_TextureCompressionBCSliced3D: return "TEXTURE_COMPRESSION_BC_SLICED_3D";
    case WGPUFeatureName_TextureCompressionETC2: return "TEXTURE_COMPRESSION_ETC2";
    case WGPUFeatureName_TextureCompressionASTC: return "TEXTURE_COMPRESSION_ASTC";
    case WGPUFeatureName_TextureCompressionASTCSliced3D: return "TEXTURE_COMPRESSION_ASTC_SLICED_3D";
    case WGPUFeatureName_IndirectFirstInstance: return "INDIRECT_FIRST_INSTANCE";
    case WGPUFeatureName_ShaderF16: return "SHADER_F16";
    case WGPUFeatureName_RG11B10UfloatRenderable: return "RG11B10UFLOAT_RENDERABLE";
    case WGPUFeatureName_BGRA8UnormStorage: return "BGRA8UNORM_STORAGE";
    case WGPUFeatureName_Float32Filterable: return "FLOAT32_FILTERABLE";
    case WGPUFeatureName_Float32Blendable: return "FLOAT32_BLENDABLE";
    case WGPUFeatureName_ClipDistances: return "CLIP_DISTANCES";
    case WGPUFeatureName_DualSourceBlending: return "DUAL_SOURCE_BLENDING";
    case WGPUFeatureName_Subgroups: return "SUBGROUPS";
    case WGPUFeatureName_CoreFeaturesAndLimits: return "CORE_FEATURES_AND_LIMITS";
    default: return "UNKNOWN_FEATURE";
  }
}

// The flag argument is the atomic held by the context's `lost` pointer, passed as userdata1. The
// callback may run spontaneously on another thread, so it touches nothing else of the context.
void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* flag, void*) {
  // A device its owner dropped is not a loss. FailedCreation is reported by the
  // device request itself.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled ||
      reason == WGPUDeviceLostReason_FailedCreation)
    return;
  say(Message::GpuLost, {one_line(to_string(message))});
  static_cast<std::atomic<bool>*>(flag)->store(true);
}

// Relaxed order is enough because the counter is only a tally: no other data is published through
// it.
void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* count, void*) {
  say(Message::GpuError, {one_line(to_string(message))});
  static_cast<std::atomic<uint64_t>*>(count)->fetch_add(1, std::memory_order_relaxed);
}

// Filled by the request callback, which runs inside the wait, so a stack object lives long enough.
// If the wait fails, the adapter stays null and the caller takes its failure path.
struct AdapterAnswer {
  WGPURequestAdapterStatus status{};
  WGPUAdapter adapter = nullptr;
  std::string message;
};

// Same scheme as AdapterAnswer: the raw handle is held here only until an Owned takes it over, and
// stays null if the callback never ran.
struct DeviceAnswer {
  WGPURequestDeviceStatus status{};
  WGPUDevice device = nullptr;
  std::string message;
};

// The filter applies to magnification and minification only. Between mip levels the nearest one is
// picked, so even the linear sampler never blends two levels. The upper LOD clamp of 32 is beyond
// the last level of any real texture, so it cuts nothing off.
Owned<WGPUSampler> make_sampler(WGPUDevice device, const char* name, WGPUFilterMode filter) {
  WGPUSamplerDescriptor d{};
  d.label = label(name);
  d.addressModeU = d.addressModeV = d.addressModeW = WGPUAddressMode_ClampToEdge;
  d.magFilter = d.minFilter = filter;
  d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  d.lodMinClamp = 0.0f;
  d.lodMaxClamp = 32.0f;
  d.compare = WGPUCompareFunction_Undefined;
  d.maxAnisotropy = 1;
  return Owned<WGPUSampler>(wgpuDeviceCreateSampler(device, &d));
}

}  // namespace

// The GPU layer's messages span several indented lines ("...\n - While
// validating ..."); a diagnostic is one line, so each break and the indentation
// after it become one space, and trailing breaks go.
std::string one_line(std::string_view text) {
  // For example, "a\n  - b\n" becomes "a - b": the first break swallows the two spaces after it
  // and leaves one, the last break leaves nothing. Only spaces and breaks are swallowed; a tab is
  // kept as text. A break at the very start leaves a leading space.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
    // The space is added only when text follows, so a break that ends the message adds none.
    if (i + 1 < text.size()) out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool is_srgb_format(WGPUTextureFormat f) {
  switch (f) {
    case WGPUTextureFormat_RGBA8UnormSrgb:
    case WGPUTextureFormat_BGRA8UnormSrgb:
    case WGPUTextureFormat_BC1RGBAUnormSrgb:
    case WGPUTextureFormat_BC2RGBAUnormSrgb:
    case WGPUTextureFormat_BC3RGBAUnormSrgb:
    case WGPUTextureFormat_BC7RGBAUnormSrgb:
    case WGPUTextureFormat_ETC2RGB8UnormSrgb:
    case WGPUTextureFormat_ETC2RGB8A1UnormSrgb:
    case WGPUTextureFormat_ETC2RGBA8UnormSrgb: return true;
    // The parity test depends on the numbering of the enum: inside this range the even values are
    // the variants without sRGB and must give false.
    default:
      // The ASTC sRGB variants sit at the odd values 0x45..0x5d.
      return f >= WGPUTextureFormat_ASTC4x4UnormSrgb && f <= WGPUTextureFormat_ASTC12x12UnormSrgb && (f & 1) == 1;
  }
}

// The two preferred formats win wherever they stand in the list; list order matters only after
// both are absent. With untagged output and {BGRA8UnormSrgb, RGBA16Float}, neither preference is
// present, so the loop skips the sRGB entry and returns RGBA16Float.
WGPUTextureFormat choose_surface_format(std::span<const WGPUTextureFormat> formats, bool untagged_output) {
  if (formats.empty()) return WGPUTextureFormat_Undefined;
  auto has = [&](WGPUTextureFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
  WGPUTextureFormat first_choice = untagged_output ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_BGRA8UnormSrgb;
  WGPUTextureFormat second_choice = untagged_output ? WGPUTextureFormat_RGBA8Unorm : WGPUTextureFormat_RGBA8UnormSrgb;
  if (has(first_choice)) return first_choice;
  if (has(second_choice)) return second_choice;
  // The inequality picks the wanted kind in both modes: tagged output (false) accepts formats that
  // are sRGB, untagged output (true) those that are not.
  for (auto f : formats)
    if (is_srgb_format(f) != untagged_output) return f;
  // Every offered format is of the other kind. One is still returned, as the caller treats
  // Undefined as a failure.
  return formats.front();
}

const char* backend_name(WGPUBackendType backend) {
  switch (backend) {
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_D3D12: return "Dx12";
    case WGPUBackendType_D3D11: return "Dx11";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_OpenGL:
    case WGPUBackendType_OpenGLES: return "Gl";
    case WGPUBackendType_WebGPU: return "BrowserWebGpu";
    case WGPUBackendType_Null: return "Noop";
    default: return "Unknown";
  }
}

std::string format_name(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_BGRA8Unorm: return "Bgra8Unorm";
    case WGPUTextureFormat_BGRA8UnormSrgb: return "Bgra8UnormSrgb";
    case WGPUTextureFormat_RGBA8Unorm: return "Rgba8Unorm";
    case WGPUTextureFormat_RGBA8UnormSrgb: return "Rgba8UnormSrgb";
    case WGPUTextureFormat_RGBA16Float: return "Rgba16Float";
    case WGPUTextureFormat_RGB10A2Unorm: return "Rgb10a2Unorm";
    case WGPUTextureFormat_RGBA32Float: return "Rgba32Float";
    default: {
      char buffer[32];
      // A format without a name of its own shows its number in hex, so 0x45 gives "Format(0x45)".
      // The longest text, with eight hex digits, is 18 characters and fits the buffer.
      std::snprintf(buffer, sizeof buffer, "Format(%#x)", static_cast<unsigned>(format));
      return buffer;
    }
  }
}

// The wait has no practical time limit and needs the timed-wait capability that build_gpu_context
// turns on for the instance. A callback in WaitAnyOnly mode runs inside this call, so its results
// can be read once true is returned.
bool wait_for(WGPUInstance instance, WGPUFuture future) {
  WGPUFutureWaitInfo info{future, 0};
  // Completion is judged by the flag the wait sets, not by its status: a return that is neither an
  // error nor a completion just waits again.
  while (!info.completed) {
    if (wgpuInstanceWaitAny(instance, 1, &info, UINT64_MAX) == WGPUWaitStatus_Error) return false;
  }
  return true;
}

// The result is dropped here, so a caller that must notice a failed wait has to look at what its
// callback left behind, as the adapter and device requests do.
void wait_for(const GpuContext& gpu, WGPUFuture future) { wait_for(gpu.instance.get(), future); }

// Callbacks registered as WaitAnyOnly do not run from here; they need a wait on their own future.
void poll_device(const GpuContext& gpu) { wgpuInstanceProcessEvents(gpu.instance.get()); }

void wait_for_gpu(const GpuContext& gpu) {
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  // The callback has nothing to do, because completion of the future is itself the signal.
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  wait_for(gpu, wgpuQueueOnSubmittedWorkDone(gpu.queue.get(), info));
}

// The context is filled in place, so each early return drops it along with the handles taken so
// far. Callers get either a complete context or a failure text, not a partly built one.
Result<std::unique_ptr<GpuContext>> build_gpu_context(const GpuRequirements& req,
                                                      const std::optional<SurfaceSource>& window) {
  auto ctx = std::make_unique<GpuContext>();
  ctx->trusted_shaders = req.trusted_shaders;

  // 1. The instance, over all backends; the GPU layer's own environment
  // overrides stay in force. Timed waits let the runtime block on futures.
  WGPUInstanceDescriptor instance_desc{};
  // Without this capability a wait with a nonzero timeout is an error, and the adapter and device
  // requests below would come back empty.
  instance_desc.capabilities.timedWaitAnyEnable = 1;
  instance_desc.capabilities.timedWaitAnyMaxCount = 8;
  ctx->instance = Owned<WGPUInstance>(wgpuCreateInstance(&instance_desc));
  if (!ctx->instance) return Failure{"no GPU adapter: the WebGPU instance could not be created"};

  // 2. The surface.
  if (window) {
    // Both source structs are declared outside any branch because the descriptor only points at
    // the chosen one, which must still exist when the surface is created.
    WGPUSurfaceSourceXlibWindow xlib{};
    xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    xlib.display = window->display;
    xlib.window = window->xlib_window;
    WGPUSurfaceSourceWaylandSurface wayland{};
    wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
    wayland.display = window->display;
    wayland.surface = window->wayland_surface;
    WGPUSurfaceDescriptor surface_desc{};
    surface_desc.nextInChain = window->system == SurfaceSource::System::Wayland ? &wayland.chain : &xlib.chain;
    surface_desc.label = label("kestro-surface");
    ctx->surface = Owned<WGPUSurface>(wgpuInstanceCreateSurface(ctx->instance.get(), &surface_desc));
    if (!ctx->surface) return Failure{"the GPU layer could not create a surface for the window"};
  }

  // 3. The adapter.
  AdapterAnswer adapter_answer;
  {
    WGPURequestAdapterOptions options{};
    options.powerPreference = WGPUPowerPreference_Undefined;
    options.forceFallbackAdapter = 0;
    // This is why the surface comes before the adapter: the adapter must be able to present to it.
    // Without a window the handle is null and places no constraint on the choice.
    options.compatibleSurface = ctx->surface.get();
    WGPURequestAdapterCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* out, void*) {
      auto* answer = static_cast<AdapterAnswer*>(out);
      answer->status = status;
      answer->adapter = adapter;
      answer->message = to_string(message);
    };
    cb.userdata1 = &adapter_answer;
    wait_for(*ctx, wgpuInstanceRequestAdapter(ctx->instance.get(), &options, cb));
  }
  // Ownership is taken before the status check, so a handle that came with a failed status is
  // released too.
  ctx->adapter = Owned<WGPUAdapter>(adapter_answer.adapter);
  if (adapter_answer.status != WGPURequestAdapterStatus_Success || !ctx->adapter) {
    return Failure{"no GPU adapter: " +
                   (adapter_answer.message.empty() ? std::string("the GPU layer found none") : adapter_answer.message)};
  }

  WGPUAdapterInfo info{};
  wgpuAdapterGetInfo(ctx->adapter.get(), &info);
  // The details hold their own strings, and they must be filled before the adapter info is freed
  // just below.
  ctx->details = {to_string(info.vendor), to_string(info.architecture),
                  to_string(info.device), to_string(info.description),
                  info.backendType,       info.adapterType,
                  info.vendorID,          info.deviceID};
  wgpuAdapterInfoFreeMembers(info);
  ctx->adapter_name = ctx->details.device;
  // The Null backend draws nothing: a black picture reported as success would be
  // worse than no adapter.
  if (ctx->details.backend == WGPUBackendType_Null) {
    return Failure{
        "no GPU adapter: only the GPU layer's Null backend is available, which draws nothing "
        "(is a Vulkan driver installed?)"};
  }

  // 4. Features.
  std::vector<WGPUFeatureName> features;
  // All missing features are gathered before failing, so one message names the whole list,
  // separated by commas.
  std::string missing;
  for (auto f : req.required_features) {
    if (wgpuAdapterHasFeature(ctx->adapter.get(), f)) {
      features.push_back(f);
    } else {
      if (!missing.empty()) missing += ", ";
      missing += feature_name(f);
    }
  }
  if (!missing.empty()) return Failure{"the GPU lacks the required features " + missing};
  for (auto f : req.optional_features)
    if (wgpuAdapterHasFeature(ctx->adapter.get(), f)) features.push_back(f);
  // Timestamps are requested whenever the adapter has them, even if nobody asked. The search
  // avoids listing the feature twice when the requirements already named it.
  if (wgpuAdapterHasFeature(ctx->adapter.get(), WGPUFeatureName_TimestampQuery) &&
      std::find(features.begin(), features.end(), WGPUFeatureName_TimestampQuery) == features.end())
    features.push_back(WGPUFeatureName_TimestampQuery);

  // 5. Limits.
  WGPULimits limits{};
  // Given limits are requested as they stand, and the device request fails if the adapter can't
  // meet them. Otherwise the adapter's own limits are requested, since a device asked for none
  // gets only the WebGPU defaults.
  if (req.limits) {
    limits = *req.limits;
  } else {
    wgpuAdapterGetLimits(ctx->adapter.get(), &limits);
  }
  limits.nextInChain = nullptr;

  // 6. The device. Trusted shaders run without the robustness checks. Timestamps
  // keep their full resolution: the GPU layer otherwise rounds them to 64-odd
  // microseconds, which is coarser than many passes.
  const char* const disabled_checks[] = {"disable_robustness"};
  const char* const full_resolution[] = {"timestamp_quantization"};
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  // A count of zero leaves the array unread, so robustness checks stay on unless the shaders are
  // trusted.
  toggles.enabledToggleCount = req.trusted_shaders ? 1 : 0;
  toggles.enabledToggles = disabled_checks;
  toggles.disabledToggleCount = 1;
  toggles.disabledToggles = full_resolution;

  // The descriptor holds pointers to the feature list, limits and toggles above, so those locals
  // must stay alive and unchanged until the request is made.
  WGPUDeviceDescriptor device_desc{};
  device_desc.nextInChain = &toggles.chain;
  device_desc.label = label("kestro");
  device_desc.requiredFeatureCount = features.size();
  device_desc.requiredFeatures = features.data();
  device_desc.requiredLimits = &limits;
  device_desc.defaultQueue.label = label("kestro");
  // 7. Error handler and lost callback.
  device_desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  device_desc.deviceLostCallbackInfo.callback = on_device_lost;
  // The callbacks get the atomics themselves, not the context. Both are declared before the device
  // in GpuContext and so are destroyed after it, which keeps these pointers valid for a callback
  // fired while the device is released.
  device_desc.deviceLostCallbackInfo.userdata1 = ctx->lost.get();
  device_desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  device_desc.uncapturedErrorCallbackInfo.userdata1 = ctx->errors.get();

  DeviceAnswer device_answer;
  WGPURequestDeviceCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* out, void*) {
    auto* answer = static_cast<DeviceAnswer*>(out);
    answer->status = status;
    answer->device = device;
    answer->message = to_string(message);
  };
  cb.userdata1 = &device_answer;
  wait_for(*ctx, wgpuAdapterRequestDevice(ctx->adapter.get(), &device_desc, cb));
  ctx->device = Owned<WGPUDevice>(device_answer.device);
  if (device_answer.status != WGPURequestDeviceStatus_Success || !ctx->device)
    return Failure{"no GPU device: " + device_answer.message};
  ctx->queue = Owned<WGPUQueue>(wgpuDeviceGetQueue(ctx->device.get()));
  // Stores what the device actually granted, which is what later code must stay within, rather
  // than what was requested.
  wgpuDeviceGetLimits(ctx->device.get(), &ctx->limits);
  ctx->limits.nextInChain = nullptr;
  // The device is asked, not the adapter, because a feature is usable only if it was enabled at
  // creation.
  ctx->has_timestamps = wgpuDeviceHasFeature(ctx->device.get(), WGPUFeatureName_TimestampQuery);

  // 8. The output format.
  if (ctx->surface) {
    WGPUSurfaceCapabilities caps{};
    wgpuSurfaceGetCapabilities(ctx->surface.get(), ctx->adapter.get(), &caps);
    std::span<const WGPUTextureFormat> formats(caps.formats, caps.formatCount);
    ctx->surface_format = choose_surface_format(formats, req.untagged_output);
    // The span reads arrays that this call frees, so the format is chosen first. The check for
    // Undefined comes after, so the arrays are freed on the failure path as well.
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    if (ctx->surface_format == WGPUTextureFormat_Undefined) return Failure{"the window's surface offers no format"};
  } else {
    // With no surface to ask, this takes the same first preference as choose_surface_format.
    ctx->surface_format = req.untagged_output ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_BGRA8UnormSrgb;
  }

  // 9. Shared samplers.
  ctx->linear_sampler = make_sampler(ctx->device.get(), "linear", WGPUFilterMode_Linear);
  ctx->nearest_sampler = make_sampler(ctx->device.get(), "nearest", WGPUFilterMode_Nearest);
  return ctx;
}

// These accessors lend raw handles without passing on ownership; a handle must not be used after
// the context is gone.
WGPUInstance gpu_instance(const GpuContext& gpu) { return gpu.instance.get(); }
WGPUDevice gpu_device(const GpuContext& gpu) { return gpu.device.get(); }
WGPUQueue gpu_queue(const GpuContext& gpu) { return gpu.queue.get(); }
WGPUTextureFormat gpu_output_format(const GpuContext& gpu) { return gpu.surface_format; }
// Returns a reference into the context, as gpu_adapter_name does, so it is valid only as long as
// the context is.
const WGPULimits& gpu_limits(const GpuContext& gpu) { return gpu.limits; }
bool gpu_has_timestamps(const GpuContext& gpu) { return gpu.has_timestamps; }
bool gpu_trusted_shaders(const GpuContext& gpu) { return gpu.trusted_shaders; }
WGPUSampler gpu_linear_sampler(const GpuContext& gpu) { return gpu.linear_sampler.get(); }
WGPUSampler gpu_nearest_sampler(const GpuContext& gpu) { return gpu.nearest_sampler.get(); }
const std::string& gpu_adapter_name(const GpuContext& gpu) { return gpu.adapter_name; }

}  // namespace kestro
