// What the GPU tests share: a context per test suite, the validation errors of
// a piece of work, and a target to draw into and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/readback.h"

namespace kestro::testing {

// A fixture whose suite builds one GPU context up front and drops it at the
// end; `Base` is ::testing::Test or a ::testing::TestWithParam.
template <typename Base = ::testing::Test>
class GpuSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
    ASSERT_TRUE(built) << built.error();
    gpu_ = built.value().release();
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }
  static inline GpuContext* gpu_ = nullptr;
};

// Runs `work` inside a validation error scope; the scope's message, or empty.
template <typename F>
std::string validation_errors(const GpuContext& gpu, F work) {
  struct Answer {
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
  };
  wgpuDevicePushErrorScope(gpu.device.get(), WGPUErrorFilter_Validation);
  work();
  Answer answer;
  WGPUPopErrorScopeCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
    static_cast<Answer*>(out)->type = type;
    static_cast<Answer*>(out)->message = to_string(message);
  };
  info.userdata1 = &answer;
  wait_for(gpu, wgpuDevicePopErrorScope(gpu.device.get(), info));
  return answer.type == WGPUErrorType_NoError ? std::string() : answer.message;
}

// A texture a test renders into and reads back.
struct Target {
  Owned<WGPUTexture> texture;
  Owned<WGPUTextureView> view;
  WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline Target make_target(const GpuContext& gpu, std::string_view label, uint32_t width, uint32_t height,
                          WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
  Target t;
  t.width = width;
  t.height = height;
  t.format = format;
  t.texture = make_texture_2d(gpu.device.get(), label, width, height, format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  t.view = Owned<WGPUTextureView>(wgpuTextureCreateView(t.texture.get(), nullptr));
  return t;
}

// The target's RGBA bytes (alpha 255).
inline Result<std::vector<uint8_t>> read_back(const GpuContext& gpu, const Target& target) {
  return read_texture(gpu, target.texture.get(), target.width, target.height, target.format);
}

}  // namespace kestro::testing
