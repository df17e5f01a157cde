// Fonts held in memory, read through HarfBuzz: the face with its weight
// variation, the character map, advances, vertical metrics, pair kerning from
// the GPOS `kern` lookups with the instance's variation deltas (the legacy
// `kern` table as the fallback), single
// substitutions from GSUB features such as `tnum`, and the outline walk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <kestro/overlay.h>

#include "runtime/src/base/result.h"
#include "runtime/src/overlay/glyphs/outline.h"

namespace kestro {

// HarfBuzz objects, released with the font.
struct FontFace;
struct FontFaceDeleter {
  void operator()(FontFace* face) const;
};

struct Font {
  std::unique_ptr<FontFace, FontFaceDeleter> face;
  std::vector<uint16_t> kern_lookups;                    // sorted, distinct GPOS lookup indices of the `kern` features
  std::unordered_map<uint32_t, int16_t> kerning;         // (left << 16 | right) -> font units
  std::unordered_map<uint64_t, uint16_t> substitutions;  // (glyph << 32 | feature tag) -> glyph
  float units_per_em = 1000.0f;
  float ascender = 0.0f;   // OS/2 typographic ascender, font units
  float descender = 0.0f;  // OS/2 typographic descender, font units (negative below the baseline)
};

// Parses the face at index 0 of `bytes` (copied; the font keeps its own copy)
// and sets the `wght` axis when a weight is given and the face has one.
// Failure texts: "unknown magic", "malformed font", "face index is out of
// bounds", "the head table is missing or malformed", "the hhea table is missing
// or malformed", "the maxp table is missing or malformed".
Result<Font> load_font(std::span<const uint8_t> bytes, std::optional<float> weight = std::nullopt);

// The glyph for a character; 0 when the font has none.
uint16_t font_glyph(const Font& font, char32_t character);
// The horizontal advance in whole font units, with the variation applied; 0
// when the glyph has no advance.
int32_t font_advance(const Font& font, uint16_t glyph);
// Pair kerning in font units at the font's weight, cached per pair.
int16_t font_kerning(Font& font, uint16_t left, uint16_t right);
// The glyph that the single substitutions of the GSUB feature `tag` map
// `glyph` to, or `glyph` itself; cached.
uint16_t font_substitute(Font& font, uint16_t glyph, uint32_t tag);
// Walks the glyph's outline (variation applied) into `builder` in font units
// and closes the last contour; false when the glyph has no outline.
bool font_outline(const Font& font, uint16_t glyph, OutlineBuilder& builder);

constexpr uint32_t font_tag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// embedded_font(), the typeface built into the program, is public:
// <kestro/overlay.h>.

}  // namespace kestro
