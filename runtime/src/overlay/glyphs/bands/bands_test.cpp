/*
 * Checks how curve records are assigned to bands, how many bands are chosen and how each list is
 * ordered. Tests of membership call bands_for_count with a fixed count, so that the choice of
 * count cannot hide an edge error. Tests of the choice and the order go through build_bands as
 * well. Records carry distinct texels wherever a list's contents are compared, which makes the
 * texel the record's identity in the expected lists.
 */
#include "runtime/src/overlay/glyphs/bands/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Has to equal the widening in bands.cpp, whose constant is local to that file; the boundary cases
// are measured in it.
constexpr float kEpsilon = 1.0f / 1024.0f;

// A record across [lo, hi] with sort key `far`.
BandRecord span(float lo, float hi, uint32_t texel, float far = 0.0f, bool flat = false) {
  // far_lo stays 0 because the banding code never reads it.
  return BandRecord{lo, hi, 0.0f, far, texel, flat};
}

using Lists = std::vector<std::vector<uint32_t>>;

TEST(Bands, NoRecordsGiveOneEmptyBand) {
  EXPECT_EQ(build_bands({}, 0.0f, 1.0f).lists, (Lists{{}}));
  // Only flat records: every band is empty, so one band is kept.
  EXPECT_EQ(build_bands({span(0.5f, 0.5f, 3, 0.0f, true), span(0.2f, 0.2f, 4, 0.0f, true)}, 0.0f, 1.0f).lists,
            (Lists{{}}));
}

TEST(Bands, FlatRecordsAreNeverListed) {
  // The flat records sit at 0.5, an edge for every even count, and at 0, the range's bottom, where
  // widened bands would otherwise take them in.
  const std::vector<BandRecord> records = {span(0.0f, 1.0f, 0), span(0.5f, 0.5f, 1, 0.0f, true),
                                           span(0.0f, 0.0f, 2, 0.0f, true), span(0.2f, 0.8f, 3)};
  for (uint32_t count = 1; count <= 16; ++count) {
    for (const std::vector<uint32_t>& list : bands_for_count(records, 0.0f, 1.0f, count).lists) {
      for (uint32_t texel : list) EXPECT_TRUE(texel == 0 || texel == 3) << count;
    }
  }
}

TEST(Bands, RecordsAtABoundaryAreListedOnBothSidesWithinEpsilon) {
  // Two bands over [0, 1]: band 0 is [-e, 0.5 + e], band 1 is [0.5 - e, 1 + e].
  struct Case {
    std::string name;
    BandRecord record;
    bool in0, in1;
  };
  // With e = 1/1024 both ends of a band are inclusive: a record ending at -e still touches band 0,
  // while one starting at 1 + 2e is past band 1's end at 1 + e and is in neither.
  const std::vector<Case> cases = {
      {"ends on the boundary", span(0.2f, 0.5f, 0), true, true},
      {"starts on the boundary", span(0.5f, 0.9f, 0), true, true},
      {"ends within epsilon below", span(0.2f, 0.5f - kEpsilon / 2, 0), true, true},
      {"starts within epsilon above", span(0.5f + kEpsilon / 2, 0.9f, 0), true, true},
      {"ends two epsilons below", span(0.2f, 0.5f - 2 * kEpsilon, 0), true, false},
      {"starts two epsilons above", span(0.5f + 2 * kEpsilon, 0.9f, 0), false, true},
      {"touches the range's bottom from below", span(-0.5f, -kEpsilon, 0), true, false},
      {"lies beyond the range's top", span(1.0f + 2 * kEpsilon, 2.0f, 0), false, false},
  };
  for (const Case& c : cases) {
    // The count is forced to 2, since a lone record would be given a single band.
    const Bands bands = bands_for_count({c.record}, 0.0f, 1.0f, 2);
    ASSERT_EQ(bands.lists.size(), 2u);
    EXPECT_EQ(bands.lists[0].size(), c.in0 ? 1u : 0u) << c.name;
    EXPECT_EQ(bands.lists[1].size(), c.in1 ? 1u : 0u) << c.name;
  }
}

