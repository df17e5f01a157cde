#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/images/mip.h"
#include "runtime/src/images/svg.h"

namespace kestro {
namespace {

using testing::validation_errors;

constexpr std::string_view kDisc =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><circle cx="10" cy="5" r="4"/></svg>)";

// A small document at two sizes and a plain odd 5 x 3 picture: every level is written without a validation error into a
// texture with one mip level per level of the chain.
TEST(MipUploadGpu, WritesEveryLevel) {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  const GpuContext& gpu = *built.value();

  struct Case {
    uint32_t width, height;
    bool svg;
  };
  for (const Case& c : {Case{37, 19, true}, Case{8, 8, true}, Case{5, 3, false}}) {
    MipLevel level0{c.width, c.height, {}};
    if (c.svg) {
      auto pixels = svg_rasterise({reinterpret_cast<const uint8_t*>(kDisc.data()), kDisc.size()}, c.width, c.height);
      ASSERT_TRUE(pixels) << pixels.error();
      level0.rgba = std::move(pixels.value());
    } else {
      level0.rgba.assign(static_cast<size_t>(c.width) * c.height * 4, 200);
    }
    const std::vector<MipLevel> levels = build_mip_chain(std::move(level0));

    Owned<WGPUTexture> texture;
    std::vector<Owned<WGPUTextureView>> views;
    std::string errors = validation_errors(gpu, [&] {
      texture = upload_mip_chain(gpu.device.get(), gpu.queue.get(), levels);
      // A view of each level on its own: the level exists.
      for (uint32_t i = 0; i < levels.size(); ++i) {
        WGPUTextureViewDescriptor d{};
        d.format = WGPUTextureFormat_RGBA8Unorm;
        d.dimension = WGPUTextureViewDimension_2D;
        d.baseMipLevel = i;
        d.mipLevelCount = 1;
        d.baseArrayLayer = 0;
        d.arrayLayerCount = 1;
        d.aspect = WGPUTextureAspect_All;
        views.emplace_back(wgpuTextureCreateView(texture.get(), &d));
      }
      wait_for_gpu(gpu);
    });
    EXPECT_EQ(errors, "") << c.width << " x " << c.height;
    ASSERT_TRUE(texture);
    EXPECT_EQ(wgpuTextureGetWidth(texture.get()), c.width);
    EXPECT_EQ(wgpuTextureGetHeight(texture.get()), c.height);
    EXPECT_EQ(wgpuTextureGetMipLevelCount(texture.get()), levels.size());
    EXPECT_EQ(wgpuTextureGetFormat(texture.get()), WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(wgpuTextureGetUsage(texture.get()), WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  }
  EXPECT_FALSE(upload_mip_chain(gpu.device.get(), gpu.queue.get(), {}));
}

}  // namespace
}  // namespace kestro
