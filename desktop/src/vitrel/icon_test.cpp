// The badge is the window's icon.
#include <gtest/gtest.h>

#include "desktop/src/vitrel/badge.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {
namespace {

TEST(WindowIcon, TheBadgeRasterises) {
  auto icon = window_icon_pixels(vitrel::badge_svg(), 128);
  ASSERT_TRUE(icon) << icon.error();
  size_t covered = 0;
  // Starts at 3 to read each pixel's alpha byte; more than 512 pixels must be at least partly
  // covered.
  for (size_t i = 3; i < icon.value().size(); i += 4) covered += icon.value()[i] > 0;
  EXPECT_GT(covered, 128u * 4u);
  // Empty SVG data must give an error, not a blank icon.
  EXPECT_FALSE(window_icon_pixels(std::span<const uint8_t>(), 16));
}

}  // namespace
}  // namespace kestro
