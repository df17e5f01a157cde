// The GPU as an app sees it: owned WebGPU handles, what the app asks of the
// GPU, the runtime's GPU context (its device, queue and output format), and
// small builders for what every full-screen pass needs: a shader module, a
// pipeline that draws one triangle from the vertex index, buffers, 2-D
// textures, bind groups, and a pass with one colour attachment that is
// cleared and stored.
//
// Owned handles have one owner and are released when the owner goes. GPU
// objects are replaced (assign a new Owned), never patched.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kestro/webgpu.h>

namespace kestro {

template <typename T>
struct GpuRelease;

#define KESTRO_GPU_HANDLE(Name)                                   \
  template <>                                                     \
  struct GpuRelease<WGPU##Name> {                                 \
    static void release(WGPU##Name h) { wgpu##Name##Release(h); } \
    static void add_ref(WGPU##Name h) { wgpu##Name##AddRef(h); }  \
  };
KESTRO_GPU_HANDLE(Instance)
KESTRO_GPU_HANDLE(Adapter)
KESTRO_GPU_HANDLE(Device)
KESTRO_GPU_HANDLE(Queue)
KESTRO_GPU_HANDLE(Surface)
KESTRO_GPU_HANDLE(Sampler)
KESTRO_GPU_HANDLE(Buffer)
KESTRO_GPU_HANDLE(Texture)
KESTRO_GPU_HANDLE(TextureView)
KESTRO_GPU_HANDLE(BindGroup)
KESTRO_GPU_HANDLE(BindGroupLayout)
KESTRO_GPU_HANDLE(PipelineLayout)
KESTRO_GPU_HANDLE(RenderPipeline)
KESTRO_GPU_HANDLE(ShaderModule)
KESTRO_GPU_HANDLE(CommandEncoder)
KESTRO_GPU_HANDLE(CommandBuffer)
KESTRO_GPU_HANDLE(RenderPassEncoder)
KESTRO_GPU_HANDLE(QuerySet)
#undef KESTRO_GPU_HANDLE

template <typename T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T handle) : h_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }

  // A second owner of the same object (the GPU layer counts references).
  Owned share() const {
    if (h_) GpuRelease<T>::add_ref(h_);
    return Owned(h_);
  }
  void reset() {
    if (h_) GpuRelease<T>::release(std::exchange(h_, nullptr));
  }
  T get() const { return h_; }
  T release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  T h_ = nullptr;
};

inline WGPUStringView label(std::string_view s) { return {s.data(), s.size()}; }
inline std::string to_string(WGPUStringView s) {
  if (!s.data) return {};
  if (s.length == WGPU_STRLEN) return std::string(s.data);
  return std::string(s.data, s.length);
}

// What the app asks of the GPU.
struct GpuRequirements {
  std::optional<WGPULimits> limits;  // absent: the adapter's own limits
  std::vector<WGPUFeatureName> required_features;
  std::vector<WGPUFeatureName> optional_features;
  bool untagged_output = true;  // the app encodes sRGB itself
  bool trusted_shaders = false;
};

// The runtime's GPU context: instance, adapter, device, queue, the window's
// surface when there is one, and the objects the runtime shares. The app sees
// it through the functions below.
struct GpuContext;

WGPUInstance gpu_instance(const GpuContext& gpu);
WGPUDevice gpu_device(const GpuContext& gpu);
WGPUQueue gpu_queue(const GpuContext& gpu);
// The format of the frame's output (the window's surface, or the capture's
// texture).
WGPUTextureFormat gpu_output_format(const GpuContext& gpu);
// The device's limits.
const WGPULimits& gpu_limits(const GpuContext& gpu);
// Whether passes can be timed (the device has TIMESTAMP_QUERY).
bool gpu_has_timestamps(const GpuContext& gpu);
// Whether the app asked for trusted shaders (GpuRequirements::trusted_shaders):
// the device then skips the shader robustness checks.
bool gpu_trusted_shaders(const GpuContext& gpu);
// The runtime's shared samplers: linear and nearest filtering, clamped to the
// edge.
WGPUSampler gpu_linear_sampler(const GpuContext& gpu);
WGPUSampler gpu_nearest_sampler(const GpuContext& gpu);
// The adapter's name as the console lines spell it.
const std::string& gpu_adapter_name(const GpuContext& gpu);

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
  // A second colour target (the fragment stage's location 1), when set.
  WGPUTextureFormat second_format = WGPUTextureFormat_Undefined;
};

// Triangle list, no vertex buffers, no culling, no depth, one sample, one
// colour target (two with `second_format`) without blending and with every
// channel written.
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
// `pending`, which the report keeps alive until it has arrived. Pipelines
// started one after another without waiting compile at once, each on a worker
// thread of the GPU layer. (A driver may still finish a shader at its first
// draw: a software one compiles its machine code there.)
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
// The same with a colour attachment for each of `views` (at most 8), all
// cleared to `clear`, in the pipeline's target order.
WGPURenderPassEncoder begin_cleared_pass(WGPUCommandEncoder encoder, std::span<const WGPUTextureView> views,
                                         std::string_view label, WGPUColor clear,
                                         const WGPUPassTimestampWrites* timestamps = nullptr);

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
