// Sorting a glyph's curves into bands: horizontal strips (split along y) and
// vertical strips (split along x) of its bounding box, each listing the curves
// that cross it, sorted by their far extent along the ray.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro {

// One curve's extent for one direction of bands. For horizontal bands `lo`/`hi`
// are its y range and `far_lo`/`far` its x range (the sort key is `far`, the
// largest x); for vertical bands the axes are exchanged.
struct BandRecord {
  float lo = 0.0f;
  float hi = 0.0f;
  float far_lo = 0.0f;
  float far = 0.0f;
  uint32_t texel = 0;  // the curve's texel index
  bool flat = false;   // the curve's three coordinates across the band are exactly equal
};

// The chosen bands: one list of texel indices per band.
struct Bands {
  std::vector<std::vector<uint32_t>> lists;
};

// Splits [lo, hi] into 1..16 equal bands (the count that minimises the longest
// list, ties keeping the smaller count; each band widened by 1/1024 em on both
// sides) and lists the overlapping records in each, sorted by `far` descending.
// No records gives one empty band.
Bands build_bands(const std::vector<BandRecord>& records, float lo, float hi);

// The steps of build_bands: the chosen count, and the sorted lists for a count.
uint32_t choose_band_count(const std::vector<BandRecord>& records, float lo, float hi);
Bands bands_for_count(const std::vector<BandRecord>& records, float lo, float hi, uint32_t count);

}  // namespace kestro
