// SVG pictures held in memory: validation with the intrinsic size, and
// rasterisation into premultiplied RGBA8 pixels, fitted and centred.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/src/base/result.h"

namespace kestro {

// A parsed source: the document's intrinsic size in user units, never negative
// and possibly 0. A length given as a percentage, or not given, is that share
// of the view box, or of 100 units without one; a font-relative length counts
// as 0. Whoever fits the picture raises each side to at least
// kMinIntrinsicSize, so a document without area is still drawn.
inline constexpr float kMinIntrinsicSize = 0.001f;
struct SvgInfo {
  float width = 0.0f;
  float height = 0.0f;
};

// Parses UTF-8 SVG text with default options; a gzip-compressed document (first
// bytes 0x1F 0x8B) is refused. Fails with "the SVG doesn't parse".
Result<SvgInfo> svg_inspect(std::span<const uint8_t> source);

// Renders the document fitted and centred into a zero-filled buffer of
// max(width, 1) x max(height, 1) pixels: premultiplied RGBA8, rows top to
// bottom, tightly packed. Fails with "the SVG doesn't rasterise: " and "the SVG
// has no area" (the buffer can't be made) or the parser's reason.
Result<std::vector<uint8_t>> svg_rasterise(std::span<const uint8_t> source, uint32_t width, uint32_t height);

}  // namespace kestro
