// Mip chains for overlay pictures: built on the CPU in linear light from a
// premultiplied RGBA8 image, and uploaded as one texture.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/src/gpu/handle.h"

namespace kestro {

// RGBA8 pixels, rows top to bottom, tightly packed.
struct MipLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The linear-light value of the sRGB-encoded byte b (a table lookup).
float srgb_byte_to_linear(uint8_t b);
// The sRGB byte nearest to the linear value v, clamped to [0, 1], halves away
// from zero.
uint8_t linear_to_srgb_byte(float v);
// Straight colour of a premultiplied byte c under alpha a > 0.
uint8_t unpremultiply(uint8_t c, uint8_t a);
// Premultiplied colour of a straight byte c under alpha a.
uint8_t premultiply(uint8_t c, uint8_t a);

// The level below `level` (straight colour, both sides at least 1): each pixel
// from a 2 x 2 block with clamped columns and rows, colour averaged in linear
// light weighted by alpha (plainly when all four are transparent), alpha
// (sum + 2) / 4. Straight colour.
MipLevel next_mip_level(const MipLevel& level);

// Level 0 (premultiplied, sRGB colour) and every level below it, each halving
// both sizes (rounding down, never below 1) down to 1 x 1; every level comes
// back premultiplied. A level 0 with a zero side comes back alone.
std::vector<MipLevel> build_mip_chain(MipLevel level0);

// Texture "kestro-chrome-svg": RGBA8 unorm, copy-destination and
// texture-binding, one mip level per entry of `levels` (level 0 first), each
// written with a queue texture write. Empty when `levels` is.
Owned<WGPUTexture> upload_mip_chain(WGPUDevice device, WGPUQueue queue, const std::vector<MipLevel>& levels);

}  // namespace kestro
