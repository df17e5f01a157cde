/*
 * Renders a small SVG through window_icon_pixels and checks that the result is four-byte RGBA rows
 * from the top down, with colour not multiplied by alpha.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "runtime/src/runner/window_runner.h"

namespace kestro {
namespace {

std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WindowIcon, StraightAlphaFromTheRasterisedPicture) {
  // Left half opaque red, right half red at half opacity, nothing elsewhere.
  const std::string_view svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)"
                               R"(<rect x="0" y="0" width="2" height="2" fill="#ff0000"/>)"
                               R"(<rect x="2" y="0" width="2" height="2" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  // At 4 by 4 pixels, one SVG unit is one pixel, so the rectangle edges at 2 fall between pixels
  // and no edge blending disturbs the values.
  auto icon = window_icon_pixels(bytes(svg), 4);
  ASSERT_TRUE(icon) << icon.error();
  const std::vector<uint8_t>& p = icon.value();
  ASSERT_EQ(p.size(), 4u * 4u * 4u);
  auto pixel = [&](int x, int y) {
    return std::vector<uint8_t>(p.begin() + (y * 4 + x) * 4, p.begin() + (y * 4 + x) * 4 + 4);
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  const std::vector<uint8_t> half = pixel(3, 0);
  EXPECT_EQ(half[0], 255);  // premultiplied it would be about 128
  EXPECT_EQ(half[1], 0);
  EXPECT_NEAR(half[3], 128, 1);
  // Row 3 lies below both rectangles, so only its alpha is checked.
  EXPECT_EQ(pixel(0, 3)[3], 0);
}

}  // namespace
}  // namespace kestro
