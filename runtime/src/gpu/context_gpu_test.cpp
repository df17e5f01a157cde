#include <gtest/gtest.h>

#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/draw.h"

namespace kestro {
namespace {

// A run judges its frames by the errors the GPU layer raised: each one is
// printed and counted.
TEST(GpuContextErrors, UncapturedErrorsAreCounted) {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  GpuContext& gpu = *built.value();
  EXPECT_EQ(gpu.error_count(), 0u);

  // A texture wider than the device allows.
  testing::internal::CaptureStderr();
  Owned<WGPUTexture> wide = make_texture_2d(gpu.device.get(), "too-wide", gpu.limits.maxTextureDimension2D + 1, 2,
                                            WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment);
  wait_for_gpu(gpu);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gpu.error_count(), 1u);
  EXPECT_EQ(printed.rfind("[kestro] GPU error: ", 0), 0u) << printed;

  // A valid one adds nothing.
  Owned<WGPUTexture> fine =
      make_texture_2d(gpu.device.get(), "fine", 4, 4, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment);
  wait_for_gpu(gpu);
  EXPECT_EQ(gpu.error_count(), 1u);
}

}  // namespace
}  // namespace kestro
