// The GPU context: instance, adapter, device, queue, the optional window surface,
// the output format and the objects every part of the runtime shares.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kestro/gpu.h>

#include "runtime/src/base/result.h"

namespace kestro {

// The native window a surface is created for: an X11 window on its Xlib
// display, or a Wayland surface on its display.
struct SurfaceSource {
  enum class System { X11, Wayland };
  System system = System::X11;
  void* display = nullptr;  // Display* or wl_display*
  uint64_t xlib_window = 0;
  void* wayland_surface = nullptr;  // wl_surface*
};

struct AdapterDetails {
  std::string vendor;
  std::string architecture;
  std::string device;
  std::string description;
  WGPUBackendType backend = WGPUBackendType_Undefined;
  WGPUAdapterType adapter_type = WGPUAdapterType_Unknown;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
};

struct GpuContext {
  std::string adapter_name;
  AdapterDetails details;
  WGPULimits limits{};
  bool has_timestamps = false;
  bool trusted_shaders = false;
  WGPUTextureFormat surface_format = WGPUTextureFormat_Undefined;
  // Set by the device-lost callback (on any thread), never cleared; a rebuilt
  // context has a new flag. Declared before the device so it outlives it.
  std::unique_ptr<std::atomic<bool>> lost = std::make_unique<std::atomic<bool>>(false);
  // Counted by the uncaptured-error handler (on any thread), which also prints
  // each error; a run that raised any has not rendered what it asked for.
  std::unique_ptr<std::atomic<uint64_t>> errors = std::make_unique<std::atomic<uint64_t>>(0);

  Owned<WGPUInstance> instance;
  Owned<WGPUAdapter> adapter;
  Owned<WGPUDevice> device;
  Owned<WGPUQueue> queue;
  // Declared after the device so that it goes first: a surface that was
  // configured with a device must not outlive that device.
  Owned<WGPUSurface> surface;
  Owned<WGPUSampler> linear_sampler;
  Owned<WGPUSampler> nearest_sampler;
  void* window = nullptr;  // the window the surface belongs to, when there is one

  bool is_lost() const { return lost->load(std::memory_order_relaxed); }
  uint64_t error_count() const { return errors->load(std::memory_order_relaxed); }
};

// Builds the context; with a surface source, for that window. Failure texts:
// "no GPU adapter: {}", "the GPU lacks the required features {}",
// "no GPU device: {}", "the window's surface offers no format", or the GPU
// layer's text when the surface cannot be created.
Result<std::unique_ptr<GpuContext>> build_gpu_context(const GpuRequirements& requirements,
                                                      const std::optional<SurfaceSource>& window);

// The surface-format rule: untagged output takes Bgra8Unorm, else Rgba8Unorm,
// else the first untagged format, else the first; tagged output the same with
// the sRGB variants. Undefined for an empty list.
WGPUTextureFormat choose_surface_format(std::span<const WGPUTextureFormat> formats, bool untagged_output);
bool is_srgb_format(WGPUTextureFormat format);

// Names as the console lines spell them.
const char* backend_name(WGPUBackendType backend);  // "Vulkan", "Dx12", "Gl", ...
std::string format_name(WGPUTextureFormat format);  // "Bgra8Unorm", ...

// The GPU layer's multi-line message as one console line.
std::string one_line(std::string_view message);

// Processes finished callbacks (buffer mappings) without waiting.
void poll_device(const GpuContext& gpu);
// Blocks until the GPU has completed all work submitted so far.
void wait_for_gpu(const GpuContext& gpu);
// Blocks until `future` completes: true, or false when the GPU layer can't
// wait for it.
bool wait_for(WGPUInstance instance, WGPUFuture future);
void wait_for(const GpuContext& gpu, WGPUFuture future);

}  // namespace kestro
