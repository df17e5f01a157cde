// The maker's badge: an SVG wordmark, one colour, drawn for a 114 x 22 box.
#pragma once

#include <cstdint>
#include <span>

namespace vitrel {

std::span<const uint8_t> badge_svg();

}  // namespace vitrel
