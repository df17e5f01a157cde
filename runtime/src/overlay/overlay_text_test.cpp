// Text on the overlay without a GPU: the block cache (bounded: unused blocks
// are dropped), link states, and the quads and hit regions a block pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/src/alloc/alloc.h"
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
  OverlayState overlay;
  uint32_t font = 0;
  TextRig() {
    auto loaded = overlay.load_font(embedded_font(), 400.0f);
    EXPECT_TRUE(loaded) << loaded.error();
    font = loaded ? loaded.value() : 0;
    overlay.begin_frame(0.0, 0.0f, view(1.0f), false);
  }
  TextStyle style(float size = 14.0f) const { return TextStyle{font, -0.2f, 22.0f, size, false}; }
  void next_frame() { overlay.begin_frame(0.0, 1.0f / 60.0f, view(1.0f), false); }
};

// The heap bytes the block cache holds: its lists, the map's buckets and
// nodes (approximately), and every block's own lists.
size_t block_cache_bytes(const OverlayState& overlay) {
  size_t bytes = overlay.typeset.blocks.capacity() * sizeof(TextBlock) +
                 overlay.typeset.block_slots.capacity() * sizeof(TextBlockSlot) +
                 overlay.typeset.free_blocks.capacity() * sizeof(uint32_t) +
                 overlay.typeset.block_cache.bucket_count() * sizeof(void*) +
                 overlay.typeset.block_cache.size() * (sizeof(void*) + sizeof(std::pair<const uint64_t, uint32_t>));
  for (const TextBlock& b : overlay.typeset.blocks) {
    bytes += b.glyphs.capacity() * sizeof(PlacedGlyph) + b.runs.capacity() * sizeof(TextRun) +
             b.link_targets.capacity() * sizeof(LinkTarget) + b.lines.capacity() * sizeof(TextLine) +
             b.spans.capacity() * sizeof(LinkSpan);
    for (const LinkTarget& target : b.link_targets) bytes += target.url.capacity();
  }
  return bytes;
}

void expect_same_block(const TextBlock& a, const TextBlock& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.size, b.size);
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
  for (size_t i = 0; i < a.glyphs.size(); ++i) {
    EXPECT_EQ(a.glyphs[i].glyph, b.glyphs[i].glyph) << i;
    EXPECT_EQ(a.glyphs[i].pen_x, b.glyphs[i].pen_x) << i;
    EXPECT_EQ(a.glyphs[i].baseline, b.glyphs[i].baseline) << i;
    EXPECT_EQ(a.glyphs[i].advance, b.glyphs[i].advance) << i;
  }
  ASSERT_EQ(a.lines.size(), b.lines.size());
  for (size_t i = 0; i < a.lines.size(); ++i) EXPECT_EQ(a.lines[i].width, b.lines[i].width) << i;
  ASSERT_EQ(a.spans.size(), b.spans.size());
  for (size_t i = 0; i < a.spans.size(); ++i) {
    EXPECT_EQ(a.spans[i].rect, b.spans[i].rect) << i;
    EXPECT_EQ(a.spans[i].id, b.spans[i].id) << i;
  }
}

TEST(OverlayText, TheSameSpecAndStyleGiveTheSameBlock) {
  TextRig rig;
  const TextSpec spec{"studio", {}, std::nullopt, std::nullopt};
  const uint32_t a = rig.overlay.layout(spec, rig.style());
  const uint32_t b = rig.overlay.layout(TextSpec{std::string("studio"), {}, std::nullopt, std::nullopt}, rig.style());
  EXPECT_EQ(a, b);
  EXPECT_EQ(rig.overlay.typeset.blocks.size(), 1u);
  EXPECT_NE(rig.overlay.layout(spec, rig.style(13.0f)), a);
  EXPECT_EQ(rig.overlay.typeset.blocks.size(), 2u);
}

