/*
 * Builds a chain of ever smaller copies of a premultiplied RGBA picture and uploads it as one
 * mipmapped WebGPU texture. build_mip_chain undoes the premultiplication, derives each level from
 * the one before with next_mip_level, and premultiplies all levels again at the end. Averaging
 * happens in linear light through a shared lookup table, and upload_mip_chain then writes the
 * finished levels in order.
 */
#include "runtime/src/images/mip.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestro {
namespace {

// Linear light of b / 255, computed in f64 and stored as f32.
std::array<float, 256> make_linear_table() {
  std::array<float, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const double c = b / 255.0;
    table[b] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return table;
}

// The table is built on the first call; C++ makes that initialisation of a local static
// thread-safe.
const std::array<float, 256>& linear_table() {
  static const std::array<float, 256> table = make_linear_table();
  return table;
}

}  // namespace

MipLevel next_mip_level(const MipLevel& src) {
  const std::array<float, 256>& lin = linear_table();
  MipLevel dst;
  dst.width = std::max<uint32_t>(src.width / 2, 1);
  dst.height = std::max<uint32_t>(src.height / 2, 1);
  dst.rgba.resize(static_cast<size_t>(dst.width) * dst.height * 4);
  for (uint32_t y = 0; y < dst.height; ++y) {
    // The clamp matters when a side is 1: row 1 becomes row 0 and is counted twice. With an odd
    // side such as 5, the result has 2 rows read from rows 0 to 3, and row 4 is not sampled.
    const uint32_t rows[2] = {std::min(2 * y, src.height - 1), std::min(2 * y + 1, src.height - 1)};
    for (uint32_t x = 0; x < dst.width; ++x) {
      const uint32_t cols[2] = {std::min(2 * x, src.width - 1), std::min(2 * x + 1, src.width - 1)};
      const uint8_t* px[4];
      for (int i = 0; i < 4; ++i) {
        px[i] = src.rgba.data() + (static_cast<size_t>(rows[i / 2]) * src.width + cols[i % 2]) * 4;
      }
      uint32_t s = 0;
      for (const uint8_t* p : px) s += p[3];
      uint8_t* out = dst.rgba.data() + (static_cast<size_t>(y) * dst.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        float v = 0.0f;
        // Weighting by alpha keeps transparent pixels from tinting the result: one opaque white
        // pixel among three transparent black ones stays white, with alpha (255 + 2) / 4 = 64.
        // When all four are transparent, a plain mean avoids dividing by zero.
        if (s > 0) {
          for (const uint8_t* p : px) v += static_cast<float>(p[3]) * lin[p[c]];
          v /= static_cast<float>(s);
        } else {
          for (const uint8_t* p : px) v += lin[p[c]];
          v /= 4.0f;
        }
        out[c] = linear_to_srgb_byte(v);
      }
      out[3] = static_cast<uint8_t>((s + 2) / 4);
    }
  }
  return dst;
}

float srgb_byte_to_linear(uint8_t b) { return linear_table()[b]; }

uint8_t linear_to_srgb_byte(float v) {
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::round(255.0f * std::clamp(e, 0.0f, 1.0f)));
}

// `a` must not be 0. Adding a / 2 rounds to nearest, so 64 at alpha 128 gives 128; the cap handles
// a colour larger than its alpha.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>(std::min<uint32_t>((c * 255u + a / 2u) / a, 255u));
}

uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127u) / 255u); }

std::vector<MipLevel> build_mip_chain(MipLevel level0) {
  std::vector<MipLevel> levels;
  // An empty picture is returned as the sole level, since next_mip_level would wrap around on a
  // side of 0 minus 1.
  if (level0.width == 0 || level0.height == 0) {
    levels.push_back(std::move(level0));
    return levels;
  }
  for (size_t i = 0; i + 3 < level0.rgba.size(); i += 4) {
    const uint8_t a = level0.rgba[i + 3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) level0.rgba[i + c] = unpremultiply(level0.rgba[i + c], a);
  }
  // Halving goes on until both sides are 1: 5x3 gives 5x3, 2x1 and 1x1.
  levels.push_back(std::move(level0));
  while (levels.back().width >= 2 || levels.back().height >= 2) levels.push_back(next_mip_level(levels.back()));
  // This has to wait until the whole chain exists, because next_mip_level expects colours not yet
  // multiplied by alpha.
  for (MipLevel& level : levels) {
    for (size_t i = 0; i + 3 < level.rgba.size(); i += 4) {
      const uint8_t a = level.rgba[i + 3];
      for (int c = 0; c < 3; ++c) level.rgba[i + c] = premultiply(level.rgba[i + c], a);
    }
  }
  return levels;
}

Owned<WGPUTexture> upload_mip_chain(WGPUDevice device, WGPUQueue queue, const std::vector<MipLevel>& levels) {
  if (levels.empty()) return {};
  WGPUTextureDescriptor d{};
  d.label = label("kestro-chrome-svg");
  d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {levels[0].width, levels[0].height, 1};
  d.format = WGPUTextureFormat_RGBA8Unorm;
  d.mipLevelCount = static_cast<uint32_t>(levels.size());
  d.sampleCount = 1;
  Owned<WGPUTexture> texture(wgpuDeviceCreateTexture(device, &d));
  for (uint32_t i = 0; i < levels.size(); ++i) {
    const MipLevel& level = levels[i];
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture.get();
    destination.mipLevel = i;
    destination.origin = {0, 0, 0};
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.offset = 0;
    // Rows are tightly packed; queue writes don't need the 256-byte row alignment that
    // buffer-to-texture copies do.
    layout.bytesPerRow = 4 * level.width;
    layout.rowsPerImage = level.height;
    WGPUExtent3D extent{level.width, level.height, 1};
    wgpuQueueWriteTexture(queue, &destination, level.rgba.data(), level.rgba.size(), &layout, &extent);
  }
  return texture;
}

}  // namespace kestro
