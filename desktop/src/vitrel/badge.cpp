/*
 * Exposes the embedded SVG bytes and their separately defined size as a read-only, non-owning
 * span.
 */
#include "badge.h"

#include <cstddef>

extern const unsigned char embedded_badge_svg[];
extern const std::size_t embedded_badge_svg_size;

namespace vitrel {

std::span<const uint8_t> badge_svg() { return {embedded_badge_svg, embedded_badge_svg_size}; }

}  // namespace vitrel
