// The glyph store: per (font, glyph) the outline as quadratic curves in one
// list of curve texels, and its bands in one list of u32 words, both appended
// to and never shrunk; and the geometry of one glyph quad.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/src/overlay/glyphs/outline.h"
#include "runtime/src/overlay/instance.h"

namespace kestro {

struct GlyphRecord {
  bool has_outline = false;
  // em position * xy + zw gives fractional (vertical, horizontal) band indices.
  std::array<float, 4> band_transform{};
  uint32_t last_vertical = 0;    // V - 1
  uint32_t last_horizontal = 0;  // H - 1
  Vec2 min;
  Vec2 max;
  uint32_t location = 0;  // start of the band block in the band list
};

struct GlyphStore {
  std::vector<uint32_t> bands;                 // mirror of "kestro-glyph-bands"
  std::vector<std::array<float, 4>> curves;    // mirror of "kestro-glyph-curves"
  std::unordered_map<uint64_t, GlyphRecord> cache;  // key: glyph_key(font, glyph)
};

inline uint64_t glyph_key(uint32_t font, uint16_t glyph) { return (static_cast<uint64_t>(font) << 16) | glyph; }

// Builds a glyph from a finished outline (the builder's last contour already
// closed): drops contours of fewer than 3 points, appends the curves and the
// band block to the store's lists and returns the record. Outlines without
// area give a record without outline and append nothing.
GlyphRecord build_glyph(GlyphStore& store, const OutlineBuilder& outline);

// The quad of a glyph with an outline: `scale` is the pixel density, `size` the
// block's font size, (gx, gy) the glyph's pen position and baseline in the
// block and (ox, oy) the block's origin, all in logical units.
Instance glyph_instance(const GlyphRecord& glyph, float scale, float size, float gx, float gy, float ox, float oy,
                        const Color& color);

}  // namespace kestro