TEST(OverlayText, ABlockPushesOneGlyphQuadPerInkedGlyphAndItsLinkRegions) {
  TextRig rig;
  const uint32_t block = rig.overlay.layout(
      TextSpec{"mail us", std::string_view("mailto:studio@vitrel.example"), std::nullopt, std::nullopt}, rig.style());
  const uint32_t id = url_link_id("mailto:studio@vitrel.example");
  ASSERT_TRUE(rig.overlay.links.states.count(id));
  EXPECT_EQ(rig.overlay.links.states.at(id).url, "mailto:studio@vitrel.example");

  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  ASSERT_EQ(rig.overlay.draw_list.instances.size(), 6u);  // the space has no outline
  for (const Instance& q : rig.overlay.draw_list.instances) {
    EXPECT_EQ(q.data[0], KIND_GLYPH);
    EXPECT_FLOAT_EQ(q.color[3], 0.78f);
  }
  ASSERT_EQ(rig.overlay.draw_list.batches.size(), 1u);
  ASSERT_EQ(rig.overlay.draw_list.hit_regions.size(), 1u);
  const HitRegion& region = rig.overlay.draw_list.hit_regions[0];
  const LinkSpan& span = rig.overlay.typeset.blocks[block].spans[0];
  EXPECT_EQ(region.id, id);
  EXPECT_FLOAT_EQ(region.rect.x, span.rect.x + 10.0f);
  EXPECT_FLOAT_EQ(region.rect.y, span.rect.y + 20.0f);
  EXPECT_FLOAT_EQ(region.rect.width, span.rect.width);

  // Glyphs are built once: drawing again, at another scale, appends nothing.
  const size_t bands = rig.overlay.typeset.glyphs.bands.size(), curves = rig.overlay.typeset.glyphs.curves.size();
  rig.overlay.begin_frame(0.0, 0.0f, view(2.0f), false);
  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  EXPECT_EQ(rig.overlay.typeset.glyphs.bands.size(), bands);
  EXPECT_EQ(rig.overlay.typeset.glyphs.curves.size(), curves);
  EXPECT_EQ(rig.overlay.draw_list.instances.size(), 6u);
}

TEST(OverlayText, OpacityAndAlphaZeroPushNoQuadsButKeepTheRegions) {
  TextRig rig;
  const uint32_t block = rig.overlay.layout(TextSpec{"go", uint32_t{5}, std::nullopt, std::nullopt}, rig.style());
  rig.overlay.set_opacity(0.0f);
  rig.overlay.text(block, 0.0f, 0.0f, {1, 1, 1, 1});
  EXPECT_TRUE(rig.overlay.draw_list.instances.empty());
  EXPECT_TRUE(rig.overlay.draw_list.batches.empty());
  ASSERT_EQ(rig.overlay.draw_list.hit_regions.size(), 1u);
  EXPECT_EQ(rig.overlay.draw_list.hit_regions[0].id, 5u);
}

TEST(OverlayText, AFontThatIsNotLoadedLaysOutAnEmptyLine) {
  OverlayState overlay;
  overlay.begin_frame(0.0, 0.0f, view(1.0f), false);
  const uint32_t block = overlay.layout(TextSpec{"text", {}, std::nullopt, std::nullopt}, TextStyle{3, 0, 22, 14});
  EXPECT_TRUE(overlay.typeset.blocks[block].glyphs.empty());
  EXPECT_FLOAT_EQ(overlay.typeset.blocks[block].height, 22.0f);
  overlay.text(block, 0.0f, 0.0f, {1, 1, 1, 1});
  overlay.text(block + 7, 0.0f, 0.0f, {1, 1, 1, 1});  // not a block of this overlay
  EXPECT_TRUE(overlay.draw_list.instances.empty());
}

