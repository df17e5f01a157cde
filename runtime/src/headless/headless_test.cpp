#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/headless.h"

namespace kestro {
namespace {

TEST(HeadlessClock, FixedSteps) {
  EXPECT_EQ(headless_time(60, 30.0), 2.0);
  EXPECT_EQ(headless_step(0, 30.0), 0.0f);
  EXPECT_EQ(headless_step(1, 30.0), static_cast<float>(1.0 / 30.0));
  EXPECT_EQ(headless_step(59, 30.0), static_cast<float>(1.0 / 30.0));
  EXPECT_EQ(headless_time(119, 60.0), 119.0 / 60.0);
}

TEST(HeadlessClock, CaptureFrameCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, double, uint64_t> cases[] = {
      {2.0, 60.0, 120},           {0.0, 60.0, 1},  {-1.0, 60.0, 1},   {nan, 60.0, 1},
      {0.001, 60.0, 1},           {2.0, 30.0, 60}, {10.0, 60.0, 600}, {0.025, 60.0, 2},  // 1.5 rounds up
      {1e300, 1e300, UINT64_MAX},
  };
  for (auto [at, fps, n] : cases) EXPECT_EQ(capture_frame_count(at, fps), n) << at << " x " << fps;
}

TEST(Readback, RowPadding) {
  EXPECT_EQ(padded_row_size(100), 512u);
  EXPECT_EQ(padded_row_size(64), 256u);
  EXPECT_EQ(padded_row_size(1), 256u);
  EXPECT_EQ(padded_row_size(65), 512u);
}

TEST(Readback, UnpacksPaddedBgraRows) {
  for (uint32_t width : {100u, 64u}) {
    const uint32_t height = 3, padded = padded_row_size(width);
    std::vector<uint8_t> mapped(static_cast<size_t>(padded) * height, 0xEE);  // padding bytes
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* t = &mapped[y * padded + x * 4];
        t[0] = static_cast<uint8_t>(x);      // blue
        t[1] = static_cast<uint8_t>(y);      // green
        t[2] = static_cast<uint8_t>(x + y);  // red
        t[3] = 0;                            // stored alpha is dropped
      }
    std::vector<uint8_t> out;
    unpack_rows(mapped, width, height, padded, true, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &out[(y * width + x) * 4];
        EXPECT_EQ(p[0], static_cast<uint8_t>(x + y));
        EXPECT_EQ(p[1], static_cast<uint8_t>(y));
        EXPECT_EQ(p[2], static_cast<uint8_t>(x));
        EXPECT_EQ(p[3], 255);
      }
    std::vector<uint8_t> rgba;
    unpack_rows(mapped, width, height, padded, false, rgba);
    EXPECT_EQ(rgba[0], 0);  // byte order kept
    EXPECT_EQ(rgba[2], 0);
  }
}

}  // namespace
}  // namespace kestro
