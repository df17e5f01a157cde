// The window's output: it configures the surface (present mode, alpha mode),
// hands the renderer a view to draw into each frame and presents it. When the
// app renders at fewer pixels than the surface has (its scale cap on a denser
// display), the app draws into an offscreen "capped" target that the
// "kestro-upscale" pass stretches over the surface.
//
// The surface configuration of this GPU layer has no frame-latency field, so
// `frames_in_flight` is kept and reported but the layer's own queue depth
// applies.
//
// A window the GPU layer cannot present to (it is built without Wayland
// surfaces) gets its frames through a copy: the frame is drawn into the texture
// "kestro-window-copy", copied into a mapped buffer and from there into the
// window library's own picture of the window, up to `frames_in_flight` - 1
// frames behind.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime/src/cli/run_options.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/runner/app.h"

namespace kestro {

// --- decisions -------------------------------------------------------------

WGPUPresentMode present_mode_for(PresentPreference preference);
// "Fifo", "FifoRelaxed", "Immediate", "Mailbox".
const char* present_mode_name(WGPUPresentMode mode);

struct PresentChoice {
  WGPUPresentMode mode = WGPUPresentMode_Fifo;
  bool fell_back = false;  // the preferred mode is not offered; Fifo instead
};
PresentChoice choose_present_mode(PresentPreference preference, std::span<const WGPUPresentMode> offered);
// "[kestro] Mailbox isn't available here: presenting with Fifo\n"
std::string present_fallback_line(PresentPreference preference);

// Opaque when offered, else the first offered mode, else the layer's automatic mode.
WGPUCompositeAlphaMode choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> offered);

// What to do with the capped target when the app renders at `render` pixels
// on a surface configured at `surface` pixels. Both sizes are raised to at
// least 1 first.
enum class CappedAction { Drop, Keep, Create };
CappedAction capped_target_action(std::array<uint32_t, 2> surface, std::optional<std::array<uint32_t, 2>> current,
                                  std::array<uint32_t, 2> render);

// One step of acquiring the surface texture: use the texture, configure again
// and retry (outdated, lost; a suboptimal texture is released first), or give
// up (timeout, error, or anything but a texture on the second request).
enum class AcquireStep { Use, Retry, GiveUp };
AcquireStep acquire_step(WGPUSurfaceGetCurrentTextureStatus status, bool second_request);

// --- the upscale pass ------------------------------------------------------

struct UpscalePipeline {
  Owned<WGPUShaderModule> module;
  Owned<WGPUBindGroupLayout> layout;
  Owned<WGPUPipelineLayout> pipeline_layout;
  Owned<WGPURenderPipeline> pipeline;
};
// The "kestro-upscale" shader, layout and pipeline for targets of `format`.
UpscalePipeline make_upscale_pipeline(WGPUDevice device, WGPUTextureFormat format);
// The bind group "kestro-upscale": the picture and its sampler.
Owned<WGPUBindGroup> make_upscale_bind_group(WGPUDevice device, const UpscalePipeline& upscale, WGPUTextureView picture,
                                             WGPUSampler sampler);
// Records the pass "kestro-upscale": clears `target` to opaque black and
// stretches the bound picture over it.
void record_upscale(WGPUCommandEncoder encoder, const UpscalePipeline& upscale, WGPUBindGroup bind_group,
                    WGPUTextureView target);

// --- the presenter ---------------------------------------------------------

struct CappedTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  Owned<WGPUTexture> texture;  // "kestro-capped"
  Owned<WGPUTextureView> view;
  Owned<WGPUBindGroup> bind_group;  // "kestro-upscale"
};

// One of the copy path's buffers: a frame copied into it, its mapping
// requested and not yet shown while `pending`.
struct WindowCopyBuffer {
  Owned<WGPUBuffer> buffer;  // "kestro-window-copy"
  WGPUFuture future{};
  WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;  // set by the mapping's callback
  bool pending = false;
};

// The copy path's objects, sized like the client area. Frames go round
// `frames_in_flight` buffers: a frame's mapping is requested when it is
// submitted and the frame shown when the ring is full, so the frames before
// it render meanwhile; with one frame in flight each frame is shown at once.
struct WindowCopy {
  void* window = nullptr;                       // the SDL_Window the frames are copied into
  Owned<WGPUTexture> texture;                   // "kestro-window-copy": drawn into, copied from
  std::unique_ptr<WindowCopyBuffer[]> buffers;  // fixed: the mapping callbacks hold their addresses
  size_t count = 0;
  size_t next = 0;          // the buffer this frame is copied into
  size_t oldest = 0;        // the pending frame shown first
  size_t pending = 0;       // frames submitted and not yet shown
  uint32_t padded_row = 0;  // bytes per row in the buffers
  bool copied = false;      // this frame's copy is recorded
};

struct Presenter {
  const GpuContext* gpu = nullptr;  // borrowed; the presenter is dropped before its context
  Owned<WGPUSurface> surface;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 1;
  uint32_t height = 1;
  WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
  WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Auto;
  uint32_t frames_in_flight = 2;
  bool configured = false;
  UpscalePipeline upscale;
  std::optional<CappedTarget> capped;
  std::optional<WindowCopy> copy;    // without a surface: the copy path
  Owned<WGPUTexture> frame_texture;  // acquired this frame, until presented
  bool surface_error = false;        // the last acquire failed; taken by the runner

  // The presenter as the render step's output provider; the presenter must stay
  // where it is while the provider is used.
  OutputProvider provider();

  Presenter() = default;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  // Unconfigures the surface: a configured surface must not outlive its device.
  ~Presenter();
};

// Configures the context's surface for a client area of width x height pixels
// and builds the upscale objects. Prints the fallback line when the preferred
// present mode is not offered. A context without a surface gets the copy path
// into its window (Fifo: the window library paces the copies).
std::unique_ptr<Presenter> make_presenter(const GpuContext& gpu, uint32_t width, uint32_t height,
                                          uint32_t frames_in_flight, PresentPreference preference);
// Configures the surface again at a new client size.
void presenter_reconfigure(Presenter& presenter, uint32_t width, uint32_t height);
// Creates, keeps or drops the capped target for the app's render size.
void presenter_resize_capped(Presenter& presenter, uint32_t width, uint32_t height);
// The view to draw the final pass into (the capped target's, or the surface
// texture's), or nothing when no surface texture could be had (surface_error
// is then set).
Owned<WGPUTextureView> presenter_acquire(Presenter& presenter);
// After the app's and the overlay's passes: the upscale pass, when there is a
// capped target and a surface texture.
void presenter_finish(Presenter& presenter, WGPUCommandEncoder encoder);
// Presents the acquired surface texture, if any, or copies the frame into the
// window; true when one was presented (on the copy path, a frame before it
// may be what is shown).
bool presenter_present(Presenter& presenter);
// Shows every frame the copy path still holds, waiting for the GPU: before the
// loop waits for events, so the last frame is on screen. Nothing otherwise.
void presenter_flush(Presenter& presenter);

}  // namespace kestro
