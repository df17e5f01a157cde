// The overlay's draw-list records (colours and rectangles as the app gives them
// are public, in <kestro/overlay.h>): the 96-byte quad that reaches the GPU, batches of quads and hit regions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <kestro/overlay.h>

namespace kestro {

enum InstanceKind : uint32_t {
  KIND_RECT = 0,
  KIND_GLYPH = 1,
  KIND_IMAGE = 2,
  KIND_TINTED_IMAGE = 3,
  // The frame-time graph's coverage read from the graph buffer at the pixel's
  // offset from bands.xy: a byte of its mask (data.y its first word, data.z
  // its row length), or its plot (data.y its first word, data.z its height,
  // data.w a mark's rows; bands.z a bar's alpha, bands.w a mark's).
  KIND_GRAPH_MASK = 4,
  KIND_GRAPH_PLOT = 5,
};

// One screen-aligned quad; the shader's `Instance`, vertex locations 0 to 5.
struct Instance {
  float rect[4];     // x, y, width, height in device pixels
  float uv[4];       // xy at the top-left corner, zw at the bottom-right
  float color[4];    // straight alpha, sRGB rgb, alpha times the opacity
  float bands[4];    // glyphs: band transform
  uint32_t data[4];  // kind, band location, last vertical band, last horizontal band
  float shape[4];    // corner radius and border width in pixels
};
static_assert(sizeof(Instance) == 96);
static_assert(offsetof(Instance, rect) == 0);
static_assert(offsetof(Instance, uv) == 16);
static_assert(offsetof(Instance, color) == 32);
static_assert(offsetof(Instance, bands) == 48);
static_assert(offsetof(Instance, data) == 64);
static_assert(offsetof(Instance, shape) == 80);

// Consecutive instances sharing one picture binding and one blend.
struct Batch {
  std::optional<uint32_t> picture;  // none: the blank picture
  uint32_t start = 0;
  uint32_t end = 0;
  std::optional<Blend> blend;
  bool operator==(const Batch&) const = default;
};

struct HitRegion {
  uint32_t id = 0;
  Rect rect;
  uint8_t active = 1;
};

}  // namespace kestro
