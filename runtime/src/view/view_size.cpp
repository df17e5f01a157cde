/*
 * Turns a logical size and a density into whole pixel sizes and a text unit, and scales those
 * pixels by the view's render share for offscreen drawing.
 */
#include "runtime/src/view/view_size.h"

#include <algorithm>
#include <cmath>

namespace kestro {

uint32_t round_to_u32(double value) {
  if (!(value > 0.0)) return 0;  // negative or NaN
  double rounded = std::round(value);
  // Checked before the cast, because converting a double beyond the integer's range is undefined.
  if (rounded >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(rounded);
}

ViewSize compute_view_size(float logical_width, float logical_height, float density, std::optional<float> max_scale,
                           const std::optional<TextUnitRule>& rule) {
  ViewSize v;
  v.logical_width = logical_width;
  v.logical_height = logical_height;
  v.pixel_density = (max_scale && !std::isnan(density)) ? std::min(density, *max_scale) : density;
  v.pixel_width = std::max<uint32_t>(1, round_to_u32(static_cast<double>(logical_width * v.pixel_density)));
  v.pixel_height = std::max<uint32_t>(1, round_to_u32(static_cast<double>(logical_height * v.pixel_density)));
  if (rule) {
    // A width equal to the breakpoint counts as narrow.
    float d = logical_width <= rule->breakpoint_width ? rule->narrow_divisor : rule->wide_divisor;
    v.text_unit = logical_width / d * 10.0f;
  } else {
    v.text_unit = 16.0f;
  }
  return v;
}

std::array<uint32_t, 2> offscreen_pixels(const ViewSize& view) {
  auto side = [&](uint32_t pixels) {
    // A full share skips the arithmetic and keeps the size exact.
    if (view.render_share == 1.0f) return std::max<uint32_t>(pixels, 1);
    const double v = std::round(static_cast<double>(pixels) * static_cast<double>(view.render_share));
    // A share above one can't enlarge the side. 101 pixels at 0.5 give 50.5, rounded to 51.
    return v < 1.0 ? 1u : static_cast<uint32_t>(std::min(v, static_cast<double>(pixels)));
  };
  return {side(view.pixel_width), side(view.pixel_height)};
}

}  // namespace kestro
