// Text layout: words separated by white space (runs collapse to one space,
// U+00A0 is not a separator), line feeds start new lines, no wrapping; glyphs
// from the character map, optional tabular figures, pair kerning and tracking.
// The result is a block of glyph positions, line metrics and link spans in
// logical units from the block's top-left corner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <kestro/overlay.h>

#include "runtime/src/overlay/fonts/fonts.h"
#include "runtime/src/overlay/instance.h"

namespace kestro {

struct PlacedGlyph {
  float baseline = 0.0f;
  uint32_t font = 0;
  float pen_x = 0.0f;
  uint16_t glyph = 0;
  uint16_t run = 0;
  float advance = 0.0f;  // advance plus tracking, logical units
};

struct TextRun {
  std::optional<Color> colour;
  uint32_t is_link = 0;
  uint32_t link_id = 0;
};

struct LinkTarget {
  uint32_t id = 0;
  std::string url;
};

struct TextLine {
  float baseline = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
};

struct LinkSpan {
  Rect rect;  // logical units from the block origin
  uint32_t id = 0;
  uint16_t run = 0;
};

struct TextBlock {
  std::vector<PlacedGlyph> glyphs;
  std::vector<TextRun> runs;
  std::vector<LinkTarget> link_targets;
  std::vector<TextLine> lines;
  std::vector<LinkSpan> spans;
  float width = 0.0f;
  float height = 0.0f;
  float size = 0.0f;
};

// A URL's link id: the low 32 bits of SipHash-1-3 (keys zero) over the URL's
// bytes and one 0xFF byte, with bit 31 set. An app id has bit 31 cleared.
uint32_t url_link_id(std::string_view url);
inline uint32_t app_link_id(uint32_t id) { return id & 0x7FFFFFFFu; }

// Lays out `spec` in `style`. The font is spec.font or style.font, which must
// index `fonts`.
TextBlock layout_text(std::vector<Font>& fonts, const TextSpec& spec, const TextStyle& style);

// The block-cache key: SipHash-1-3 under (k0, k1) over every field of the `TextSpec`
// and the style. Allocates nothing.
uint64_t text_block_digest(uint64_t k0, uint64_t k1, const TextSpec& spec, const TextStyle& style);

}  // namespace kestro