TEST(Bands, BandEdgesInSinglePrecision) {
  // Band k of n is [lo + k*d/n - e, lo + (k+1)*d/n + e] with d = hi - lo, each
  // operation rounded to f32: a record ending exactly at a band's lower edge
  // is listed in it and one ending one step below is not.
  const float cases[][2] = {{0.1f, 0.7f}, {-0.137f, 0.733f}, {0.01f, 1.29f}, {-0.3f, 0.3f}};
  for (const auto& range : cases) {
    const float lo = range[0], hi = range[1], d = hi - lo;
    for (uint32_t n = 2; n <= 16; ++n) {
      // k starts at 1 because band 0's lower edge lies below lo, where a record from lo to that
      // edge would be inverted.
      for (uint32_t k = 1; k < n; ++k) {
        // The operations and their order mirror band_interval; another order could round to a
        // neighbouring float and fail the exact comparison below.
        const float a = lo + static_cast<float>(k) * d / static_cast<float>(n) - kEpsilon;
        // Every edge here is above -1, so stepping towards -1 gives the next float down.
        const float below = std::nextafter(a, -1.0f);
        const Bands bands = bands_for_count({span(lo, a, 0), span(lo, below, 1)}, lo, hi, n);
        ASSERT_EQ(bands.lists[k], std::vector<uint32_t>{0}) << lo << " " << n << " " << k;
      }
    }
  }
}

TEST(Bands, CountMinimisesTheLongestList) {
  struct Case {
    std::string name;
    std::vector<BandRecord> records;
    uint32_t count;
  };
  std::vector<BandRecord> sixteen;
  // Each slot is 0.0625 wide and its record is inset by 0.01 at both ends, more than the widening
  // of about 0.001, so 16 bands hold one record each. With fewer bands than records some band must
  // hold two.
  for (uint32_t i = 0; i < 16; ++i) sixteen.push_back(span(i / 16.0f + 0.01f, (i + 1) / 16.0f - 0.01f, i));
  // In the thirds case one band lists 3 and two bands list 2 each, as the middle curve crosses
  // 0.5; three bands reach 1. In the last case the curve across the whole range is in every band,
  // so 2 is the least possible and two bands already reach it.
  const std::vector<Case> cases = {
      {"one curve over the whole range", {span(0.0f, 1.0f, 0)}, 1},
      {"two halves: two bands, ties with four and more keep two", {span(0.0f, 0.4f, 0), span(0.6f, 1.0f, 1)}, 2},
      {"three thirds: three bands, one curve each",
       {span(0.0f, 0.3f, 0), span(0.35f, 0.64f, 1), span(0.7f, 1.0f, 2)},
       3},
      {"sixteen slots", sixteen, 16},
      {"a curve across the range and two halves: two bands",
       {span(0.0f, 1.0f, 0), span(0.0f, 0.45f, 1), span(0.55f, 1.0f, 2)},
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_band_count(c.records, 0.0f, 1.0f), c.count) << c.name;
    EXPECT_EQ(build_bands(c.records, 0.0f, 1.0f).lists.size(), c.count) << c.name;
  }
}

TEST(Bands, ListsAreTheOverlappingRecordsForTheChosenCount) {
  const std::vector<BandRecord> records = {span(0.0f, 0.3f, 10, 0.1f), span(0.35f, 0.64f, 11, 0.2f),
                                           span(0.7f, 1.0f, 12, 0.3f), span(0.0f, 1.0f, 13, 0.4f),
                                           span(0.5f, 0.5f, 14, 0.9f, true)};
  // Three bands bring the longest list from 4 down to 2. Texel 13 leads each list with the largest
  // far, 0.4; the flat texel 14 has 0.9 and would lead if it were listed.
  EXPECT_EQ(build_bands(records, 0.0f, 1.0f).lists, (Lists{{13, 10}, {13, 11}, {13, 12}}));
}

TEST(Bands, ListsAreSortedByFarExtentDescendingAndStably) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Every record covers the whole range, so no split shortens the list and one band holds all
  // eleven. The pairs 1 and 5, 0 and 2, and 3 and 9 share a key and show stability, while 4 must
  // come before 3 although the two zeros compare equal as floats.
  const std::vector<BandRecord> records = {
      span(0.0f, 1.0f, 0, 0.5f), span(0.0f, 1.0f, 1, 0.7f),  span(0.0f, 1.0f, 2, 0.5f), span(0.0f, 1.0f, 3, -0.0f),
      span(0.0f, 1.0f, 4, 0.0f), span(0.0f, 1.0f, 5, 0.7f),  span(0.0f, 1.0f, 6, -inf), span(0.0f, 1.0f, 7, nan),
      span(0.0f, 1.0f, 8, -nan), span(0.0f, 1.0f, 9, -0.0f), span(0.0f, 1.0f, 10, inf),
  };
  // +NaN > +inf > 0.7 > 0.5 > +0 > -0 > -inf > -NaN; equal keys keep their order.
  EXPECT_EQ(build_bands(records, 0.0f, 1.0f).lists, (Lists{{7, 10, 1, 5, 0, 2, 4, 3, 9, 6, 8}}));
}

}  // namespace
}  // namespace kestro
