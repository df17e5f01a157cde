/*
 * Builds mip chains on the CPU, uploads them as textures and compares what the GPU returns, byte
 * for byte, with a chain computed separately here in double precision. The expected levels come
 * from the same level 0 pixels that go into the chain builder, so building and uploading are
 * checked together. Each level is read back by a compute shader that copies one mip level into a
 * storage buffer. Upload and read-back run while validation errors are collected, and these must
 * come out empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/images/mip.h"
#include "runtime/src/images/svg.h"

namespace kestro {
namespace {

using testing::validation_errors;

// The circle has a radius of 4 in a 20 x 10 canvas, so transparent pixels surround it and some
// blocks mix covered and uncovered pixels.
constexpr std::string_view kDisc =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><circle cx="10" cy="5" r="4"/></svg>)";

// The chain written out from its definition, in double precision: level 0
// un-premultiplied; each next level from the 2 x 2 blocks with clamped columns
// and rows, colour averaged in linear light weighted by alpha (plainly when
// all four are transparent), alpha (S + 2) / 4; every level premultiplied.
std::vector<std::vector<uint8_t>> expected_chain(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
  auto decode = [](uint8_t b) {
    const double c = b / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // Adding 0.5 before the floor rounds to the nearest byte, and the clamp keeps the result within
  // 0 to 255 before the cast.
  auto encode = [](double v) {
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::floor(255.0 * std::clamp(e, 0.0, 1.0) + 0.5));
  };
  // Adding a / 2 rounds the division to nearest: 1 under alpha 2 gives (255 + 1) / 2 = 128. Pixels
  // with alpha 0 keep their bytes, as there is nothing to divide by.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const uint32_t a = rgba[i + 3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<uint8_t>(std::min<uint32_t>((rgba[i + c] * 255 + a / 2) / a, 255));
  }
  std::vector<std::vector<uint8_t>> levels{rgba};
  while (w >= 2 || h >= 2) {
    // This reference points into levels, so the next level may only be pushed after the last read
    // through it.
    const std::vector<uint8_t>& src = levels.back();
    const uint32_t nw = std::max<uint32_t>(w / 2, 1), nh = std::max<uint32_t>(h / 2, 1);
    std::vector<uint8_t> next(static_cast<size_t>(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) {
        size_t at[4];
        int k = 0;
        // The clamp acts only on a side of 1, where index 1 becomes 0 and the same row or column
        // counts twice. On an odd side of 3 or more the last index is never reached: a width of 5
        // gives two blocks, columns 0 to 1 and 2 to 3.
        for (uint32_t row : {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)})
          for (uint32_t column : {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)})
            at[k++] = (static_cast<size_t>(row) * w + column) * 4;
        uint32_t sum = 0;
        for (size_t p : at) sum += src[p + 3];
        uint8_t* out = &next[(static_cast<size_t>(y) * nw + x) * 4];
        for (int c = 0; c < 3; ++c) {
          double v = 0.0;
          for (size_t p : at) v += (sum > 0 ? src[p + 3] : 1.0) * decode(src[p + c]);
          out[c] = encode(v / (sum > 0 ? sum : 4.0));
        }
        out[3] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
    levels.push_back(std::move(next));
    w = nw;
    h = nh;
  }
  // Premultiplying waits until all levels exist, because each level is averaged from the straight
  // colours of the one above.
  for (std::vector<uint8_t>& level : levels) {
    for (size_t i = 0; i < level.size(); i += 4) {
      for (int c = 0; c < 3; ++c) level[i + c] = static_cast<uint8_t>((level[i + c] * level[i + 3] + 127) / 255);
    }
  }
  return levels;
}

// Each level of `texture` as the GPU holds it, read through a view of that
// level alone (the texture cannot be copied from).
std::vector<uint8_t> read_level(const GpuContext& gpu, WGPUTexture texture, uint32_t level, uint32_t w, uint32_t h) {
  // With a view of a single level, level 0 in the shader means baseMipLevel of the texture, so one
  // shader serves every level.
  WGPUTextureViewDescriptor d{};
  d.format = WGPUTextureFormat_RGBA8Unorm;
  d.dimension = WGPUTextureViewDimension_2D;
  d.baseMipLevel = level;
  d.mipLevelCount = 1;
  d.baseArrayLayer = 0;
  d.arrayLayerCount = 1;
  d.aspect = WGPUTextureAspect_All;
  Owned<WGPUTextureView> view(wgpuTextureCreateView(texture, &d));
  Owned<WGPUBuffer> texels = testing::storage_buffer(gpu, static_cast<size_t>(w) * h * 4);
  // Each invocation handles one texel and writes it at its row-major index. pack4x8unorm puts red
  // in the lowest byte, so on a little-endian machine the buffer reads as R, G, B, A, the layout
  // of MipLevel.
  testing::dispatch_compute(gpu,
                            "@group(0) @binding(0) var level: texture_2d<f32>;\n"
                            "@group(0) @binding(1) var<storage, read_write> texels: array<u32>;\n"
                            "@compute @workgroup_size(1) fn computeMain(@builtin(global_invocation_id) id: vec3u) {\n"
                            "  let size = textureDimensions(level);\n"
                            "  texels[id.y * size.x + id.x] = pack4x8unorm(textureLoad(level, vec2i(id.xy), 0));\n"
                            "}\n",
                            {view_entry(0, view.get()), buffer_entry(1, texels.get())}, w, h);
  return testing::read_buffer(gpu, texels.get(), static_cast<size_t>(w) * h * 4);
}

// A small document at two sizes, a plain odd 5 x 3 picture and a 7 x 5 one of
// varied colours and alphas: the texture has one mip level per level of the
// chain, and each level holds what the chain's definition gives for it.
TEST(MipUploadGpu, WritesEveryLevel) {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  const GpuContext& gpu = *built.value();

  enum class Kind { Svg, Flat, Varied };
  struct Case {
    uint32_t width, height;
    Kind kind;
  };
  for (const Case& c :
       {Case{37, 19, Kind::Svg}, Case{8, 8, Kind::Svg}, Case{5, 3, Kind::Flat}, Case{7, 5, Kind::Varied}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    MipLevel level0{c.width, c.height, {}};
    if (c.kind == Kind::Svg) {
      auto pixels = svg_rasterise({reinterpret_cast<const uint8_t*>(kDisc.data()), kDisc.size()}, c.width, c.height);
      ASSERT_TRUE(pixels) << pixels.error();
      level0.rgba = std::move(pixels.value());
    } else if (c.kind == Kind::Flat) {
      // Alpha is 200 as well, so the straight colour is 255 and every level should again hold only
      // 200: alpha (800 + 2) / 4 = 200, colour (255 * 200 + 127) / 255 = 200.
      level0.rgba.assign(static_cast<size_t>(c.width) * c.height * 4, 200);
    } else {
      // Premultiplied: each colour at most its alpha; some pixels transparent.
      for (uint32_t i = 0; i < c.width * c.height; ++i) {
        // Every sixth pixel is transparent. Scaling by a / 255 keeps colours within alpha: pixel 0
        // has alpha 60 and colours 0, 21 and 42.
        const uint32_t a = i % 6 == 5 ? 0 : (i * 37 + 60) % 256;
        for (uint32_t k = 0; k < 3; ++k)
          level0.rgba.push_back(static_cast<uint8_t>(((i * 53 + k * 91) % 256) * a / 255));
        level0.rgba.push_back(static_cast<uint8_t>(a));
      }
    }
    // This has to come before build_mip_chain, which takes the pixels of level0 by move.
    const std::vector<std::vector<uint8_t>> expected = expected_chain(level0.rgba, c.width, c.height);
    const std::vector<MipLevel> levels = build_mip_chain(std::move(level0));
    ASSERT_EQ(levels.size(), expected.size());

    // Both live outside the lambda so that the checks below can still use them once the error
    // collection has ended.
    Owned<WGPUTexture> texture;
    std::vector<std::vector<uint8_t>> read;
    std::string errors = validation_errors(gpu, [&] {
      texture = upload_mip_chain(gpu.device.get(), gpu.queue.get(), levels);
      for (uint32_t i = 0; i < levels.size(); ++i)
        read.push_back(read_level(gpu, texture.get(), i, levels[i].width, levels[i].height));
      wait_for_gpu(gpu);
    });
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(texture);
    EXPECT_EQ(wgpuTextureGetWidth(texture.get()), c.width);
    EXPECT_EQ(wgpuTextureGetHeight(texture.get()), c.height);
    EXPECT_EQ(wgpuTextureGetMipLevelCount(texture.get()), levels.size());
    EXPECT_EQ(wgpuTextureGetFormat(texture.get()), WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(wgpuTextureGetUsage(texture.get()), WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(read[i], expected[i]) << "level " << i << " (" << levels[i].width << " x " << levels[i].height << ")";
    }
  }
  EXPECT_FALSE(upload_mip_chain(gpu.device.get(), gpu.queue.get(), {}));
}

}  // namespace
}  // namespace kestro
