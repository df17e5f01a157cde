#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/alloc/alloc.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/runner/host.h"

namespace vitrel {
namespace {

using kestro::GpuContext;

class VitrelGpu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kestro::GpuRequirements req;
    req.trusted_shaders = true;
    auto built = kestro::build_gpu_context(req, std::nullopt);
    ASSERT_TRUE(built) << built.error();
    gpu_ = built.value().release();
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }

  std::unique_ptr<kestro::AppHost> host(uint32_t w, uint32_t h) {
    config_.title = "Vitrel";
    config_.max_scale = 2.0f;
    config_.app = contract();
    view_ = kestro::compute_view_size(static_cast<float>(w), static_cast<float>(h), 1.0f, 2.0f, std::nullopt);
    auto built = kestro::build_host(config_, run_, options_, *gpu_, view_);
    EXPECT_TRUE(built.ok()) << built.error();
    return built ? std::move(built.value()) : nullptr;
  }

  static GpuContext* gpu_;
  kestro::AppConfig config_;
  kestro::RunOptions options_;
  kestro::RunSettings run_{.kind = kestro::RunKind::Capture};
  kestro::ViewSize view_;
};
GpuContext* VitrelGpu::gpu_ = nullptr;

VitrelState& state(kestro::AppHost& h) { return *static_cast<VitrelState*>(h.app); }

// An output provider that never has an output (a window whose surface is gone).
kestro::OutputProvider no_output() {
  kestro::OutputProvider p;
  p.acquire = [](void*) { return kestro::Owned<WGPUTextureView>(); };
  return p;
}

TEST_F(VitrelGpu, TargetsFollowThePixelSize) {
  auto h = host(32, 20);
  VitrelState& s = state(*h);
  ASSERT_TRUE(s.gpu.targets);
  EXPECT_EQ(s.history.target_size, (std::array<uint32_t, 2>{32, 20}));
  EXPECT_TRUE(s.history.history_reset);

  // Two resizes to the same size create targets once.
  create_targets(s, 40, 24);
  WGPUTexture first = s.gpu.targets->scene.get();
  s.history.history_reset = false;
  create_targets(s, 40, 24);
  EXPECT_EQ(s.gpu.targets->scene.get(), first);
  EXPECT_FALSE(s.history.history_reset);

  // A resize to 0 x 0 gives 1 x 1 targets and a fresh history.
  create_targets(s, 0, 0);
  EXPECT_EQ(s.history.target_size, (std::array<uint32_t, 2>{1, 1}));
  EXPECT_EQ(wgpuTextureGetWidth(s.gpu.targets->scene.get()), 1u);
  EXPECT_TRUE(s.history.history_reset);
}

// Below a render share of 1 the temporal pass reprojects and writes, beside
// the history, the tone-mapped picture the final pass stretches; a change of
// share makes new targets with a fresh history, and a return to the full size
// drops that picture again.
TEST_F(VitrelGpu, ReducedShareReprojectsAndResetsOnAChange) {
  auto h = host(40, 24);
  VitrelState& s = state(*h);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu_, 40, 24);
  kestro::OutputProvider provider = target.provider();
  ASSERT_TRUE(s.gpu.targets);
  EXPECT_FALSE(s.gpu.targets->reprojecting);
  EXPECT_FALSE(s.gpu.targets->shown);

  struct Case {
    float share;
    std::array<uint32_t, 2> size;
    bool reprojecting;
  };
  const Case cases[] = {{0.5f, {20, 12}, true}, {0.25f, {10, 6}, true}, {1.0f, {40, 24}, false}};
  double t = 0.0;
  for (const Case& c : cases) {
    kestro::ViewSize view = h->view;
    view.render_share = c.share;
    resize(s, *gpu_, view);
    ASSERT_TRUE(s.gpu.targets);
    EXPECT_EQ(s.history.target_size, c.size) << c.share;
    EXPECT_EQ(s.gpu.targets->reprojecting, c.reprojecting) << c.share;
    EXPECT_EQ(static_cast<bool>(s.gpu.targets->shown), c.reprojecting) << c.share;
    EXPECT_TRUE(s.history.history_reset) << c.share;
    for (int i = 0; i < 3; ++i, t += 1.0 / 60.0) {
      kestro::FrameContext frame{t, 1.0f / 60.0f, 0, view, h->input, false, h->overlay_handle, h->requests};
      update(s, frame);
      if (c.reprojecting) {
        // The reprojecting block says whether there is a history to read.
        EXPECT_EQ(s.blocks.reproject_params[11], i == 0 ? 0.0f : 1.0f) << c.share;
        EXPECT_GT(s.blocks.reproject_params[16], 0.0f) << c.share;
      }
      kestro::host_render(*h, provider);
    }
  }
  kestro::wait_for_gpu(*gpu_);
}

