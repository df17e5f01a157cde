/*
 * Turns a glyph outline into the band words and curve texels that coverage lookups read, and its
 * record into the quad that draws it. kept_contours presents the usable contours as closed,
 * build_glyph measures them, cuts them into curves, has build_bands sort these and appends the
 * result to the store, and glyph_instance copies the record's lookup data into an instance.
 * Outlines are rejected before the first append, so a rejected one leaves the store as it was.
 * Records and band lists hold positions in the store's lists, so earlier entries must stay in
 * place.
 */
#include "runtime/src/overlay/glyphs/glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "runtime/src/overlay/glyphs/bands/bands.h"

namespace kestro {
namespace {

// A contour's points, with the closing line the builder adds on close when
// the builder's last contour has not been closed yet.
struct ContourView {
  // Borrowed from the outline, which must outlive the view unchanged.
  const Contour* points = nullptr;
  bool closing = false;
  Vec2 start;
  // The closing line counts as two points, control and end, both equal to `start`. An open
  // triangle of 5 stored points thus reads as 7, or three curves.
  size_t size() const { return points->size() + (closing ? 2 : 0); }
  Vec2 operator[](size_t i) const { return i < points->size() ? (*points)[i] : start; }
};

std::vector<ContourView> kept_contours(const OutlineBuilder& outline) {
  std::vector<ContourView> kept;
  kept.reserve(outline.contours.size());
  for (size_t i = 0; i < outline.contours.size(); ++i) {
    const bool last = i + 1 == outline.contours.size();
    // Only the last contour can still be open. If the pen is already back at the start, no
    // zero-length curve is added.
    ContourView view{&outline.contours[i], last && outline.open && !(outline.current == outline.start), outline.start};
    if (view.size() >= 3) kept.push_back(view);
  }
  return kept;
}

}  // namespace

GlyphRecord build_glyph(GlyphStore& store, const OutlineBuilder& outline) {
  GlyphRecord record;
  const std::vector<ContourView> contours = kept_contours(outline);
  if (contours.empty()) return record;

  // Control points count too, so the box encloses the curves but may be larger than they are.
  Vec2 min = contours.front()[0];
  Vec2 max = min;
  for (const ContourView& contour : contours) {
    for (size_t i = 0; i < contour.size(); ++i) {
      const Vec2 p = contour[i];
      min.x = std::min(min.x, p.x);
      min.y = std::min(min.y, p.y);
      max.x = std::max(max.x, p.x);
      max.y = std::max(max.y, p.y);
    }
  }
  // The negated comparisons also reject NaN bounds, and both extents are divisors in the band
  // transform below.
  if (!(min.x < max.x) || !(min.y < max.y)) return record;

  // Curve texels: per contour of m curves, (P0, P1), (P2, P3), ..., (P2m, 0, 0).
  std::vector<std::array<float, 4>> texels;
  std::vector<BandRecord> horizontal;
  std::vector<BandRecord> vertical;
  for (const ContourView& contour : contours) {
    const size_t m = (contour.size() - 1) / 2;
    for (size_t j = 0; j < m; ++j) {
      const Vec2 p0 = contour[2 * j];
      const Vec2 p1 = contour[2 * j + 1];
      const Vec2 p2 = contour[2 * j + 2];
      const uint32_t texel = static_cast<uint32_t>(texels.size());
      // A curve's end point is the first half of the next texel, so neighbours share it. The extra
      // texel after the loop gives the contour's last curve its end.
      texels.push_back({p0.x, p0.y, p1.x, p1.y});
      // Horizontal bands split along y, so the y range comes first and the x range, along the ray,
      // second. The flag marks curves flat in y; the vertical record swaps the axes.
      horizontal.push_back({std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), std::min({p0.x, p1.x, p2.x}),
                            std::max({p0.x, p1.x, p2.x}), texel, p0.y == p1.y && p1.y == p2.y});
      vertical.push_back({std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), std::min({p0.y, p1.y, p2.y}),
                          std::max({p0.y, p1.y, p2.y}), texel, p0.x == p1.x && p1.x == p2.x});
    }
    const Vec2 end = contour[2 * m];
    texels.push_back({end.x, end.y, 0.0f, 0.0f});
  }

  const Bands h = build_bands(horizontal, min.y, max.y);
  const Bands v = build_bands(vertical, min.x, max.x);
  const uint32_t hn = static_cast<uint32_t>(h.lists.size());
  const uint32_t vn = static_cast<uint32_t>(v.lists.size());

  // The band block: headers (count, offset from the block start), horizontal
  // bands first, then the lists in the same order with absolute curve indices.
  const uint32_t location = static_cast<uint32_t>(store.bands.size());
  // Both bases must be read before anything is appended.
  const uint32_t curve_base = static_cast<uint32_t>(store.curves.size());
  uint32_t offset = 2 * (hn + vn);
  for (const Bands* set : {&h, &v}) {
    for (const std::vector<uint32_t>& list : set->lists) {
      store.bands.push_back(static_cast<uint32_t>(list.size()));
      store.bands.push_back(offset);
      offset += static_cast<uint32_t>(list.size());
    }
  }
  // Must visit the lists in the same order as the header loop, or the offsets would point at the
  // wrong lists.
  for (const Bands* set : {&h, &v}) {
    for (const std::vector<uint32_t>& list : set->lists) {
      for (uint32_t texel : list) store.bands.push_back(texel + curve_base);
    }
  }
  store.curves.insert(store.curves.end(), texels.begin(), texels.end());

  const float fv = static_cast<float>(vn);
  const float fh = static_cast<float>(hn);
  const float width = max.x - min.x;
  const float height = max.y - min.y;
  record.has_outline = true;
  // Maps the box onto 0 to the band count: for x from 0.25 to 0.75 and 4 bands, the scale is 8 and
  // the shift -2, so 0.5 gives band 2.
  record.band_transform = {fv / width, fh / height, -min.x * fv / width, -min.y * fh / height};
  record.last_vertical = vn - 1;
  record.last_horizontal = hn - 1;
  record.min = min;
  record.max = max;
  record.location = location;
  return record;
}

Instance glyph_instance(const GlyphRecord& glyph, float scale, float size, float gx, float gy, float ox, float oy,
                        const Color& color) {
  const float e = 1.0f / std::max(scale * size, 0.001f);
  const float baseline = std::round((gy + oy) * scale);
  const float x = (gx + ox) * scale;
  const Vec2 min = glyph.min;
  const Vec2 max = glyph.max;
  Instance instance{};
  // The quad grows by one pixel on each side and the uv by `e`, the same pixel in em, so partly
  // covered edge pixels are drawn.
  instance.rect[0] = x + size * min.x * scale - 1.0f;
  instance.rect[1] = baseline - max.y * size * scale - 1.0f;
  instance.rect[2] = (max.x - min.x) * size * scale + 2.0f;
  instance.rect[3] = (max.y - min.y) * size * scale + 2.0f;
  instance.uv[0] = min.x - e;
  instance.uv[1] = max.y + e;
  instance.uv[2] = max.x + e;
  instance.uv[3] = min.y - e;
  instance.color[0] = color.r;
  instance.color[1] = color.g;
  instance.color[2] = color.b;
  instance.color[3] = color.a;
  for (int i = 0; i < 4; ++i) instance.bands[i] = glyph.band_transform[i];
  instance.data[0] = KIND_GLYPH;
  instance.data[1] = glyph.location;
  instance.data[2] = glyph.last_vertical;
  instance.data[3] = glyph.last_horizontal;
  return instance;
}

}  // namespace kestro
