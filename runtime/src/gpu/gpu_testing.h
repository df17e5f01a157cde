// What the GPU tests share: a context per test suite, and the validation
// errors of a piece of work.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/src/gpu/context.h"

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

}  // namespace kestro::testing