TEST_F(VitrelGpu, HistoryFlipsAndFramesCount) {
  auto h = host(16, 10);
  VitrelState& s = state(*h);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu_, 16, 10);
  kestro::OutputProvider provider = target.provider();

  EXPECT_EQ(kestro::host_update(*h, 0.0, 0.0f), kestro::UpdateOutcome::Render);
  EXPECT_EQ(s.blocks.temporal_params[0], 1.0f);  // first frame after the targets were made
  EXPECT_TRUE(kestro::host_render(*h, provider));
  EXPECT_EQ(s.history.history_index, 1u);
  EXPECT_EQ(s.history.frame_index, 1u);
  EXPECT_FALSE(s.history.history_reset);
  EXPECT_EQ(h->frame_counter, 1u);

  // After an odd number of frames the latest frame is in history 1.
  for (int i = 1; i < 3; ++i) {
    kestro::host_update(*h, i / 60.0, 1.0f / 60.0f);
    kestro::host_render(*h, provider);
  }
  EXPECT_EQ(s.history.history_index, 1u);
  EXPECT_EQ(s.history.frame_index, 3u);
  EXPECT_EQ(h->frame_counter, 3u);

  // Without an output the offscreen passes still run and the history flips.
  kestro::OutputProvider none = no_output();
  kestro::host_update(*h, 0.1, 1.0f / 60.0f);
  EXPECT_FALSE(kestro::host_render(*h, none));
  EXPECT_EQ(s.history.history_index, 0u);
  EXPECT_EQ(s.history.frame_index, 4u);
  kestro::wait_for_gpu(*gpu_);
}

// In a window run the pipelines are built in the background. The updates
// before they arrive leave the sculpture alone; the one in which they arrive
// shows it in its initial pose and form: what a new sculpture updated once,
// with no step and the same input, shows.
TEST_F(VitrelGpu, FirstPictureAfterPreparingIsTheInitialPose) {
  // The sculpture's window run, its render share kept whole as a headless
  // run's.
  run_.kind = kestro::RunKind::Window;
  options_.render_share = 1.0f;
  const uint64_t in_flight = kestro::pipelines_in_flight();
  auto h = host(16, 10);
  VitrelState& s = state(*h);
  ASSERT_TRUE(s.gpu.pending[0]);
  // All five were started before any arrived, so they compile at once.
  EXPECT_GE(kestro::pipelines_in_flight(), in_flight + 5);
  for (const auto& pending : s.gpu.pending) EXPECT_FALSE(pending->done);
  // Every update brings a wheel notch and a key: input that adds up.
  kestro::InputState input;
  kestro::WindowRequests requests;
  auto with_input = [&] {
    input.clear_frame();
    input.wheel(0.0, 0.0f, -1.0f, false, 1.0f);
    input.key(0.0, kestro::Key::character("2"), true, false, "2");
  };
  double t = 0.0;
  int preparing_updates = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    t += 0.25;
    with_input();
    kestro::FrameContext frame{t, 0.25f, 0, h->view, input, false, h->overlay_handle, requests};
    update(s, frame);
    if (!frame.preparing) break;
    ++preparing_updates;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the pipelines never arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(s.gpu.targets);

  VitrelState fresh =
      initial_state(read_vitrel_options(kestro::process_args()), h->view.logical_width, h->view.logical_height);
  fresh.history.target_size = s.history.target_size;
  kestro::FrameContext first{t, 0.0f, 0, h->view, input, false, h->overlay_handle, requests};
  update(fresh, first);
  EXPECT_EQ(s.motion.anim_time, 0.0);
  EXPECT_EQ(s.motion.yaw, fresh.motion.yaw);
  EXPECT_EQ(s.motion.form_to, fresh.motion.form_to);
  EXPECT_EQ(s.motion.palette_target, fresh.motion.palette_target);
  EXPECT_EQ(s.blocks.uniforms, fresh.blocks.uniforms);
  EXPECT_EQ(s.blocks.temporal_params, fresh.blocks.temporal_params);
  RecordProperty("updates_while_preparing", preparing_updates);
  kestro::wait_for_gpu(*gpu_);
}

