/*
 * Splits a glyph's extent along one axis into equal, slightly overlapping strips and lists the
 * curves that cross each. build_bands first counts overlaps for every candidate split, then builds
 * the sorted lists for the winner. Both steps take their edges from band_interval and their
 * membership from overlaps, so the lengths counted are those of the lists built. No state is kept
 * between calls.
 */
#include "runtime/src/overlay/glyphs/bands/bands.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace kestro {
namespace {

constexpr float kEpsilon = 1.0f / 1024.0f;  // em
constexpr uint32_t kMaxBands = 16;

bool overlaps(const BandRecord& r, float a, float b) { return !r.flat && r.hi >= a && r.lo <= b; }

// A key whose signed integer order is the IEEE total order of `value`:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int32_t total_order_key(float value) {
  const int32_t bits = std::bit_cast<int32_t>(value);
  // For a negative value the shifts give 0x7FFFFFFF, so the xor flips the magnitude bits and
  // larger magnitudes order lower: -0.0f becomes -1, just under +0.0f's 0. Other values pass
  // unchanged.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// Band k of n over [lo, lo + d], widened by the epsilon on both sides.
struct Interval {
  float a = 0.0f;
  float b = 0.0f;
};
Interval band_interval(float lo, float hi, float d, uint32_t k, uint32_t n) {
  // hi is used as given, since lo + d may round to another float.
  if (n == 1) return {lo - kEpsilon, hi + kEpsilon};
  const float fn = static_cast<float>(n);
  return {lo + static_cast<float>(k) * d / fn - kEpsilon, lo + static_cast<float>(k + 1) * d / fn + kEpsilon};
}

size_t overlapping(const std::vector<BandRecord>& records, Interval band) {
  size_t count = 0;
  for (const BandRecord& r : records) count += overlaps(r, band.a, band.b) ? 1 : 0;
  return count;
}

}  // namespace

uint32_t choose_band_count(const std::vector<BandRecord>& records, float lo, float hi) {
  const float d = hi - lo;
  size_t best = overlapping(records, band_interval(lo, hi, d, 0, 1));
  uint32_t count = 1;
  for (uint32_t n = 2; n <= kMaxBands; ++n) {
    size_t longest = 0;
    for (uint32_t k = 0; k < n; ++k) longest = std::max(longest, overlapping(records, band_interval(lo, hi, d, k, n)));
    // When hi equals lo all bands coincide, no split is shorter and the count stays 1.
    if (longest < best) {
      best = longest;
      count = n;
    }
  }
  return count;
}

Bands bands_for_count(const std::vector<BandRecord>& records, float lo, float hi, uint32_t count) {
  const float d = hi - lo;
  Bands bands;
  bands.lists.resize(count);
  std::vector<const BandRecord*> listed;
  listed.reserve(records.size());
  for (uint32_t k = 0; k < count; ++k) {
    const Interval band = band_interval(lo, hi, d, k, count);
    listed.clear();
    for (const BandRecord& r : records) {
      if (overlaps(r, band.a, band.b)) listed.push_back(&r);
    }
    // Comparing the floats themselves would break the strict weak ordering the sort requires once
    // a NaN appears.
    std::stable_sort(listed.begin(), listed.end(), [](const BandRecord* x, const BandRecord* y) {
      return total_order_key(x->far) > total_order_key(y->far);
    });
    std::vector<uint32_t>& list = bands.lists[k];
    list.reserve(listed.size());
    for (const BandRecord* r : listed) list.push_back(r->texel);
  }
  return bands;
}

Bands build_bands(const std::vector<BandRecord>& records, float lo, float hi) {
  if (records.empty()) {
    Bands one;
    one.lists.resize(1);
    return one;
  }
  return bands_for_count(records, lo, hi, choose_band_count(records, lo, hi));
}

}  // namespace kestro
