// How the runtime makes the view: from a logical size and a pixel density.
#pragma once

#include <cstdint>
#include <optional>

#include <kestro/view.h>

namespace kestro {

// The view for a logical size at a pixel density: the density capped by
// `max_scale`, pixel sizes rounded (halves away from zero), saturated and at
// least 1, and the text unit from the rule (16 without one).
ViewSize compute_view_size(float logical_width, float logical_height, float density, std::optional<float> max_scale,
                           const std::optional<TextUnitRule>& text_unit_rule);

// Rounds halves away from zero and converts with saturation: negative or NaN
// gives 0, too large gives UINT32_MAX.
uint32_t round_to_u32(double value);

}  // namespace kestro