// The sculpture declares audio off: the host's engine never opens an output,
// even after gestures, and its analysis runs on silence without allocating.
TEST_F(VitrelGpu, AudioStaysOffAndItsAnalysisRunsOnSilence) {
  auto h = host(16, 10);
  ASSERT_TRUE(h->audio);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu_, 16, 10);
  kestro::OutputProvider provider = target.provider();
  for (int i = 0; i < 4; ++i) {
    h->input.activation = true;  // a gesture every frame
    kestro::host_update(*h, i / 60.0, i == 0 ? 0.0f : 1.0f / 60.0f);
    kestro::host_render(*h, provider);
  }
  EXPECT_EQ(h->audio->output_state, kestro::OutputState::Pending);
  EXPECT_EQ(h->audio->device, 0u);
  EXPECT_EQ(h->audio->analysis.spectrum[0], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(h->audio->analysis.record.level, 0.0f);
  if (kestro::alloc::counting()) {
    EXPECT_EQ(h->update_allocations, 0u);
  }
  kestro::wait_for_gpu(*gpu_);
}

// The sculpture marks its final pass, and only that one, as the pass into the
// output: the adaptive render share counts its GPU time apart from the
// offscreen passes'.
TEST_F(VitrelGpu, TheFinalPassIsTimedAsTheOutputs) {
  options_.stats = true;
  options_.reduced_motion = true;  // no watcher thread
  auto h = host(16, 10);
  if (!h->timer) GTEST_SKIP() << "this GPU can't time passes";
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu_, 16, 10);
  kestro::OutputProvider provider = target.provider();
  for (int i = 0; i < 3; ++i) {
    kestro::host_update(*h, i / 60.0, i == 0 ? 0.0f : 1.0f / 60.0f);
    ASSERT_TRUE(kestro::host_render(*h, provider));
  }
  kestro::wait_for_gpu(*gpu_);
  kestro::timer_flush(h->timer.get(), *gpu_, &*h->stats);
  size_t finals = 0;
  for (const kestro::GpuFrameTiming& frame : kestro::gpu_frames(*h->stats)) {
    for (const kestro::PassTime& pass : frame.passes) {
      EXPECT_EQ(pass.target == kestro::PassTarget::Output, pass.name == "final") << pass.name;
      if (pass.name == "final") ++finals;
    }
  }
  EXPECT_GT(finals, 0u);
}

TEST_F(VitrelGpu, CaptureReadsTheFinalPass) {
  auto h = host(64, 8);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu_, 64, 8);
  kestro::OutputProvider provider = target.provider();
  kestro::host_update(*h, 0.0, 0.0f);
  ASSERT_TRUE(kestro::host_render(*h, provider));
  kestro::wait_for_gpu(*gpu_);
  auto picture = kestro::read_back(*gpu_, target);
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture.value().size(), 64u * 8 * 4);
  // Without the app's final pass the runtime clears the output to black; the
  // studio the final pass tone-maps is lit everywhere.
  size_t lit = 0;
  for (size_t i = 0; i < picture.value().size(); i += 4) {
    const uint8_t* p = &picture.value()[i];
    EXPECT_EQ(p[3], 255);
    if (p[0] + p[1] + p[2] > 24) ++lit;
  }
  EXPECT_EQ(lit, 64u * 8) << "every pixel comes from the final pass";
}

}  // namespace
}  // namespace vitrel
