#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/runner/presenter.h"

namespace kestro {
namespace {

using testing::validation_errors;

// A w x h RGBA8 picture the upscale pass can sample.
struct Picture {
  Owned<WGPUTexture> texture;
  Owned<WGPUTextureView> view;
};
Picture make_picture(const GpuContext& gpu, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  Picture p;
  WGPUTextureDescriptor d{};
  d.label = label("picture");
  d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = WGPUTextureFormat_RGBA8Unorm;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  p.texture = Owned<WGPUTexture>(wgpuDeviceCreateTexture(gpu.device.get(), &d));
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = p.texture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = w * 4;
  layout.rowsPerImage = h;
  WGPUExtent3D extent{w, h, 1};
  wgpuQueueWriteTexture(gpu.queue.get(), &destination, rgba.data(), rgba.size(), &layout, &extent);
  p.view = Owned<WGPUTextureView>(wgpuTextureCreateView(p.texture.get(), nullptr));
  return p;
}

class UpscaleGpu : public testing::GpuSuite<> {
 protected:
};

// A 2 x 2 picture (red, green / blue, white) stretched over 8 x 8 pixels: the
// corners keep their colours (the picture is upright, not mirrored) and the
// pixels between them are bilinear blends.
TEST_F(UpscaleGpu, StretchesTheCappedPictureOverTheTarget) {
  const GpuContext& gpu = *gpu_;
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  Picture picture = make_picture(gpu, 2, 2, rgba);
  testing::Target target = testing::make_target(gpu, "upscale-test-target", 8, 8, gpu.surface_format);

  std::string errors = validation_errors(gpu, [&] {
    UpscalePipeline upscale = make_upscale_pipeline(gpu.device.get(), target.format);
    Owned<WGPUBindGroup> group =
        make_upscale_bind_group(gpu.device.get(), upscale, picture.view.get(), gpu.linear_sampler.get());
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
    record_upscale(encoder.get(), upscale, group.get(), target.view.get());
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
  });
  EXPECT_EQ(errors, "");

  auto pixels = testing::read_back(gpu, target);
  ASSERT_TRUE(pixels) << pixels.error();
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = pixels.value().data() + (y * 8 + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > 2) return false;
    return true;
  };
  struct Case {
    uint32_t x, y;
    std::array<int, 3> rgb;
  };
  // Pixel centre x = 3.5 of 8 samples the picture at 3.5 / 8 x 2 - 0.5 = 0.375
  // texels: 62.5 % of the left texel and 37.5 % of the right one.
  const Case cases[] = {
      {0, 0, {255, 0, 0}}, {7, 0, {0, 255, 0}},  {0, 7, {0, 0, 255}},  {7, 7, {255, 255, 255}},
      {1, 1, {255, 0, 0}}, {3, 0, {159, 96, 0}}, {4, 0, {96, 159, 0}}, {0, 3, {159, 0, 96}},
  };
  for (const Case& c : cases) {
    auto got = at(c.x, c.y);
    EXPECT_TRUE(near(got, c.rgb)) << "pixel " << c.x << "," << c.y << " is " << got[0] << " " << got[1] << " "
                                  << got[2];
  }
}

class WindowCopyGpu : public testing::GpuSuite<> {};

// Without a surface the frames go through the copy path: each frame's mapping
// is requested when it is submitted, and a frame is waited for only once the
// frames after it fill the frames in flight, so up to frames_in_flight - 1 are
// held (none with one in flight); the flush before the loop sleeps takes them
// all. A resize drops the held frames with their buffers.
TEST_F(WindowCopyGpu, HoldsFewerFramesThanAreInFlight) {
  const GpuContext& gpu = *gpu_;
  ASSERT_FALSE(gpu.surface);
  struct Case {
    uint32_t frames_in_flight;
    size_t most_held;
  };
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frames in flight " + std::to_string(c.frames_in_flight));
    std::unique_ptr<Presenter> p = make_presenter(gpu, 16, 8, c.frames_in_flight, PresentPreference::Fifo);
    ASSERT_TRUE(p->copy);
    EXPECT_EQ(p->copy->count, c.frames_in_flight);
    auto frame = [&] {
      Owned<WGPUTextureView> view = presenter_acquire(*p);
      ASSERT_TRUE(view);
      Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
      WGPURenderPassEncoder pass = begin_cleared_pass(encoder.get(), view.get(), "copy-test", {0.0, 0.5, 1.0, 1.0});
      wgpuRenderPassEncoderEnd(pass);
      wgpuRenderPassEncoderRelease(pass);
      presenter_finish(*p, encoder.get());
      Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
      WGPUCommandBuffer raw = commands.get();
      wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
      presenter_present(*p);  // nothing is shown: there is no window
    };
    std::string errors = validation_errors(gpu, [&] {
      for (size_t k = 0; k < 5; ++k) {
        frame();
        EXPECT_EQ(p->copy->pending, std::min(k + 1, c.most_held)) << "after frame " << k;
      }
      presenter_flush(*p);
      EXPECT_EQ(p->copy->pending, 0u);
      frame();
      frame();
      presenter_reconfigure(*p, 24, 10);
      EXPECT_EQ(p->copy->pending, 0u);
      frame();
      EXPECT_EQ(p->copy->pending, std::min<size_t>(1, c.most_held));
    });
    EXPECT_EQ(errors, "");
  }
}

}  // namespace
}  // namespace kestro