// A changing figure: a new string every frame, drawn once and never again.
// The cache stays flat: after a warm-up its block count, its storage and its
// bytes never exceed what the warm-up reached, over 100,000 frames.
TEST(OverlayText, ANewStringEveryFrameKeepsTheCacheFlat) {
  TextRig rig;
  const uint64_t bound = kTextBlockIdleFrames + kTextBlockSweepFrames + 1;
  char figure[32];
  size_t warm_blocks = 0, warm_capacity = 0, warm_buckets = 0, warm_bytes = 0;
  for (int frame = 0; frame < 100000; ++frame) {
    rig.next_frame();
    std::snprintf(figure, sizeof figure, "%06d fps", frame);
    const uint32_t block = rig.overlay.layout(TextSpec{figure, {}, std::nullopt, std::nullopt}, rig.style());
    rig.overlay.text(block, 10.0f, 10.0f, {0.1f, 0.1f, 0.1f, 1.0f});
    ASSERT_EQ(rig.overlay.draw_list.instances.size(), 9u) << frame;  // the space has no outline
    if (frame < 1000) {
      warm_blocks = std::max(warm_blocks, rig.overlay.typeset.blocks.size());
      warm_capacity = std::max(warm_capacity, rig.overlay.typeset.blocks.capacity());
      warm_buckets = std::max(warm_buckets, rig.overlay.typeset.block_cache.bucket_count());
      warm_bytes = std::max(warm_bytes, block_cache_bytes(rig.overlay));
      continue;
    }
    ASSERT_LE(rig.overlay.typeset.block_cache.size(), bound) << frame;
    ASSERT_LE(rig.overlay.typeset.blocks.size(), warm_blocks) << frame;
    ASSERT_LE(rig.overlay.typeset.blocks.capacity(), warm_capacity) << frame;
    ASSERT_LE(rig.overlay.typeset.block_cache.bucket_count(), warm_buckets) << frame;
    if (frame % 7 == 0) {  // the bytes take a walk over the blocks
      ASSERT_LE(block_cache_bytes(rig.overlay), warm_bytes) << frame;
    }
  }
  EXPECT_LE(warm_blocks, bound);
}

// Texts drawn every frame keep their blocks while others come and go: one laid
// out every frame, one laid out once and drawn by its index (as the chrome
// does); neither is laid out again.
TEST(OverlayText, TextsUsedEveryFrameKeepTheirBlocks) {
  TextRig rig;
  const TextSpec title{"studio", {}, std::nullopt, std::nullopt};
  const uint32_t steady = rig.overlay.layout(title, rig.style());
  const uint32_t held = rig.overlay.layout(TextSpec{"held", {}, std::nullopt, std::nullopt}, rig.style());
  const PlacedGlyph* steady_glyphs = rig.overlay.typeset.blocks[steady].glyphs.data();
  const PlacedGlyph* held_glyphs = rig.overlay.typeset.blocks[held].glyphs.data();
  char figure[32];
  for (int frame = 0; frame < 1000; ++frame) {
    rig.next_frame();
    ASSERT_EQ(rig.overlay.layout(title, rig.style()), steady) << frame;
    rig.overlay.text(steady, 0.0f, 0.0f, {0, 0, 0, 1});
    rig.overlay.text(held, 0.0f, 30.0f, {0, 0, 0, 1});
    std::snprintf(figure, sizeof figure, "%d", frame);
    rig.overlay.text(rig.overlay.layout(TextSpec{figure, {}, std::nullopt, std::nullopt}, rig.style()), 0, 60,
                     {0, 0, 0, 1});
    ASSERT_EQ(rig.overlay.draw_list.instances.size() - std::string_view(figure).size(), 10u) << frame;
  }
  EXPECT_EQ(rig.overlay.typeset.blocks[steady].glyphs.data(), steady_glyphs);
  EXPECT_EQ(rig.overlay.typeset.blocks[held].glyphs.data(), held_glyphs);
}

