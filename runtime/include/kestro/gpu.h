// Owning wrapper for WebGPU handles: one owner, released when the owner goes.
// GPU objects are replaced (assign a new Owned), never patched.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

}  // namespace kestro
