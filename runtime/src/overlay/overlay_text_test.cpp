// Text on the overlay without a GPU: the block cache, link states, and the
// quads and hit regions a block pushes.
#include <gtest/gtest.h>

#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

ViewSize view(float scale) {
  ViewSize v;
  v.logical_width = 400.0f;
  v.logical_height = 200.0f;
  v.pixel_width = static_cast<uint32_t>(400.0f * scale);
  v.pixel_height = static_cast<uint32_t>(200.0f * scale);
  v.pixel_density = scale;
  return v;
}

struct TextRig {
  Overlay overlay;
  uint32_t font = 0;
  TextRig() {
    auto loaded = overlay.load_font(embedded_font(), 400.0f);
    EXPECT_TRUE(loaded) << loaded.error();
    font = loaded ? loaded.value() : 0;
    overlay.begin_frame(0.0, 0.0f, view(1.0f), false);
  }
  TextStyle style(float size = 14.0f) const { return TextStyle{font, -0.2f, 22.0f, size, false}; }
};

TEST(OverlayText, TheSameSpecAndStyleGiveTheSameBlock) {
  TextRig rig;
  const TextSpec spec{"studio", {}, std::nullopt, std::nullopt};
  const uint32_t a = rig.overlay.layout(spec, rig.style());
  const uint32_t b = rig.overlay.layout(TextSpec{std::string("studio"), {}, std::nullopt, std::nullopt}, rig.style());
  EXPECT_EQ(a, b);
  EXPECT_EQ(rig.overlay.blocks.size(), 1u);
  EXPECT_NE(rig.overlay.layout(spec, rig.style(13.0f)), a);
  EXPECT_EQ(rig.overlay.blocks.size(), 2u);
}

TEST(OverlayText, ABlockPushesOneGlyphQuadPerInkedGlyphAndItsLinkRegions) {
  TextRig rig;
  const uint32_t block = rig.overlay.layout(
      TextSpec{"mail us", std::string_view("mailto:studio@vitrel.example"), std::nullopt, std::nullopt}, rig.style());
  const uint32_t id = url_link_id("mailto:studio@vitrel.example");
  ASSERT_TRUE(rig.overlay.links.count(id));
  EXPECT_EQ(rig.overlay.links.at(id).url, "mailto:studio@vitrel.example");

  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  ASSERT_EQ(rig.overlay.instances.size(), 6u);  // the space has no outline
  for (const Instance& q : rig.overlay.instances) {
    EXPECT_EQ(q.data[0], KIND_GLYPH);
    EXPECT_FLOAT_EQ(q.color[3], 0.78f);
  }
  ASSERT_EQ(rig.overlay.batches.size(), 1u);
  ASSERT_EQ(rig.overlay.hit_regions.size(), 1u);
  const HitRegion& region = rig.overlay.hit_regions[0];
  const LinkSpan& span = rig.overlay.blocks[block].spans[0];
  EXPECT_EQ(region.id, id);
  EXPECT_FLOAT_EQ(region.rect.x, span.rect.x + 10.0f);
  EXPECT_FLOAT_EQ(region.rect.y, span.rect.y + 20.0f);
  EXPECT_FLOAT_EQ(region.rect.width, span.rect.width);

  // Glyphs are built once: drawing again, at another scale, appends nothing.
  const size_t bands = rig.overlay.glyphs.bands.size(), curves = rig.overlay.glyphs.curves.size();
  rig.overlay.begin_frame(0.0, 0.0f, view(2.0f), false);
  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  EXPECT_EQ(rig.overlay.glyphs.bands.size(), bands);
  EXPECT_EQ(rig.overlay.glyphs.curves.size(), curves);
  EXPECT_EQ(rig.overlay.instances.size(), 6u);
}

TEST(OverlayText, OpacityAndAlphaZeroPushNoQuadsButKeepTheRegions) {
  TextRig rig;
  const uint32_t block = rig.overlay.layout(TextSpec{"go", uint32_t{5}, std::nullopt, std::nullopt}, rig.style());
  rig.overlay.set_opacity(0.0f);
  rig.overlay.text(block, 0.0f, 0.0f, {1, 1, 1, 1});
  EXPECT_TRUE(rig.overlay.instances.empty());
  EXPECT_TRUE(rig.overlay.batches.empty());
  ASSERT_EQ(rig.overlay.hit_regions.size(), 1u);
  EXPECT_EQ(rig.overlay.hit_regions[0].id, 5u);
}

TEST(OverlayText, AFontThatIsNotLoadedLaysOutAnEmptyLine) {
  Overlay overlay;
  overlay.begin_frame(0.0, 0.0f, view(1.0f), false);
  const uint32_t block = overlay.layout(TextSpec{"text", {}, std::nullopt, std::nullopt}, TextStyle{3, 0, 22, 14});
  EXPECT_TRUE(overlay.blocks[block].glyphs.empty());
  EXPECT_FLOAT_EQ(overlay.blocks[block].height, 22.0f);
  overlay.text(block, 0.0f, 0.0f, {1, 1, 1, 1});
  overlay.text(block + 7, 0.0f, 0.0f, {1, 1, 1, 1});  // not a block of this overlay
  EXPECT_TRUE(overlay.instances.empty());
}

}  // namespace
}  // namespace kestro
