#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/timer/gpu_timer.h"

#include <gtest/gtest.h>

#include "runtime/src/gpu/draw.h"

#include <string>
#include <vector>

namespace kestro {
namespace {

class GpuTimerTest : public testing::GpuSuite<> {
 protected:
  void SetUp() override {
    target_ = make_texture_2d(gpu_->device.get(), "timer-test-target", 64, 64, WGPUTextureFormat_RGBA8Unorm,
                              WGPUTextureUsage_RenderAttachment);
    view_ = Owned<WGPUTextureView>(wgpuTextureCreateView(target_.get(), nullptr));
  }

  // A 2048x2048 target: clearing it takes lavapipe well over a timestamp tick.
  void use_large_target() {
    target_ = make_texture_2d(gpu_->device.get(), "timer-test-target", 2048, 2048, WGPUTextureFormat_RGBA8Unorm,
                              WGPUTextureUsage_RenderAttachment);
    view_ = Owned<WGPUTextureView>(wgpuTextureCreateView(target_.get(), nullptr));
  }

  // Records an empty clearing pass with the timer's writes for `name`.
  void timed_pass(GpuTimer* timer, WGPUCommandEncoder encoder, const char* name) {
    WGPURenderPassEncoder pass =
        begin_cleared_pass(encoder, view_.get(), name, {0.0, 0.0, 0.0, 0.0}, timer_pass_writes(timer, name));
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
  }

  // One frame as the host runs it: collect, passes, end frame, resolve,
  // submit both command buffers, request readbacks. `unexecuted` names passes
  // that ask for timestamps but are never recorded.
  void frame(GpuTimer* timer, FrameStats& stats, const std::vector<const char*>& passes,
             const std::vector<const char*>& unexecuted = {}) {
    timer_collect(timer, &stats);
    WGPUCommandEncoderDescriptor desc{};
    desc.label = label("kestro-frame");
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu_->device.get(), &desc));
    for (const char* name : unexecuted) timer_pass_writes(timer, name);
    for (const char* name : passes) timed_pass(timer, encoder.get(), name);
    timer::EndFrame end = timer_end_frame(timer);
    Owned<WGPUCommandBuffer> resolve = timer_resolve(timer, gpu_->device.get(), end);
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer buffers[2] = {commands.get(), resolve.get()};
    wgpuQueueSubmit(gpu_->queue.get(), resolve ? 2 : 1, buffers);
    timer_request_readbacks(timer);
    wait_for_gpu(*gpu_);
  }

  Owned<WGPUTexture> target_;
  Owned<WGPUTextureView> view_;
};

TEST_F(GpuTimerTest, WithoutTimestampsThereIsNoTimer) {
  GpuContext without;  // a context whose device lacks the feature
  without.has_timestamps = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(create_gpu_timer(without), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kestro] this GPU can't time passes (no TIMESTAMP_QUERY): GPU times are left out\n");
  // Every operation accepts the absent timer.
  FrameStats stats = make_frame_stats();
  EXPECT_EQ(timer_pass_writes(nullptr, "scene"), nullptr);
  EXPECT_FALSE(timer_end_frame(nullptr).registered);
  EXPECT_FALSE(timer_resolve(nullptr, gpu_->device.get(), {}));
  timer_request_readbacks(nullptr);
  timer_collect(nullptr, &stats);
  timer_flush(nullptr, *gpu_, &stats);
  EXPECT_TRUE(gpu_frames(stats).empty());
}

TEST_F(GpuTimerTest, FramesAreTimedAndCollectedLater) {
  if (!gpu_->has_timestamps) GTEST_SKIP() << "this GPU has no timestamp queries";
  std::unique_ptr<GpuTimer> timer = create_gpu_timer(*gpu_);
  ASSERT_NE(timer, nullptr);
  FrameStats stats = make_frame_stats();

  // A new timer hands out nothing until its first collect.
  EXPECT_EQ(timer_pass_writes(timer.get(), "early"), nullptr);

  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<const char*> unexecuted;
    if (i == 3) unexecuted.push_back("never");
    frame(timer.get(), stats, {"scene", "scene", "final"}, unexecuted);
  }
  const size_t before_flush = gpu_frames(stats).size();
  EXPECT_GE(before_flush, static_cast<size_t>(kFrames - 3)) << "collected from two frames later on";
  EXPECT_LT(before_flush, static_cast<size_t>(kFrames));
  timer_flush(timer.get(), *gpu_, &stats);
  EXPECT_FALSE(timer->book.active);

  // Frames whose passes are too short for the clock produce no record, so
  // only check what every record must satisfy.
  auto frames = gpu_frames(stats);
  EXPECT_LE(frames.size(), static_cast<size_t>(kFrames));
  EXPECT_GE(frames.size(), 1u);
  for (const GpuFrameTiming& t : frames) {
    EXPECT_GT(t.span, 0.0);
    EXPECT_LE(t.busy, t.span + 1e-9);
    double sum = 0;
    std::vector<std::string> names;
    for (const PassTime& p : t.passes) {
      names.push_back(p.name);
      EXPECT_GE(p.milliseconds, 0.0);
      sum += p.milliseconds;
    }
    EXPECT_LE(sum, t.busy + 1e-9);
    // "scene" twice is one entry; "never" did not run.
    for (const std::string& name : names) EXPECT_TRUE(name == "scene" || name == "final") << name;
    EXPECT_LE(names.size(), 2u);
  }
  for (const auto& slot : timer->book.slots) EXPECT_TRUE(timer::is_free(slot));
}

TEST_F(GpuTimerTest, ASingleFrameIsCollectedByTheFlush) {
  if (!gpu_->has_timestamps) GTEST_SKIP() << "this GPU has no timestamp queries";
  std::unique_ptr<GpuTimer> timer = create_gpu_timer(*gpu_);
  ASSERT_NE(timer, nullptr);
  FrameStats stats = make_frame_stats();
  // A pass over a large target, long enough for the clock to see.
  use_large_target();
  frame(timer.get(), stats, {"scene"});
  EXPECT_TRUE(gpu_frames(stats).empty());
  EXPECT_TRUE(timer->book.slots[1].recorded) << "the only frame's slot waits for a resolve";
  timer_flush(timer.get(), *gpu_, &stats);
  EXPECT_TRUE(timer::is_free(timer->book.slots[1]));
  ASSERT_EQ(gpu_frames(stats).size(), 1u) << "the flush collects the only frame";
  EXPECT_EQ(gpu_frames(stats)[0].passes.size(), 1u);
  EXPECT_GT(gpu_frames(stats)[0].span, 0.0);
}

TEST_F(GpuTimerTest, ATimerDroppedWithMappingsInFlight) {
  if (!gpu_->has_timestamps) GTEST_SKIP() << "this GPU has no timestamp queries";
  FrameStats stats = make_frame_stats();
  {
    std::unique_ptr<GpuTimer> timer = create_gpu_timer(*gpu_);
    frame(timer.get(), stats, {"scene"});
    frame(timer.get(), stats, {"scene"});  // requests the first frame's readback
  }
  // The pending callbacks arrive after the timer is gone.
  wait_for_gpu(*gpu_);
  poll_device(*gpu_);
  SUCCEED();
}

}  // namespace
}  // namespace kestro
