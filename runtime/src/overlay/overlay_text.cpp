// Text on the overlay: fonts in the overlay's list, laid-out blocks cached by
// digest (and dropped when unused for a while), glyphs built on first use, and
// the quads and hit regions of a block.
#include <utility>

#include "runtime/src/overlay/overlay.h"

namespace kestro {

// Turns text into stable indices that callers draw by. Blocks and their slots sit in two parallel
// arrays, so one index serves both, and the digest map leads from a text and style to that index.
// Laying out or drawing a block stamps it with the current frame, and the idle sweep reads that
// stamp to decide which indices to recycle. Fonts are only appended here, so a font's index is its
// position in the list.
Result<uint32_t> OverlayState::load_font(std::span<const uint8_t> bytes, std::optional<float> weight) {
  Result<Font> font = kestro::load_font(bytes, weight);
  if (!font) return Failure{font.error()};
  typeset.fonts.push_back(std::move(font.value()));
  return static_cast<uint32_t>(typeset.fonts.size() - 1);
}

uint32_t OverlayState::layout(const TextSpec& spec, const TextStyle& style) {
  // The digest alone decides a hit, so every input that changes the layout has to feed it.
  const uint64_t digest = text_block_digest(typeset.block_key0, typeset.block_key1, spec, style);
  if (auto found = typeset.block_cache.find(digest); found != typeset.block_cache.end()) {
    typeset.block_slots[found->second].last_used = frame_number;
    return found->second;
  }
  uint32_t index;
  // Freed indices are used up before the arrays grow, which keeps their size near the peak number
  // of live blocks.
  if (!typeset.free_blocks.empty()) {
    index = typeset.free_blocks.back();
    typeset.free_blocks.pop_back();
  } else {
    index = static_cast<uint32_t>(typeset.blocks.size());
    typeset.blocks.emplace_back();
    typeset.block_slots.emplace_back();
  }
  if (spec.font.value_or(style.font) < typeset.fonts.size()) {
    typeset.blocks[index] = layout_text(typeset.fonts, spec, style);
  } else {
    // No such font: an empty line, so a caller's mistake draws nothing.
    TextBlock empty;
    empty.size = style.size;
    empty.lines.push_back({0.0f, 0.0f, 0.0f});
    empty.height = style.line_height;
    typeset.blocks[index] = std::move(empty);
  }
  typeset.block_slots[index] = TextBlockSlot{digest, frame_number, true, false};
  typeset.block_cache.emplace(digest, index);
  // Runs only for a newly laid-out block; comparing first avoids copying a URL that is unchanged.
  for (const LinkTarget& target : typeset.blocks[index].link_targets) {
    LinkState& state = link_state(target.id);
    if (!state.url || *state.url != target.url) state.url = target.url;
  }
  return index;
}

// The pin belongs to the cached block, so a plain layout of the same text and style shares it.
uint32_t OverlayState::layout_pinned(const TextSpec& spec, const TextStyle& style) {
  const uint32_t index = layout(spec, style);
  typeset.block_slots[index].pinned = true;
  return index;
}

// An index held past its drop draws nothing at first, then may name another text once reused.
// Holders must draw it regularly or pin it.
void OverlayState::drop_idle_blocks() {
  for (uint32_t index = 0; index < typeset.block_slots.size(); ++index) {
    TextBlockSlot& slot = typeset.block_slots[index];
    // A block last used in frame 10 survives through frame 10 + kTextBlockIdleFrames.
    if (!slot.live || slot.pinned || frame_number - slot.last_used <= kTextBlockIdleFrames) continue;
    // Must come before the slot is reset, which wipes the digest.
    typeset.block_cache.erase(slot.digest);
    typeset.blocks[index] = TextBlock{};
    slot = TextBlockSlot{};
    typeset.free_blocks.push_back(index);
  }
}

// The key holds no size, so one record serves all text sizes. Glyphs without an outline are cached
// too, and are not looked up again.
const GlyphRecord& OverlayState::glyph(uint32_t font, uint16_t id) {
  const uint64_t key = glyph_key(font, id);
  if (auto found = typeset.glyphs.cache.find(key); found != typeset.glyphs.cache.end()) return found->second;
  GlyphRecord record;
  if (font < typeset.fonts.size()) {
    OutlineBuilder outline;
    if (font_outline(typeset.fonts[font], id, outline)) record = build_glyph(typeset.glyphs, outline);
  }
  return typeset.glyphs.cache.emplace(key, record).first->second;
}

void OverlayState::text(uint32_t index, float x, float y, const Color& color) {
  if (index >= typeset.blocks.size() || !typeset.block_slots[index].live) return;
  typeset.block_slots[index].last_used = frame_number;
  const TextBlock& block = typeset.blocks[index];
  for (const PlacedGlyph& placed : block.glyphs) {
    const GlyphRecord& record = glyph(placed.font, placed.glyph);
    if (!record.has_outline) continue;
    const TextRun& run = block.runs[placed.run];
    Color c = run.colour.value_or(color);
    if (run.is_link && links.hover_style == LinkHoverStyle::Fading) {
      if (auto link = links.states.find(run.link_id); link != links.states.end()) {
        // Alpha 0.8 with hover_alpha 0.4 and hover at 0.5 gives 0.6.
        c.a = c.a + (links.hover_alpha - c.a) * link->second.hover.value(now);
      }
    }
    c.a *= draw_list.opacity;
    // Written as a negation so that NaN is skipped too.
    if (!(c.a > 0.0f)) continue;
    push(glyph_instance(record, view.pixel_density, block.size, placed.pen_x, placed.baseline, x, y, c), std::nullopt);
  }
  for (const LinkSpan& span : block.spans) {
    const Rect area{span.rect.x + x, span.rect.y + y, span.rect.width, span.rect.height};
    // Registered whatever the alpha, so fully transparent links still respond.
    hit_region(span.id, area);
    const LinkState& state = link_state(span.id);
    if (links.hover_style != LinkHoverStyle::Underline) continue;
    const float h = state.hover.value(now);
    if (!(h > 0.0f)) continue;
    const float width = h * area.width;
    // For an area at x 10, 80 wide, h 0.25 gives width 20: left is 10 while growing, otherwise 70,
    // so the line retreats towards the right edge.
    const float left = state.hover.grow ? area.x : area.x + area.width - width;
    rect({left, area.y + area.height - 1.0f, width, 1.0f}, 0.0f, block.runs[span.run].colour.value_or(color));
  }
}

}  // namespace kestro
