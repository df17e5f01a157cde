// The size record of the current view, recomputed on every resize and handed
// to the app, the overlay and the surface set-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kestro {

// How the text unit follows the logical width: width / divisor x 10, with the
// narrow divisor up to the breakpoint and the wide one beyond it.
struct TextUnitRule {
  float breakpoint_width = 0.0f;
  float narrow_divisor = 1.0f;
  float wide_divisor = 1.0f;
};

struct ViewSize {
  float logical_width = 1.0f;
  float logical_height = 1.0f;
  uint32_t pixel_width = 1;
  uint32_t pixel_height = 1;
  float pixel_density = 1.0f;
  float text_unit = 16.0f;
  // The share of each side of the pixel size the app's offscreen passes render
  // at (adaptive in a window run, --render-scale); 1 renders them at the full size.
  float render_share = 1.0f;
};

// The pixel size of the offscreen targets: the view's pixel size times its
// render share, rounded (halves away from zero), at least 1.
std::array<uint32_t, 2> offscreen_pixels(const ViewSize& view);

}  // namespace kestro
