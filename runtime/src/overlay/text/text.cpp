/*
 * Turns UTF-8 text into positioned glyphs, line metrics and link rectangles, and computes the
 * digest under which such a block can be cached. layout_text decodes one character at a time and
 * keeps a pen relative to the current word, so white space only ends words and the gap is added
 * when the next word starts. A second pass over the placed glyphs joins linked ones into spans.
 * The digest reads the text and style without laying anything out, so it must cover every input
 * that affects the block.
 */
#include "runtime/src/overlay/text/text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/src/base/siphash.h"

namespace kestro {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `at` and advances past it; an ill-formed sequence
// gives U+FFFD and advances past its longest well-formed prefix (at least one byte).
char32_t next_character(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // Needs `at` to be inside the text; layout_text's loop condition ensures it.
  uint8_t b0 = byte(at++);
  if (b0 < 0x80) return b0;
  size_t length;
  char32_t c;
  uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms. They and stray
  // continuation bytes reach the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    // The narrowed second byte rejects overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at >= text.size()) return kReplacement;
    uint8_t b = byte(at);
    // The offending byte is not consumed, so it is decoded next: E2 41 gives U+FFFD and then "A".
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC builds 2, then 0x82, then U+20AC.
    c = (c << 6) | (b & 0x3F);
    ++at;
  }
  return c;
}

// Unicode White_Space, except U+00A0 (no-break space), which sets like a letter.
bool is_separator(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Little-endian writes into the block digest.
void put(SipHasher13& h, uint8_t v) { h.write(&v, 1); }
void put(SipHasher13& h, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  h.write(b, 4);
}
void put(SipHasher13& h, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  h.write(b, 8);
}
// Hashes the bit pattern, so 0.0 and -0.0 give different digests.
void put(SipHasher13& h, float v) { put(h, std::bit_cast<uint32_t>(v)); }
// The length goes first so that neighbouring fields cannot run together.
void put(SipHasher13& h, std::string_view s) {
  put(h, uint64_t(s.size()));
  h.write(s.data(), s.size());
}

}  // namespace

uint32_t url_link_id(std::string_view url) {
  SipHasher13 hasher(0, 0);
  hasher.write(url.data(), url.size());
  uint8_t end = 0xFF;
  hasher.write(&end, 1);
  return uint32_t(hasher.finish()) | 0x80000000u;
}

