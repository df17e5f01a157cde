/*
 * Checks the CPU side of mip chains: level sizes, which source pixels count, averaging in linear
 * light, and the rounding of the byte conversions. Small levels are assembled from pixel lists,
 * run through the chain builder or a single halving step, and read back pixel by pixel. The whole
 * chain takes and returns premultiplied colour while the single step works on straight colour, so
 * expected values depend on which one a test calls. Where a value follows from the sRGB curve, it
 * comes from separate double-precision formulas.
 */
#include "runtime/src/images/mip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>

namespace kestro {
namespace {

using Pixel = std::array<uint8_t, 4>;

// Pixels are listed row by row from the top. Their number is not checked against w * h, so the
// caller has to pass a matching list.
MipLevel level_of(uint32_t w, uint32_t h, const std::vector<Pixel>& pixels) {
  MipLevel level{w, h, {}};
  for (const Pixel& p : pixels) level.rgba.insert(level.rgba.end(), p.begin(), p.end());
  return level;
}

// Copies the four bytes out. There is no bounds check, so x and y must lie inside the level.
Pixel pixel(const MipLevel& level, uint32_t x, uint32_t y) {
  const uint8_t* p = level.rgba.data() + (static_cast<size_t>(y) * level.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Independent sRGB curves in f64.
double decode(int b) {
  const double c = b / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// Returns an int so that callers can go on calculating without narrowing. For 0.5 the curve gives
// about 187.52, which rounds to 188.
int encode(double v) {
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::floor(255.0 * std::clamp(e, 0.0, 1.0) + 0.5));
}

// The larger side sets the number of levels: 114 lies between 64 and 128, so it takes six halvings
// and seven levels, while the shorter side stays at 1 once it gets there.
TEST(MipChain, HalvesDownToOnePixel) {
  struct Case {
    uint32_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  };
  const Case cases[] = {
      {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
      {1, 1, {{1, 1}}},
      {8, 1, {{8, 1}, {4, 1}, {2, 1}, {1, 1}}},
      {1, 5, {{1, 5}, {1, 2}, {1, 1}}},
      {114, 22, {{114, 22}, {57, 11}, {28, 5}, {14, 2}, {7, 1}, {3, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    MipLevel level0{c.w, c.h, std::vector<uint8_t>(static_cast<size_t>(c.w) * c.h * 4, 255)};
    std::vector<MipLevel> levels = build_mip_chain(std::move(level0));
    // A fatal check, because the loop below indexes the expected sizes by level.
    ASSERT_EQ(levels.size(), c.sizes.size()) << c.w << " x " << c.h;
    for (size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].width, c.sizes[i].first);
      EXPECT_EQ(levels[i].height, c.sizes[i].second);
      EXPECT_EQ(levels[i].rgba.size(), static_cast<size_t>(levels[i].width) * levels[i].height * 4);
    }
  }
}

TEST(MipChain, TheLastColumnAndRowOfAnOddSizeDoNotContribute) {
  // 5 x 3: opaque black, except the last column and the last row, opaque white.
  std::vector<Pixel> pixels;
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      // The next level is 2 x 1 and reads columns 0 to 3 of rows 0 and 1. If column 4 or row 2
      // were sampled, white would brighten the black result.
      const uint8_t v = (x == 4 || y == 2) ? 255 : 0;
      pixels.push_back({v, v, v, 255});
    }
  }
  std::vector<MipLevel> levels = build_mip_chain(level_of(5, 3, pixels));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(pixel(levels[1], 0, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(levels[1], 1, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(levels[2], 0, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(levels[0], 4, 2), (Pixel{255, 255, 255, 255}));
}

TEST(MipChain, OneSidedLevelsClampTheirSourceRows) {
  // 2 x 1: both source rows of the block are row 0.
  std::vector<MipLevel> levels = build_mip_chain(level_of(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
  ASSERT_EQ(levels.size(), 2u);
  // Red and blue are each found in two of the four samples, so both average to 0.5 in linear
  // light.
  const int mid = encode(0.5);
  EXPECT_EQ(pixel(levels[1], 0, 0), (Pixel{static_cast<uint8_t>(mid), 0, static_cast<uint8_t>(mid), 255}));
}

TEST(MipChain, AveragesInLinearLightWeightedByAlpha) {
  struct Case {
    std::string_view name;
    std::vector<Pixel> block;  // premultiplied level 0, 2 x 2
    Pixel level1;              // premultiplied
  };
  // In the first case the straight red is 255 and only that pixel has weight, so the colour stays
  // 255 and alpha becomes (127 + 2) / 4 = 32, which premultiplies to 32. A plain average would
  // darken the red. In the third case the alphas sum to 2, and (2 + 2) / 4 gives 1 where
  // truncation alone would give 0.
  const Case cases[] = {
      {"red at alpha 127 beside three transparent pixels",
       {{127, 0, 0, 127}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       {32, 0, 0, 32}},
      {"opaque black and white give linear grey",
       {{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}},
       {static_cast<uint8_t>(encode(0.5)), static_cast<uint8_t>(encode(0.5)), static_cast<uint8_t>(encode(0.5)), 255}},
      {"alpha (S + 2) / 4 rounds the sum", {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 1}},
      {"all transparent stays transparent", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<MipLevel> levels = build_mip_chain(level_of(2, 2, c.block));
    ASSERT_EQ(levels.size(), 2u) << c.name;
    EXPECT_EQ(pixel(levels[1], 0, 0), c.level1) << c.name;
  }
}

TEST(MipChain, WeightsSumToTheAlphaWeightedMean) {
  // Two opaque pixels (white, black) and one at alpha 51 (white): in straight
  // colour, v = (255 + 51) / (255 + 255 + 51) of white in linear light.
  std::vector<MipLevel> levels =
      build_mip_chain(level_of(2, 2, {{255, 255, 255, 255}, {0, 0, 0, 255}, {51, 51, 51, 51}, {0, 0, 0, 0}}));
  // The numbers run: s = 561, the white share is 306 / 561, which encodes to 195, alpha is 563 / 4
  // = 140, and the premultiplied byte is (195 * 140 + 127) / 255 = 107.
  const int s = 255 + 255 + 51;
  const int straight = encode((255.0 + 51.0) / s);
  const int alpha = (s + 2) / 4;
  const auto c = static_cast<uint8_t>((straight * alpha + 127) / 255);
  EXPECT_EQ(pixel(levels[1], 0, 0), (Pixel{c, c, c, static_cast<uint8_t>(alpha)}));
}

TEST(MipChain, TransparentBlocksTakeThePlainAverageOfTheirColours) {
  // Straight colours under alpha 0 are left as they are and averaged plainly.
  MipLevel straight = level_of(2, 2, {{255, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {0, 255, 40, 0}});
  // Called directly because it takes straight colour; premultiplying would turn colours under
  // alpha 0 into zero before they could be seen.
  MipLevel next = next_mip_level(straight);
  ASSERT_EQ(next.width, 1u);
  ASSERT_EQ(next.height, 1u);
  const auto r = static_cast<uint8_t>(encode((1.0 + 1.0) / 4.0));
  const auto g = static_cast<uint8_t>(encode(1.0 / 4.0));
  const auto b = static_cast<uint8_t>(encode(decode(40) / 4.0));
  EXPECT_EQ(pixel(next, 0, 0), (Pixel{r, g, b, 0}));
  // Literal bytes here keep the test from resting on the encode helper alone.
  EXPECT_EQ(r, 188);
  EXPECT_EQ(g, 137);
  // Premultiplied, the finished chain shows nothing of it.
  std::vector<MipLevel> levels = build_mip_chain(std::move(straight));
  EXPECT_EQ(pixel(levels[1], 0, 0), (Pixel{0, 0, 0, 0}));
}

// Decoding and encoding again must give back each of the 256 byte values, otherwise flat areas
// would drift in colour from level to level.
TEST(MipChain, UniformBlocksKeepTheirColour) {
  for (int b = 0; b < 256; ++b) {
    const auto v = static_cast<uint8_t>(b);
    MipLevel next = next_mip_level(level_of(2, 2, {{v, v, v, 255}, {v, v, v, 255}, {v, v, v, 255}, {v, v, v, 255}}));
    EXPECT_EQ(pixel(next, 0, 0), (Pixel{v, v, v, 255})) << b;
  }
}

TEST(MipChain, PremultipliesLevelZeroAgain) {
  // Un-premultiplied (rounded, clamped) and premultiplied again: a colour
  // above its alpha comes back at the alpha.
  std::vector<MipLevel> levels = build_mip_chain(level_of(2, 1, {{1, 200, 2, 2}, {200, 60, 30, 100}}));
  // In the first pixel, 200 under alpha 2 clamps to a straight 255 and returns as 2, while 1
  // becomes 128 and returns as (256 + 127) / 255 = 1.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(pixel(levels[0], 0, 0), (Pixel{1, 2, 2, 2}));
  EXPECT_EQ(pixel(levels[0], 1, 0), (Pixel{100, 60, 30, 100}));
}

TEST(MipBytes, UnpremultiplyRoundsAndClamps) {
  struct Case {
    int c, a, expected;
  };
  // 1 under 2 is exactly 127.5 and goes up to 128; 2 under 3 is 170 exactly; 200 under 100 would
  // be 510 and clamps. Alpha 0 is left out because the function requires a > 0.
  const Case cases[] = {
      {127, 127, 255}, {1, 2, 128},   {1, 4, 64}, {2, 3, 170},    {1, 255, 1},
      {200, 100, 255}, {255, 1, 255}, {0, 9, 0},  {64, 128, 128}, {3, 7, 109},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpremultiply(static_cast<uint8_t>(c.c), static_cast<uint8_t>(c.a)), c.expected)
        << c.c << " under " << c.a;
  }
}

TEST(MipBytes, PremultiplyRoundsToNearest) {
  struct Case {
    int c, a, expected;
  };
  // 1 under 128 is just above one half and 1 under 127 just below. An exact half can't occur,
  // since 255 is odd.
  const Case cases[] = {{255, 127, 127}, {255, 32, 32}, {1, 128, 1}, {1, 127, 0}, {128, 255, 128}, {200, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(premultiply(static_cast<uint8_t>(c.c), static_cast<uint8_t>(c.a)), c.expected) << c.c << " under " << c.a;
  }
}

TEST(MipBytes, EncodeRoundsHalvesAwayFromZero) {
  // A linear value on the straight segment whose byte value is exactly 2.5.
  float v = 2.5f / (255.0f * 12.92f);
  // Float rounding may leave the first guess slightly off 2.5, so v moves one representable value
  // at a time towards it, for at most 64 steps. The assertion afterwards stops the test if no
  // exact hit was found.
  for (int i = 0; i < 64 && 255.0f * (12.92f * v) != 2.5f; ++i) {
    v = std::nextafter(v, 255.0f * (12.92f * v) < 2.5f ? 1.0f : 0.0f);
  }
  ASSERT_EQ(255.0f * (12.92f * v), 2.5f);
  EXPECT_EQ(linear_to_srgb_byte(v), 3);
  EXPECT_EQ(linear_to_srgb_byte(std::nextafter(v, 0.0f)), 2);

  struct Case {
    float v;
    int expected;
  };
  // Values outside 0 to 1 clamp to the end bytes. 0.0031308 is where the straight segment ends:
  // 255 * 12.92 * 0.0031308 is about 10.3, hence 10.
  const Case cases[] = {{-0.5f, 0}, {0.0f, 0}, {1.0f, 255}, {2.0f, 255}, {0.5f, 188}, {0.0031308f, 10}};
  for (const Case& c : cases) EXPECT_EQ(linear_to_srgb_byte(c.v), c.expected) << c.v;
}

TEST(MipBytes, DecodesThroughTheSrgbCurve) {
  // The tolerance leaves room for float rounding, as neighbouring floats just below 1 are about
  // 6e-8 apart.
  for (int b = 0; b < 256; ++b) {
    EXPECT_NEAR(srgb_byte_to_linear(static_cast<uint8_t>(b)), decode(b), 1e-7) << b;
  }
}

}  // namespace
}  // namespace kestro
