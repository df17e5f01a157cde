// What the frame-time graph's tests share: the plot's coverage worked out
// pixel by pixel from the times, independently of the code that draws it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/src/stats/history.h"

namespace kestro::testing {

// The plot's alpha at (x, y) of a plot `height` rows high at a whole `scale`
// pixels per unit whose top is `top` ms: per frame a column `scale` pixels
// wide (the newest on the right), a mark 2 x scale rows thick at 255 centred
// on the GPU time's row and moved inside the plot at its top and bottom, over
// a bar at 89 up to the CPU time's row; times above the top drawn at it.
inline uint8_t expected_plot_alpha(const FrameHistory& h, uint32_t x, uint32_t y, uint32_t height, uint32_t scale,
                                   float top) {
  const uint32_t age = 239 - x / scale;
  auto rows = [&](float ms) {
    const float clipped = ms > top ? top : (ms > 0.0f ? ms : 0.0f);
    return static_cast<int32_t>(std::lround(clipped / top * static_cast<float>(height)));
  };
  const auto row = static_cast<int32_t>(y);
  const auto bottom = static_cast<int32_t>(height);
  if (age < h.gpu.count) {
    const int32_t thickness = 2 * static_cast<int32_t>(scale);
    const int32_t first =
        std::min(std::max(bottom - rows(ring_sample(h.gpu, age)) - thickness / 2, 0), bottom - thickness);
    if (row >= first && row < first + thickness) return 255;
  }
  if (age < h.cpu.count && row >= bottom - rows(ring_sample(h.cpu, age))) return 89;
  return 0;
}

}  // namespace kestro::testing
