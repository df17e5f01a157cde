/*
 * Checks that the embedded SVG has the proportions of its 114 x 22 box and rasterises to black on
 * transparency, at that size and at twice it.
 */
#include "desktop/src/vitrel/badge.h"

#include <gtest/gtest.h>

#include "runtime/src/images/svg.h"

namespace vitrel {
namespace {

TEST(Badge, FitsTheChromeBox) {
  kestro::Result<kestro::SvgInfo> info = kestro::svg_inspect(badge_svg());
  ASSERT_TRUE(info) << info.error();
  EXPECT_FLOAT_EQ(info->width / info->height, 114.0f / 22.0f);
}

TEST(Badge, IsOneColourOnATransparentGround) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{114, 22}, {228, 44}}) {
    kestro::Result<std::vector<uint8_t>> pixels = kestro::svg_rasterise(badge_svg(), w, h);
    ASSERT_TRUE(pixels) << pixels.error();
    size_t opaque = 0, clear = 0, coloured = 0;
    for (size_t i = 0; i < pixels.value().size(); i += 4) {
      const uint8_t* p = pixels.value().data() + i;
      coloured += (p[0] | p[1] | p[2]) != 0;
      opaque += p[3] == 255;
      clear += p[3] == 0;
    }
    EXPECT_EQ(coloured, 0u) << w;  // black: premultiplied colour stays 0
    // At 114 x 22, 2508 pixels, more than 313 must be fully opaque and more than 1254 fully clear;
    // partly covered edge pixels count in neither.
    EXPECT_GT(opaque, static_cast<size_t>(w) * h / 8) << w;
    EXPECT_GT(clear, static_cast<size_t>(w) * h / 2) << w;
  }
}

}  // namespace
}  // namespace vitrel
