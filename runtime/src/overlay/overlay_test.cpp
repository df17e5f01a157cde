/*
 * Checks what the overlay records for a frame, with no GPU involved: a new state has no renderer
 * and no test gives it one, so draw calls leave just instances, batches and hit regions to read
 * back. Most tests build a fresh OverlayState, call begin_frame with a view from view_at_scale,
 * draw, and then compare the lists in draw_list with values worked out by hand. Tables of named
 * cases carry the variations, and SCOPED_TRACE names the failing one. The last test runs the same
 * calls through the Overlay handle and directly on a second state, and expects equal results.
 */
#include "runtime/src/overlay/overlay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {
namespace {

// The red, green and blue values differ, so a swapped channel shows up in a comparison. Alpha is
// 1, so the stored alpha equals the opacity in force.
constexpr Color kInk{0.2f, 0.4f, 0.6f, 1.0f};

// A 100 x 50 logical view whose pixel size follows the scale: 1.5 gives 150 x 75 pixels. The casts
// drop fractions, so choose scales that give whole pixels if a test reads the pixel size.
ViewSize view_at_scale(float scale) {
  ViewSize v;
  v.logical_width = 100.0f;
  v.logical_height = 50.0f;
  v.pixel_width = static_cast<uint32_t>(100.0f * scale);
  v.pixel_height = static_cast<uint32_t>(50.0f * scale);
  v.pixel_density = scale;
  return v;
}

// A ready-made 4 x 4 picture quad for calling push directly, which skips registration and fitting.
// The picture index goes to push separately and need not belong to a registered picture. Alpha is
// the parameter because push decides by it whether to keep the quad.
Instance picture_instance(float alpha) {
  Instance inst{};
  inst.rect[2] = 4.0f;
  inst.rect[3] = 4.0f;
  inst.uv[2] = 1.0f;
  inst.uv[3] = 1.0f;
  inst.color[3] = alpha;
  inst.data[0] = KIND_IMAGE;
  return inst;
}

TEST(OverlayTest, StartsWithItsWorkingCapacityAndRandomCacheKeys) {
  OverlayState a;
  OverlayState b;
  // A vector may reserve more than it was asked for, so the capacities are checked as lower
  // bounds.
  EXPECT_GE(a.draw_list.instances.capacity(), 256u);
  EXPECT_GE(a.draw_list.batches.capacity(), 16u);
  EXPECT_FALSE(a.renderer.has_value());
  // 256 random bits: two overlays practically never share them.
  EXPECT_FALSE(a.typeset.block_key0 == b.typeset.block_key0 && a.typeset.block_key1 == b.typeset.block_key1);
  // These are the values in place before the first begin_frame. EmptyRectanglesPushNothing draws
  // without starting a frame and so relies on the density of 1.
  EXPECT_EQ(a.view.logical_width, 1440.0f);
  EXPECT_EQ(a.view.pixel_height, 900u);
  EXPECT_EQ(a.view.pixel_density, 1.0f);
}

struct BatchCase {
  std::string name;
  std::function<void(OverlayState&)> draw;
  size_t instances;
  // Each expected batch reads picture index, first instance, end instance, blend. The end is
  // exclusive and a missing picture means plain quads, so {0, 2, 3, nullopt} is picture 0 covering
  // instance 2 alone.
  std::vector<Batch> batches;
};

TEST(OverlayTest, BatchesFollowPictureAndBlend) {
  const Rect r{1.0f, 1.0f, 4.0f, 4.0f};
  const std::vector<BatchCase> cases = {
      {"rects, a picture, a rect",
       [&](OverlayState& o) {
         o.rect(r, 0.0f, kInk);
         o.rect(r, 0.0f, kInk);
         // The picture takes instance 2 and closes the batch of the two rects before it. The rect
         // after it needs a third batch, since joining the first would draw it beneath the
         // picture.
         o.push(picture_instance(1.0f), 0);
         o.rect(r, 0.0f, kInk);
       },
       4,
       {{std::nullopt, 0, 2, std::nullopt}, {0, 2, 3, std::nullopt}, {std::nullopt, 3, 4, std::nullopt}}},
      {"a blend change splits rects",
       [&](OverlayState& o) {
         o.rect(r, 0.0f, kInk);
         // The blend applies to later draws, so the first rect keeps none. The next two share
         // Difference as instances 1 and 2, although one is filled and the other an outline.
         o.set_blend(Blend::Difference);
         o.rect(r, 0.0f, kInk);
         o.rect(r, 1.0f, kInk);
         o.set_blend(Blend::Exclusion);
         o.rect(r, 0.0f, kInk);
         // Going back to no blend opens a fourth batch instead of extending the first: a quad can
         // join just the latest batch.
         o.set_blend(std::nullopt);
         o.rect(r, 0.0f, kInk);
       },
       5,
       {{std::nullopt, 0, 1, std::nullopt},
        {std::nullopt, 1, 3, Blend::Difference},
        {std::nullopt, 3, 4, Blend::Exclusion},
        {std::nullopt, 4, 5, std::nullopt}}},
      {"the same picture shares a batch, another one does not",
       [&](OverlayState& o) {
         o.push(picture_instance(1.0f), 1);
         o.push(picture_instance(0.5f), 1);
         o.push(picture_instance(1.0f), 2);
         // Picture 1 was used before, but picture 2 lies between, so this quad gets its own batch
         // {1, 3, 4}. The differing alphas of the first two quads don't split theirs.
         o.push(picture_instance(1.0f), 1);
       },
       4,
       {{1, 0, 2, std::nullopt}, {2, 2, 3, std::nullopt}, {1, 3, 4, std::nullopt}}},
      {"alpha 0 pushes nothing and opens no batch",
       [&](OverlayState& o) {
         o.rect(r, 0.0f, {1.0f, 1.0f, 1.0f, 0.0f});
       },
       0,
       {}},
      {"opacity 0 pushes nothing and opens no batch",
       [&](OverlayState& o) {
         o.set_opacity(0.0f);
         o.rect(r, 0.0f, kInk);
         o.rect(r, 2.0f, kInk);
       },
       0,
       {}},
      {"a dropped quad between two rects leaves them in one batch",
       [&](OverlayState& o) {
         o.rect(r, 0.0f, kInk);
         // The alpha test has to come before the batch is chosen. If a dropped quad of picture 3
         // opened a batch first, the two rects would end up in separate batches instead of sharing
         // {0, 2}.
         o.push(picture_instance(0.0f), 3);
         o.push(picture_instance(-1.0f), 3);
         o.rect(r, 0.0f, {0.0f, 0.0f, 0.0f, -0.5f});
         o.rect(r, 0.0f, kInk);
       },
       2,
       {{std::nullopt, 0, 2, std::nullopt}}},
      {"a NaN alpha is dropped",
       [&](OverlayState& o) {
         // NaN fails every ordered comparison, so a test of the form "alpha > 0" drops it, while
         // "alpha <= 0" used as the reason to drop would let it through.
         o.rect(r, 0.0f, {0.0f, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()});
         o.push(picture_instance(std::numeric_limits<float>::quiet_NaN()), 0);
       },
       0,
       {}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new state, so blend, opacity and batches can't leak from one case into the
    // next.
    OverlayState o;
    o.begin_frame(0.0, 0.0f, view_at_scale(1.0f), false);
    c.draw(o);
    EXPECT_EQ(o.draw_list.instances.size(), c.instances);
    EXPECT_EQ(o.draw_list.batches, c.batches);
  }
}

TEST(OverlayTest, OpacityMultipliesAlpha) {
  OverlayState o;
  o.begin_frame(0.0, 0.0f, view_at_scale(1.0f), false);
  o.set_opacity(0.5f);
  o.rect({0.0f, 0.0f, 2.0f, 2.0f}, 0.0f, {0.1f, 0.2f, 0.3f, 0.8f});
  ASSERT_EQ(o.draw_list.instances.size(), 1u);
  const Instance& i = o.draw_list.instances[0];
  EXPECT_EQ(i.color[0], 0.1f);
  EXPECT_EQ(i.color[1], 0.2f);
  EXPECT_EQ(i.color[2], 0.3f);
  // 0.8 times 0.5 gives 0.4, compared with a tolerance because the product is rounded. The colour
  // channels above are compared exactly: they are stored as given, not multiplied by alpha.
  EXPECT_FLOAT_EQ(i.color[3], 0.4f);
}

// The first frame moves the state away from its defaults, so a reset that begin_frame misses shows
// in the second. Blend, opacity, the clicked link and the chrome flag go back; time, view and
// reduced motion take the new arguments.
TEST(OverlayTest, BeginFrameResetsTheFrameState) {
  OverlayState o;
  o.begin_frame(1.0, 0.016f, view_at_scale(1.0f), false);
  o.set_blend(Blend::Exclusion);
  o.set_opacity(0.25f);
  o.rect({0.0f, 0.0f, 2.0f, 2.0f}, 0.0f, kInk);
  o.hit_region(7, {1.0f, 2.0f, 3.0f, 4.0f});
  o.links.clicked_id = 7;
  o.chrome.drawn = true;
  // Taken after drawing and compared after the next begin_frame: the list is emptied but its
  // storage is kept, so a frame of similar size need not allocate again.
  const size_t capacity = o.draw_list.instances.capacity();

  const ViewSize next = view_at_scale(2.0f);
  o.begin_frame(1.5, 0.02f, next, true);
  EXPECT_EQ(o.now, 1.5);
  EXPECT_EQ(o.dt, 0.02f);
  EXPECT_EQ(o.view.pixel_density, 2.0f);
  EXPECT_EQ(o.view.pixel_width, 200u);
  EXPECT_TRUE(o.reduced_motion);
  EXPECT_FALSE(o.draw_list.blend.has_value());
  EXPECT_EQ(o.draw_list.opacity, 1.0f);
  EXPECT_TRUE(o.draw_list.instances.empty());
  EXPECT_TRUE(o.draw_list.batches.empty());
  EXPECT_EQ(o.draw_list.instances.capacity(), capacity);
  EXPECT_FALSE(o.links.clicked_id.has_value());
  EXPECT_FALSE(o.chrome.drawn);
  // Frame N's regions are the previous list in frame N + 1.
  EXPECT_TRUE(o.draw_list.hit_regions.empty());
  ASSERT_EQ(o.draw_list.previous_hit_regions.size(), 1u);
  EXPECT_EQ(o.draw_list.previous_hit_regions[0].id, 7u);
  EXPECT_EQ(o.draw_list.previous_hit_regions[0].rect, (Rect{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(o.draw_list.previous_hit_regions[0].active, 1);

  // Region 8 replaces region 7 in the previous list instead of joining it. The frame begun next
  // records no region, so the begin_frame after that leaves the previous list empty: regions last
  // exactly one frame.
  o.hit_region(8, {0.0f, 0.0f, 1.0f, 1.0f});
  o.begin_frame(2.0, 0.02f, next, false);
  ASSERT_EQ(o.draw_list.previous_hit_regions.size(), 1u);
  EXPECT_EQ(o.draw_list.previous_hit_regions[0].id, 8u);
  o.begin_frame(2.5, 0.02f, next, false);
  EXPECT_TRUE(o.draw_list.previous_hit_regions.empty());
}

// The input rect and border are in logical units, the expected values in pixels. Both rects are x,
// y, width, height.
struct RectCase {
  std::string name;
  float scale;
  Rect rect;
  float border;
  float expected_rect[4];
  float expected_border;
};

// A filled rect has its edges rounded, not its size, and covers at least one pixel each way. In
// "edges snap separately", x runs from 0.4 to 2.6 and snaps to 0 and 3, so it is 3 wide although
// its width of 2.2 would round to 2; y runs from 0.6 to 3.4 and snaps to 1 and 3, so it is 2 high.
// An outline is just multiplied by the scale, border included.
TEST(OverlayTest, RectangleGeometry) {
  const std::vector<RectCase> cases = {
      {"a 0.2-wide filled rect covers one pixel", 1.0f, {0.0f, 0.0f, 0.2f, 0.2f}, 0.0f, {0, 0, 1, 1}, 0.0f},
      {"a sliver inside a pixel keeps one pixel", 1.0f, {3.6f, 0.1f, 0.2f, 0.3f}, 0.0f, {4, 0, 1, 1}, 0.0f},
      {"halves go away from zero", 1.0f, {0.5f, 1.5f, 2.0f, 1.0f}, 0.0f, {1, 2, 2, 1}, 0.0f},
      {"negative halves go away from zero", 1.0f, {-0.5f, -1.5f, 1.0f, 1.0f}, 0.0f, {-1, -2, 2, 1}, 0.0f},
      {"edges snap separately", 1.0f, {0.4f, 0.6f, 2.2f, 2.8f}, 0.0f, {0, 1, 3, 2}, 0.0f},
      {"scale 2", 2.0f, {0.25f, 0.75f, 1.1f, 0.3f}, 0.0f, {1, 2, 2, 1}, 0.0f},
      {"scale 2, whole units", 2.0f, {10.0f, 5.0f, 20.0f, 7.5f}, 0.0f, {20, 10, 40, 15}, 0.0f},
      {"an outline is not snapped", 2.0f, {0.3f, 0.7f, 0.2f, 10.25f}, 1.0f, {0.6f, 1.4f, 0.4f, 20.5f}, 2.0f},
      {"an outline at scale 1.5", 1.5f, {1.0f, 2.0f, 3.0f, 4.0f}, 0.5f, {1.5f, 3.0f, 4.5f, 6.0f}, 0.75f},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayState o;
    o.begin_frame(0.0, 0.0f, view_at_scale(c.scale), false);
    o.rect(c.rect, c.border, kInk);
    ASSERT_EQ(o.draw_list.instances.size(), 1u);
    const Instance& i = o.draw_list.instances[0];
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(i.rect[k], c.expected_rect[k]) << k;
    EXPECT_EQ(i.shape[0], 0.0f);
    EXPECT_FLOAT_EQ(i.shape[1], c.expected_border);
    EXPECT_EQ(i.shape[2], 0.0f);
    EXPECT_EQ(i.shape[3], 0.0f);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(i.uv[k], 0.0f);
      EXPECT_EQ(i.bands[k], 0.0f);
    }
    EXPECT_EQ(i.data[0], KIND_RECT);
    // The three words are ORed together, so one comparison shows that they are all zero.
    EXPECT_EQ(i.data[1] | i.data[2] | i.data[3], 0u);
    EXPECT_EQ(i.color[3], 1.0f);
  }
}

// The corner radius is carried in pixels (logical units times the render
// scale); the geometry is the plain rectangle's.
TEST(OverlayTest, RoundedRectangleRadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float scale, radius, border, expected_radius;
  };
  // A radius of 3 at scale 1.5 becomes 4.5 pixels, with or without a border. Negative and NaN
  // radii become 0, which is a plain rectangle.
  const Case cases[] = {
      {1.0f, 8.0f, 0.0f, 8.0f}, {2.0f, 8.0f, 0.0f, 16.0f}, {1.5f, 3.0f, 1.0f, 4.5f},
      {1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, -4.0f, 0.0f, 0.0f}, {1.0f, nan, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " radius " << c.radius << " border " << c.border);
    OverlayState rounded, plain;
    rounded.begin_frame(0.0, 0.0f, view_at_scale(c.scale), false);
    plain.begin_frame(0.0, 0.0f, view_at_scale(c.scale), false);
    rounded.rounded_rect({1.3f, 2.0f, 20.0f, 10.6f}, c.radius, c.border, kInk);
    plain.rect({1.3f, 2.0f, 20.0f, 10.6f}, c.border, kInk);
    ASSERT_EQ(rounded.draw_list.instances.size(), 1u);
    const Instance& i = rounded.draw_list.instances[0];
    EXPECT_FLOAT_EQ(i.shape[0], c.expected_radius);
    // With the radius cleared, the copy has to match the plain rect byte for byte. This covers
    // every other field at once, including ones added to Instance later.
    Instance same_but_radius = i;
    same_but_radius.shape[0] = 0.0f;
    EXPECT_EQ(std::memcmp(&same_but_radius, &plain.draw_list.instances[0], sizeof(Instance)), 0);
  }
}

// Emptiness is judged on the given size, before a filled rect is widened to one pixel: a width of
// 0.2 is drawn, a width of 0 is not. Negative and NaN sizes count as empty, for outlines too.
TEST(OverlayTest, EmptyRectanglesPushNothing) {
  const std::vector<Rect> empty = {{0.0f, 0.0f, 0.0f, 5.0f},
                                   {0.0f, 0.0f, 5.0f, 0.0f},
                                   {0.0f, 0.0f, -1.0f, 5.0f},
                                   {0.0f, 0.0f, 5.0f, std::numeric_limits<float>::quiet_NaN()}};
  for (float border : {0.0f, 1.0f}) {
    for (const Rect& r : empty) {
      OverlayState o;
      o.rect(r, border, kInk);
      EXPECT_TRUE(o.draw_list.instances.empty()) << r.width << " x " << r.height << " border " << border;
      EXPECT_TRUE(o.draw_list.batches.empty());
    }
  }
  // An outline of the same size as the one-pixel filled rect is kept.
  OverlayState o;
  o.rect({0.0f, 0.0f, 0.2f, 0.2f}, 1.0f, kInk);
  EXPECT_EQ(o.draw_list.instances.size(), 1u);
}

// The number goes into x, so instances at different positions in a list differ and equal positions
// in two lists match until a test changes one.
Instance numbered(float n) {
  Instance inst{};
  inst.rect[0] = n;
  inst.color[3] = 1.0f;
  return inst;
}

std::vector<Instance> numbered_list(int count) {
  std::vector<Instance> list;
  for (int i = 0; i < count; ++i) list.push_back(numbered(static_cast<float>(i)));
  return list;
}

struct ChangeCase {
  std::string name;
  std::vector<Instance> previous;
  std::vector<Instance> current;
  // The half-open range of current to upload. Equal bounds mean there is nothing to upload.
  uint32_t begin;
  uint32_t end;
};

// With equal lengths the range runs from the first difference to just past the last, so changes at
// 2 and 5 give 2 to 6 and include the unchanged 3 and 4. With different lengths it runs from the
// first difference to the end of the current list: a change at 1 in a list cut to five gives 1 to
// 5, not 1 to 2. When nothing differs, both bounds are the current length.
TEST(OverlayTest, ChangedInstanceRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Instance> eight = numbered_list(8);
  // The list is taken by value, so eight stays unchanged for the other cases and calls can be
  // nested to change two entries.
  auto with = [&](std::vector<Instance> list, size_t index, const std::function<void(Instance&)>& change) {
    change(list[index]);
    return list;
  };
  const std::vector<ChangeCase> cases = {
      {"identical", eight, eight, 8, 8},
      {"both empty", {}, {}, 0, 0},
      {"first upload", {}, eight, 0, 8},
      {"one appended", numbered_list(7), eight, 7, 8},
      {"changes in the middle", eight,
       with(with(eight, 2, [](Instance& i) { i.color[0] = 0.5f; }), 5, [](Instance& i) { i.shape[1] = 1.0f; }), 2, 6},
      {"a change at the end", eight, with(eight, 7, [](Instance& i) { i.uv[3] = 1.0f; }), 7, 8},
      {"a change at the start", eight, with(eight, 0, [](Instance& i) { i.bands[0] = 1.0f; }), 0, 1},
      {"a data word", eight, with(eight, 4, [](Instance& i) { i.data[3] = 1; }), 4, 5},
      {"shorter with the same prefix", eight, numbered_list(5), 5, 5},
      {"shorter with a change", eight, with(numbered_list(5), 1, [](Instance& i) { i.rect[2] = 3.0f; }), 1, 5},
      {"longer with a change", numbered_list(5), with(eight, 3, [](Instance& i) { i.rect[2] = 3.0f; }), 3, 8},
      {"a NaN is never equal", with(eight, 3, [&](Instance& i) { i.color[1] = nan; }),
       with(eight, 3, [&](Instance& i) { i.color[1] = nan; }), 3, 4},
      {"negative zero equals zero", eight, with(eight, 6, [](Instance& i) { i.uv[0] = -0.0f; }), 8, 8},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Floats are compared by value, not by bytes. A NaN instance is therefore reported each time
    // even if its bits are the same, while -0 against 0 is not reported.
    const InstanceRange range = changed_instances(c.previous, c.current);
    EXPECT_EQ(range.begin, c.begin);
    EXPECT_EQ(range.end, c.end);
    EXPECT_EQ(range.empty(), c.begin == c.end);
  }
}

// Pictures without a size or with a size of zero are registered and drawn: a
// missing size is the default viewport of 100 units, and each side of the
// intrinsic size is raised to 0.001 when the picture is fitted into its box
// (10, 10, 114, 22) at scale 1.
TEST(OverlayTest, PicturesWithoutAreaAreRegisteredAndDrawn) {
  struct Case {
    const char* what;
    std::string_view source;
    float intrinsic_width, intrinsic_height;
    std::array<float, 4> rect;  // pixels
  };
  // In the first case the scale is the smaller of 114 / 100 and 22 / 100, so 0.22, which makes a
  // 22 x 22 square. The 92 units left over are halved, so x is 10 + 46 = 56.
  const Case cases[] = {
      {"no size: 100 x 100, a 22-unit square in the middle",
       R"(<svg xmlns="http://www.w3.org/2000/svg"/>)",
       100.0f,
       100.0f,
       {56.0f, 10.0f, 22.0f, 22.0f}},
      {"zero size: a square of 0.001, scaled by 22000",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)",
       0.0f,
       0.0f,
       {56.0f, 10.0f, 22.0f, 22.0f}},
      // 0.001 x 4 scaled by 5.5: 0.0055 wide at x = 66.99725, one pixel at 67.
      {"zero width: one pixel wide",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="4"/>)",
       0.0f,
       4.0f,
       {67.0f, 10.0f, 1.0f, 22.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverlayState overlay;
    // The sources are string literals with static storage, so their bytes outlast the overlay they
    // are registered with.
    Result<uint32_t> index = overlay.register_svg({reinterpret_cast<const uint8_t*>(c.source.data()), c.source.size()});
    ASSERT_TRUE(index) << index.error();
    // Registration keeps the size as parsed, zeros included. The minimum of 0.001 is applied on
    // each draw and not written back.
    EXPECT_EQ(overlay.pictures[index.value()].intrinsic_width, c.intrinsic_width);
    EXPECT_EQ(overlay.pictures[index.value()].intrinsic_height, c.intrinsic_height);
    overlay.begin_frame(0.0, 0.0f, view_at_scale(1.0f), false);
    // Without a renderer the rasterising step is skipped, but the quad is still pushed, which lets
    // the geometry be checked here.
    overlay.picture(index.value(), {10.0f, 10.0f, 114.0f, 22.0f}, kInk, true);
    ASSERT_EQ(overlay.draw_list.instances.size(), 1u);
    const Instance& drawn = overlay.draw_list.instances[0];
    EXPECT_EQ(drawn.data[0], KIND_TINTED_IMAGE);
    EXPECT_EQ((std::array<float, 4>{drawn.rect[0], drawn.rect[1], drawn.rect[2], drawn.rect[3]}), c.rect);
  }
}

TEST(OverlayTest, GrownCapacityIsThePowerOfTwoNotBelow) {
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {{0, 1},     {1, 1},     {2, 2},         {3, 4},
                                                            {256, 256}, {257, 512}, {16385, 32768}, {65536, 65536}};
  // Zero gives 1, so the capacity is not zero even for an empty list. An exact power of two stays
  // as it is, and one more doubles it: 256 stays 256, 257 gives 512.
  for (auto [n, expected] : cases) EXPECT_EQ(grown_capacity(n), expected) << n;
}

// The app's handle reaches the same state as the host's own calls: each draw
// through it pushes what the direct call pushes, with every argument in its
// place, and its accessors read the frame begun.
TEST(OverlayTest, HandleDrawsWhatTheStateDraws) {
  static constexpr std::string_view kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4"/>)";
  const std::span<const uint8_t> svg{reinterpret_cast<const uint8_t*>(kSvg.data()), kSvg.size()};
  const TextStyle style{0, 0.5f, 20.0f, 16.0f, false};
  // The two functions of a case have to make the same calls with the same arguments. A change to
  // one needs the same change in the other, or the comparison fails for the wrong reason.
  struct HandleCase {
    std::string name;
    std::function<void(Overlay&)> through_handle;
    std::function<void(OverlayState&)> direct;
  };
  const std::vector<HandleCase> cases = {
      {"rect",
       [](Overlay& o) {
         o.rect({1.5f, 2.0f, 30.0f, 4.0f}, 0.0f, kInk);
       },
       [](OverlayState& o) {
         o.rect({1.5f, 2.0f, 30.0f, 4.0f}, 0.0f, kInk);
       }},
      {"rounded outline",
       [](Overlay& o) {
         o.rounded_rect({3.0f, 4.0f, 20.0f, 10.0f}, 5.0f, 1.5f, kInk);
       },
       [](OverlayState& o) {
         o.rounded_rect({3.0f, 4.0f, 20.0f, 10.0f}, 5.0f, 1.5f, kInk);
       }},
      {"blend and opacity",
       [](Overlay& o) {
         o.set_blend(Blend::Exclusion);
         o.set_opacity(0.25f);
         o.rect({0.0f, 0.0f, 8.0f, 8.0f}, 0.0f, kInk);
       },
       [](OverlayState& o) {
         o.set_blend(Blend::Exclusion);
         o.set_opacity(0.25f);
         o.rect({0.0f, 0.0f, 8.0f, 8.0f}, 0.0f, kInk);
       }},
      {"hit region",
       [](Overlay& o) {
         o.hit_region(7, {1.0f, 2.0f, 3.0f, 4.0f});
       },
       [](OverlayState& o) {
         o.hit_region(7, {1.0f, 2.0f, 3.0f, 4.0f});
       }},
      {"text with a link",
       [&](Overlay& o) {
         // A failed ASSERT inside a lambda returns from that lambda alone, so the comparisons in
         // the loop below still run.
         ASSERT_TRUE(o.load_font(embedded_font(), 600.0f));
         o.text(o.layout(TextSpec{"Hi", uint32_t{9}}, style), 10.0f, 20.0f, kInk);
       },
       [&](OverlayState& o) {
         ASSERT_TRUE(o.load_font(embedded_font(), 600.0f));
         o.text(o.layout(TextSpec{"Hi", uint32_t{9}}, style), 10.0f, 20.0f, kInk);
       }},
      {"picture",
       [&](Overlay& o) {
         Result<uint32_t> index = o.register_svg(svg);
         ASSERT_TRUE(index);
         // The 8 x 4 picture is scaled by 2 to 16 x 8 and centred at (2, 7). At density 2 that is
         // 32 x 16 pixels at (4, 14), so swapped box arguments would change the instance.
         o.picture(index.value(), {2.0f, 3.0f, 16.0f, 16.0f}, kInk, true);
       },
       [&](OverlayState& o) {
         Result<uint32_t> index = o.register_svg(svg);
         ASSERT_TRUE(index);
         o.picture(index.value(), {2.0f, 3.0f, 16.0f, 16.0f}, kInk, true);
       }},
  };
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two separate states, begun with identical values, so that any difference afterwards comes
    // from the handle. The handle holds a plain pointer, so via has to outlive it.
    OverlayState via, direct;
    via.begin_frame(2.5, 0.25f, view_at_scale(2.0f), true);
    direct.begin_frame(2.5, 0.25f, view_at_scale(2.0f), true);
    Overlay handle{&via};
    c.through_handle(handle);
    c.direct(direct);
    // This has to stop the test on a mismatch, because the memcmp below reads as many instances
    // from direct as via holds.
    ASSERT_EQ(via.draw_list.instances.size(), direct.draw_list.instances.size());
    // Two empty results would compare equal, so each case has to record something. Hit regions
    // count as well, since the "hit region" case pushes no instance.
    EXPECT_FALSE(via.draw_list.instances.empty() && via.draw_list.hit_regions.empty());
    EXPECT_EQ(std::memcmp(via.draw_list.instances.data(), direct.draw_list.instances.data(),
                          via.draw_list.instances.size() * sizeof(Instance)),
              0);
    EXPECT_EQ(via.draw_list.batches, direct.draw_list.batches);
    ASSERT_EQ(via.draw_list.hit_regions.size(), direct.draw_list.hit_regions.size());
    for (size_t i = 0; i < via.draw_list.hit_regions.size(); ++i) {
      EXPECT_EQ(via.draw_list.hit_regions[i].id, direct.draw_list.hit_regions[i].id);
      EXPECT_EQ(via.draw_list.hit_regions[i].rect, direct.draw_list.hit_regions[i].rect);
    }
    EXPECT_EQ(via.draw_list.blend, direct.draw_list.blend);
    EXPECT_EQ(via.draw_list.opacity, direct.draw_list.opacity);
    // 2.5 and 0.25 are exact in binary, so plain equality is enough.
    EXPECT_EQ(handle.time(), 2.5);
    EXPECT_EQ(handle.dt(), 0.25f);
    EXPECT_TRUE(handle.reduced_motion());
    // Comparing addresses shows that the handle returns the state's own view and not a copy.
    EXPECT_EQ(&handle.view(), &via.view);
    EXPECT_EQ(handle.view().pixel_density, 2.0f);
  }
}

}  // namespace
}  // namespace kestro
