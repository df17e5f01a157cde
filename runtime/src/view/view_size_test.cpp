/*
 * Checks compute_view_size on plain values: capping, rounding and saturation of the pixel sizes
 * first, then the text unit on both sides of a rule's breakpoint.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/src/view/view_size.h"

namespace kestro {
namespace {

TEST(ViewSize, Rules) {
  struct Case {
    float w, h, density;
    std::optional<float> cap;
    uint32_t pw, ph;
    float scale;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1440, 900, 2, 2.0f, 2880, 1800, 2},
      {1440, 900, 3, 2.0f, 2880, 1800, 2},  // capped
      {1440, 900, 1, 2.0f, 1440, 900, 1},
      {10, 10, 0.1f, 2.0f, 1, 1, 0.1f},           // at least one pixel
      {100.5f, 10, 1, std::nullopt, 101, 10, 1},  // halves away from zero
      {0, 0, 2, 2.0f, 1, 1, 2},
      {-5, 10, 1, std::nullopt, 1, 10, 1},  // negative saturates to 0, raised to 1
      {1e10f, 10, 1, std::nullopt, 4294967295u, 10, 1},
  };
  for (const auto& c : cases) {
    ViewSize v = compute_view_size(c.w, c.h, c.density, c.cap, std::nullopt);
    EXPECT_EQ(v.pixel_width, c.pw) << c.w << " at " << c.density;
    EXPECT_EQ(v.pixel_height, c.ph);
    // Exact comparison holds because the density is passed through or replaced by the cap, not
    // calculated.
    EXPECT_EQ(v.pixel_density, c.scale);
    EXPECT_EQ(v.text_unit, 16.0f);
  }
  // A density that is not a number passes through uncapped.
  ViewSize v = compute_view_size(100, 100, nan, 2.0f, std::nullopt);
  EXPECT_TRUE(std::isnan(v.pixel_density));
  // The product is not a number either, so it rounds to 0 and is raised to 1.
  EXPECT_EQ(v.pixel_width, 1u);
}

TEST(ViewSize, TextUnitRule) {
  // Breakpoint 800, divisor 40 up to it and 80 beyond. Width 800 gives 800 / 40 * 10 = 200, where
  // the wide divisor would give 100, so the breakpoint itself is shown to be narrow.
  TextUnitRule rule{800, 40, 80};
  EXPECT_EQ(compute_view_size(800, 600, 1, std::nullopt, rule).text_unit, 200.0f);
  EXPECT_EQ(compute_view_size(1600, 600, 1, std::nullopt, rule).text_unit, 200.0f);
  EXPECT_EQ(compute_view_size(400, 600, 1, std::nullopt, rule).text_unit, 100.0f);
}

}  // namespace
}  // namespace kestro