// A block goes once it has been unused for longer than the limit: its index
// draws nothing, and laying the text out again gives the same block, which
// draws the same quads and regions.
TEST(OverlayText, ABlockUnusedForLongerThanTheLimitIsDroppedAndLaidOutAgainTheSame) {
  TextRig rig;
  const TextSpec spec{"mail us", std::string_view("mailto:studio@vitrel.example"), std::nullopt, std::nullopt};
  const uint32_t block = rig.overlay.layout(spec, rig.style());
  const TextBlock original = rig.overlay.typeset.blocks[block];
  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  const std::vector<Instance> quads = rig.overlay.draw_list.instances;
  const std::vector<HitRegion> regions = rig.overlay.draw_list.hit_regions;
  ASSERT_EQ(quads.size(), 6u);

  // Unused for the limit: still cached.
  for (uint64_t i = 0; i < kTextBlockIdleFrames; ++i) rig.next_frame();
  ASSERT_EQ(rig.overlay.typeset.block_cache.size(), 1u);
  // Unused for longer: dropped by the next sweep at the latest.
  for (uint64_t i = 0; i < kTextBlockSweepFrames; ++i) rig.next_frame();
  EXPECT_TRUE(rig.overlay.typeset.block_cache.empty());
  EXPECT_TRUE(rig.overlay.typeset.blocks[block].glyphs.empty());
  rig.overlay.text(block, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  EXPECT_TRUE(rig.overlay.draw_list.instances.empty());
  EXPECT_TRUE(rig.overlay.draw_list.hit_regions.empty());

  const uint32_t again = rig.overlay.layout(spec, rig.style());
  EXPECT_EQ(rig.overlay.typeset.blocks.size(), 1u);  // the dropped block's slot
  expect_same_block(rig.overlay.typeset.blocks[again], original);
  rig.overlay.text(again, 10.0f, 20.0f, {0.1f, 0.1f, 0.1f, 0.78f});
  ASSERT_EQ(rig.overlay.draw_list.instances.size(), quads.size());
  for (size_t i = 0; i < quads.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rig.overlay.draw_list.instances[i].rect[k], quads[i].rect[k]) << i;
      EXPECT_EQ(rig.overlay.draw_list.instances[i].bands[k], quads[i].bands[k]) << i;
    }
  }
  ASSERT_EQ(rig.overlay.draw_list.hit_regions.size(), regions.size());
  EXPECT_EQ(rig.overlay.draw_list.hit_regions[0].rect, regions[0].rect);
  EXPECT_EQ(rig.overlay.links.states.at(url_link_id("mailto:studio@vitrel.example")).url,
            "mailto:studio@vitrel.example");
}

// The runtime's own labels are read by index across frames without being drawn
// every frame (the chrome's narrow labels in a wide view, the frame graph's
// texts): they stay however long they wait.
TEST(OverlayText, TheChromesAndTheFrameGraphsLabelsAreNeverDropped) {
  OverlayState overlay;
  ChromeConfig config;
  config.links = {{"first", "https://first.example/"}, {"second", "https://second.example/"}};
  ASSERT_TRUE(overlay.set_chrome(config));
  ASSERT_TRUE(overlay.set_frame_graph(config));
  std::vector<TextBlock> laid;
  for (const auto& pair : overlay.chrome.installed->link_blocks)
    for (uint32_t block : pair) laid.push_back(overlay.typeset.blocks[block]);
  for (uint32_t block : overlay.frame_graph->blocks) laid.push_back(overlay.typeset.blocks[block]);
  for (uint64_t i = 0; i < 4 * (kTextBlockIdleFrames + kTextBlockSweepFrames); ++i) {
    overlay.begin_frame(0.0, 1.0f / 60.0f, view(1.0f), false);  // 400 wide: the narrow labels
    overlay.draw_chrome();
  }
  size_t k = 0;
  for (const auto& pair : overlay.chrome.installed->link_blocks)
    for (uint32_t block : pair) expect_same_block(overlay.typeset.blocks[block], laid[k++]);
  for (uint32_t block : overlay.frame_graph->blocks) expect_same_block(overlay.typeset.blocks[block], laid[k++]);
  // The wide labels, never drawn so far, draw.
  ViewSize wide = view(1.0f);
  wide.logical_width = 1000.0f;
  overlay.begin_frame(0.0, 1.0f / 60.0f, wide, false);
  overlay.draw_chrome();
  EXPECT_EQ(overlay.draw_list.hit_regions.size(), 2u);
  EXPECT_GT(overlay.draw_list.instances.size(), 10u);
}

// A steady frame allocates nothing, sweeps of the cache included.
TEST(OverlayText, SteadyFramesAllocateNothing) {
  if (!alloc::counting()) GTEST_SKIP() << "the counting allocator is not built in";
  TextRig rig;
  const TextSpec spec{"studio", uint32_t{3}, std::nullopt, std::nullopt};
  auto frame = [&] {
    rig.next_frame();
    rig.overlay.text(rig.overlay.layout(spec, rig.style()), 0.0f, 0.0f, {0, 0, 0, 1});
  };
  // Warm-up: the glyphs are built, the hit regions' lists grow.
  for (int i = 0; i < 3; ++i) frame();
  const alloc::Mark before = alloc::mark();
  for (uint64_t i = 0; i < 3 * kTextBlockSweepFrames; ++i) frame();
  EXPECT_EQ(alloc::since(before).thread, 0u);
}

}  // namespace
}  // namespace kestro
