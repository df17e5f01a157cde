// The size record of the current view, recomputed on every resize and handed
// to the app, the overlay and the surface set-up.
#pragma once

#include <cstdint>

namespace kestro {

struct ViewSize {
  float logical_width = 1.0f;
  float logical_height = 1.0f;
  uint32_t pixel_width = 1;
  uint32_t pixel_height = 1;
  float render_scale = 1.0f;
  float text_unit = 16.0f;
  // The share of each side of the pixel size the app's offscreen passes render
  // at (see render_scale.h); 1 renders them at the full size.
  float offscreen_scale = 1.0f;
};

}  // namespace kestro
