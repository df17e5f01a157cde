// Pipelines created in the background: started together, they are all on
// their way at once (the GPU layer compiles each on a worker thread of its own),
// and each reports its pipeline or, when it cannot be built, the GPU layer's
// text.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"

namespace kestro {
namespace {

using PipelineGpuTest = testing::GpuSuite<>;

constexpr const char* kFragment = R"(
@fragment
fn fragmentMain(v : FullscreenVertex) -> @location(0) vec4<f32> {
  return vec4<f32>(v.uv, 0.25, 1.0);
}
)";

TEST_F(PipelineGpuTest, PipelinesStartedTogetherAreOnTheirWayTogether) {
  WGPUDevice device = gpu_->device.get();
  Owned<WGPUShaderModule> module = make_shader_module(device, with_fullscreen_vertex(kFragment), "in-flight");
  const WGPUTextureFormat formats[3] = {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA16Float,
                                        WGPUTextureFormat_BGRA8Unorm};
  const uint64_t before = pipelines_in_flight();
  std::array<std::shared_ptr<PendingPipeline>, 3> pending;
  std::array<WGPUFuture, 3> futures{};
  for (size_t i = 0; i < 3; ++i) {
    pending[i] = std::make_shared<PendingPipeline>();
    futures[i] = start_fullscreen_pipeline(device, {.label = "in-flight", .module = module.get(), .format = formats[i]},
                                           pending[i]);
  }
  // Nothing reports before the instance is polled or waited on.
  EXPECT_EQ(pipelines_in_flight(), before + 3);
  for (const auto& p : pending) EXPECT_FALSE(p->done);
  for (size_t i = 0; i < 3; ++i) {
    wait_for_pipeline(gpu_->instance.get(), futures[i], *pending[i]);
    EXPECT_TRUE(pending[i]->done) << i;
    EXPECT_TRUE(pending[i]->pipeline) << i;
    EXPECT_EQ(pending[i]->error, "") << i;
  }
  EXPECT_EQ(pipelines_in_flight(), before);
}

// A pipeline that cannot be built arrives without a pipeline and with the GPU
// layer's text, which names what is wrong; it raises no uncaptured error.
TEST_F(PipelineGpuTest, APipelineThatCannotBeBuiltReportsWhy) {
  struct Case {
    const char* what;
    const char* fragment_entry;
    WGPUTextureFormat format;
    const char* named;  // a part of the text
  };
  const Case cases[] = {
      {"an entry point the module lacks", "noSuchEntry", WGPUTextureFormat_RGBA8Unorm, "noSuchEntry"},
      {"a float output into an integer target", "fragmentMain", WGPUTextureFormat_R32Uint, "R32Uint"},
  };
  WGPUDevice device = gpu_->device.get();
  Owned<WGPUShaderModule> module = make_shader_module(device, with_fullscreen_vertex(kFragment), "failing");
  for (const Case& c : cases) {
    const uint64_t errors = gpu_->error_count();
    auto pending = std::make_shared<PendingPipeline>();
    const WGPUFuture future = start_fullscreen_pipeline(
        device, {.label = "failing", .module = module.get(), .fragment_entry = c.fragment_entry, .format = c.format},
        pending);
    wait_for_pipeline(gpu_->instance.get(), future, *pending);
    EXPECT_TRUE(pending->done) << c.what;
    EXPECT_FALSE(pending->pipeline) << c.what;
    EXPECT_NE(pending->error.find(c.named), std::string::npos) << c.what << ": " << pending->error;
    wait_for_gpu(*gpu_);
    EXPECT_EQ(gpu_->error_count(), errors) << c.what;
  }
}

}  // namespace
}  // namespace kestro