TextBlock layout_text(std::vector<Font>& fonts, const TextSpec& spec, const TextStyle& style) {
  // at() throws std::out_of_range for a bad index.
  Font& font = fonts.at(spec.font.value_or(style.font));
  const uint32_t font_index = spec.font.value_or(style.font);
  const float k = style.size / font.units_per_em;
  auto advance = [&](uint16_t glyph) { return float(font_advance(font, glyph)) * k; };
  const float space = advance(font_glyph(font, U' ')) + style.tracking;
  const uint32_t tnum = font_tag('t', 'n', 'u', 'm');

  const float ascent = font.ascender * k;
  const float descent = -font.descender * k;
  // Splits the spare height evenly above and below. Line height 20 with ascent 12 and descent 4
  // gives 2, so the baselines fall at 14, 34 and so on. It is negative when the line height is
  // smaller than the glyphs' extent.
  const float half_leading = (style.line_height - (ascent + descent)) / 2.0f;

  TextBlock block;
  block.size = style.size;

  // Line state: the end of the last word (none yet), the current word's start and pen.
  uint32_t line = 0;
  float line_end = 0.0f;
  bool line_has_word = false;
  bool in_word = false;
  float word_start = 0.0f;
  float pen = 0.0f;
  uint16_t previous = 0;
  float baseline = half_leading + float(line) * style.line_height + ascent;

  // Does nothing outside a word, which is how repeated, leading and trailing separators leave no
  // width.
  auto end_word = [&] {
    if (!in_word) return;
    line_end = word_start + pen;
    line_has_word = true;
    in_word = false;
  };
  auto end_line = [&] {
    end_word();
    block.lines.push_back({baseline, float(line) * style.line_height, line_has_word ? line_end : 0.0f});
    ++line;
    line_end = 0.0f;
    line_has_word = false;
    baseline = half_leading + float(line) * style.line_height + ascent;
  };

  size_t at = 0;
  while (at < spec.text.size()) {
    char32_t c = next_character(spec.text, at);
    if (c == U'\n') {
      end_line();
      continue;
    }
    if (is_separator(c)) {
      end_word();
      continue;
    }
    uint16_t glyph = font_glyph(font, c);
    // Substitution comes before kerning and advance, so both are measured on the glyph actually
    // placed.
    if (style.tabular) glyph = font_substitute(font, glyph, tnum);
    if (!in_word) {
      // The first word of a line starts at 0, even after leading white space.
      word_start = line_has_word ? line_end + space : 0.0f;
      pen = 0.0f;
      in_word = true;
    } else {
      // Kerning applies only inside a word, so `previous` is not read across a space or line feed.
      pen += float(font_kerning(font, previous, glyph)) * k;
    }
    float step = advance(glyph) + style.tracking;
    block.glyphs.push_back({baseline, font_index, word_start + pen, glyph, 0, step});
    pen += step;
    previous = glyph;
  }
  // Closes the last line, which has no line feed of its own: empty text gives one line of width 0,
  // and "a\n" gives two lines.
  end_line();

  block.height = style.line_height * float(block.lines.size());
  for (const TextLine& l : block.lines) block.width = std::max(block.width, l.width);

  // The block has this single run, so index 0 in every glyph refers to it.
  TextRun run{spec.colour, 0, 0};
  if (const auto* url = std::get_if<std::string_view>(&spec.link)) {
    run.is_link = 1;
    run.link_id = url_link_id(*url);
    block.link_targets.push_back({run.link_id, std::string(*url)});
  } else if (const auto* id = std::get_if<uint32_t>(&spec.link)) {
    run.is_link = 1;
    run.link_id = app_link_id(*id);
  }
  block.runs.push_back(run);

  // Consecutive glyphs of one link run on one baseline make one span.
  float span_baseline = 0.0f;
  for (const PlacedGlyph& g : block.glyphs) {
    const TextRun& r = block.runs[g.run];
    if (!r.is_link) continue;
    if (!block.spans.empty()) {
      LinkSpan& last = block.spans.back();
      if (last.id == r.link_id && last.run == g.run && span_baseline == g.baseline) {
        // Stretches the span to the end of this glyph, which also covers the gaps between words.
        last.rect.width = (g.pen_x + g.advance) - last.rect.x;
        continue;
      }
    }
    block.spans.push_back(
        {Rect{g.pen_x, g.baseline - ascent, (g.pen_x + g.advance) - g.pen_x, ascent + descent}, r.link_id, g.run});
    span_baseline = g.baseline;
  }
  return block;
}

// The link's alternative index and the presence bytes keep an absent value apart from a present
// one. A new field that affects layout must be added here, or different texts would share a key.
uint64_t text_block_digest(uint64_t k0, uint64_t k1, const TextSpec& spec, const TextStyle& style) {
  SipHasher13 h(k0, k1);
  put(h, spec.text);
  put(h, uint8_t(spec.link.index()));
  if (const auto* url = std::get_if<std::string_view>(&spec.link)) put(h, *url);
  if (const auto* id = std::get_if<uint32_t>(&spec.link)) put(h, *id);
  put(h, uint8_t(spec.font.has_value()));
  if (spec.font) put(h, *spec.font);
  put(h, uint8_t(spec.colour.has_value()));
  if (spec.colour) {
    put(h, spec.colour->r);
    put(h, spec.colour->g);
    put(h, spec.colour->b);
    put(h, spec.colour->a);
  }
  put(h, style.font);
  put(h, style.tracking);
  put(h, style.line_height);
  put(h, style.size);
  put(h, uint8_t(style.tabular));
  return h.finish();
}

}  // namespace kestro
