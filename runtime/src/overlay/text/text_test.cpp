/*
 * Checks text layout, link ids and the block digest against values worked out apart from the code
 * under test. A layout test builds a Fixture, which loads the embedded font at weight 400 as font
 * 0, lays out a short string and compares glyph ids, pens, lines, runs or link spans. Expected
 * positions are font-unit constants times size / 2048, and EXPECT_EQ compares floats exactly, so
 * where a sum rounds it has to be added in the layout's own order. The tests share constants and
 * helpers but no mutable state, so they can run in any order.
 */
#include "runtime/src/overlay/text/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Glyph ids, advances (font units) and kerning of the embedded font, read with
// fontTools (see fonts_test.cpp for how).
constexpr uint16_t kA = 116, kB = 127, kT = 89, kO = 188, kV = 104, kNoBreakSpace = 421, kZeroWidthSpace = 435;
// Font units, 2048 to the em: at size 14 the "a" advances 1150 * 14 / 2048 = 7.861328125.
constexpr float kAdvanceA = 1150, kAdvanceB = 1254, kAdvanceT = 1322, kAdvanceO = 1228, kAdvanceV = 1413;
constexpr float kAdvanceCapitalA = 1413, kAdvanceSpace = 576, kAdvanceNoBreakSpace = 576, kAdvanceNotdef = 1344;
// Added to the pen between the two glyphs, so negative values pull the pair together: -160 at size
// 14 is -1.09375.
constexpr float kKernTo = -160, kKernAV = -140;

// SipHash-1-3 with zero keys over the URL and 0xFF, low 32 bits with bit 31
// set, computed once with an independent Python implementation of SipHash-1-3.
constexpr uint32_t kExampleId = 0x985320c2;  // "https://example.com/"
constexpr uint32_t kMailId = 0x9c17544a;     // "mailto:hello@example.com"

struct Fixture {
  std::vector<Font> fonts;
  Fixture() {
    Result<Font> font = load_font(embedded_font(), 400.0f);
    EXPECT_TRUE(font.ok());
    fonts.push_back(std::move(font.value()));
  }
  // Lays out with neither a font override nor a colour, so the style's font applies; a test that
  // needs either calls layout_text itself.
  TextBlock layout(std::string_view text, TextStyle style = chrome_style(), TextLink link = {}) {
    return layout_text(fonts, TextSpec{text, link, std::nullopt, std::nullopt}, style);
  }
  // Font 0, no tracking, line height 22, size 14, proportional figures. The hand-worked numbers in
  // these tests depend on the 22 and the 14.
  static TextStyle chrome_style() { return TextStyle{0, 0.0f, 22.0f, 14.0f, false}; }
};

std::vector<uint16_t> glyph_ids(const TextBlock& b) {
  std::vector<uint16_t> ids;
  for (const PlacedGlyph& g : b.glyphs) ids.push_back(g.glyph);
  return ids;
}
std::vector<float> pens(const TextBlock& b) {
  std::vector<float> xs;
  for (const PlacedGlyph& g : b.glyphs) xs.push_back(g.pen_x);
  return xs;
}

// The ASSERTs on the sizes keep the loops from indexing past the shorter block, but they only
// leave this helper: the calling test goes on. Runs, spans and glyph advances are not compared.
void expect_same_layout(const TextBlock& a, const TextBlock& b, const std::string& what) {
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size()) << what;
  for (size_t i = 0; i < a.glyphs.size(); ++i) {
    EXPECT_EQ(a.glyphs[i].glyph, b.glyphs[i].glyph) << what << " glyph " << i;
    EXPECT_EQ(a.glyphs[i].pen_x, b.glyphs[i].pen_x) << what << " glyph " << i;
    EXPECT_EQ(a.glyphs[i].baseline, b.glyphs[i].baseline) << what << " glyph " << i;
  }
  ASSERT_EQ(a.lines.size(), b.lines.size()) << what;
  for (size_t i = 0; i < a.lines.size(); ++i) EXPECT_EQ(a.lines[i].width, b.lines[i].width) << what;
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
}

// The embedded font at size 14 with line height 22, worked by hand: k =
// 14 / 2048; ascent = 1984 k = 13.5625; descent = 494 k = 6916 / 2048 =
// 3.376953125; half-leading = (22 - 16.939453125) / 2 = 2.5302734375; the first
// baseline half-leading + ascent = 16.0927734375 below the top (every value
// exact in binary).
TEST(TextLayout, ChromeMetricsAtSize14) {
  Fixture f;
  TextBlock b = f.layout("");
  // An empty text is one empty line.
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0].top, 0.0f);
  EXPECT_EQ(b.lines[0].width, 0.0f);
  EXPECT_EQ(b.lines[0].baseline, 16.0927734375f);
  EXPECT_EQ(b.width, 0.0f);
  EXPECT_EQ(b.height, 22.0f);
  EXPECT_EQ(b.size, 14.0f);
  EXPECT_TRUE(b.glyphs.empty());
  EXPECT_TRUE(b.spans.empty());
  // The run carries the text's colour and link, and is there even when no glyph points to it.
  ASSERT_EQ(b.runs.size(), 1u);

  // A link's span on the second line reaches from the baseline less the
  // ascent down to the descent: y = 22 + half-leading, height = ascent +
  // descent.
  TextBlock two = f.layout("\nT", Fixture::chrome_style(), TextLink{uint32_t{5}});
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[1].top, 22.0f);
  EXPECT_EQ(two.lines[1].baseline, 38.0927734375f);
  // The line feed itself places no glyph, and the empty first line gets no link span.
  ASSERT_EQ(two.glyphs.size(), 1u);
  EXPECT_EQ(two.glyphs[0].baseline, 38.0927734375f);
  ASSERT_EQ(two.spans.size(), 1u);
  EXPECT_EQ(two.spans[0].rect.y, 24.5302734375f);
  EXPECT_EQ(two.spans[0].rect.height, 16.939453125f);
  EXPECT_EQ(two.height, 44.0f);
}

TEST(TextLayout, WordsAndSpaces) {
  Fixture f;
  const float k = 14.0f / 2048.0f;
  // 576 * 14 / 2048 = 3.9375.
  const float space = kAdvanceSpace * k;
  TextBlock ab = f.layout("a b");
  // A separator moves the pen but places no glyph, so three characters give two glyphs. The "b"
  // starts at 7.861328125 + 3.9375 = 11.798828125 and the line ends at 20.37109375.
  ASSERT_EQ(glyph_ids(ab), (std::vector<uint16_t>{kA, kB}));
  EXPECT_EQ(ab.glyphs[0].pen_x, 0.0f);
  EXPECT_EQ(ab.glyphs[1].pen_x, kAdvanceA * k + space);
  EXPECT_EQ(ab.glyphs[0].advance, kAdvanceA * k);
  EXPECT_EQ(ab.width, (kAdvanceA * k + space) + kAdvanceB * k);
  EXPECT_EQ(ab.lines[0].width, ab.width);

  // Separator runs collapse; leading and trailing separators add nothing.
  const char* same[] = {"a  b",
                        "   a b",
                        "a b   ",
                        "\ta\r \x0B\x0C b\t",
                        "a\xC2\x85"
                        "b",  // U+0085
                        "a\xE2\x80\x89"
                        "b",  // U+2009 thin space
                        "a\xE3\x80\x80"
                        "b",  // U+3000
                        "a\xE2\x80\xAF\xE2\x81\x9F"
                        "b"};  // U+202F U+205F
  for (const char* text : same) expect_same_layout(f.layout(text), ab, text);

  // U+00A0 and U+200B are no separators: one word.
  TextBlock nbsp = f.layout(
      "a\xC2\xA0"
      "b");
  // The no-break space is as wide as the ordinary one (576 units), so the pens alone would not
  // tell them apart; the glyph in the middle shows that it stayed part of the word.
  ASSERT_EQ(glyph_ids(nbsp), (std::vector<uint16_t>{kA, kNoBreakSpace, kB}));
  EXPECT_EQ(pens(nbsp), (std::vector<float>{0.0f, kAdvanceA * k, kAdvanceA * k + kAdvanceNoBreakSpace * k}));
  EXPECT_EQ(glyph_ids(f.layout("a\xE2\x80\x8B"
                               "b")),
            (std::vector<uint16_t>{kA, kZeroWidthSpace, kB}));
}

TEST(TextLayout, LineFeeds) {
  Fixture f;
  TextBlock one = f.layout("a");
  const float baseline0 = one.lines[0].baseline;
  // The ascent at size 14, 1984 * 14 / 2048 = 13.5625. Taking it from the first baseline leaves
  // the half-leading, from which the second line's baseline is rebuilt below.
  const float ascent = 217.0f / 16.0f;
  const float half_leading = baseline0 - ascent;

  TextBlock two = f.layout("a b\n  b a");
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[1].top, 22.0f);
  EXPECT_EQ(two.lines[1].baseline, half_leading + 22.0f + ascent);
  EXPECT_EQ(two.height, 44.0f);
  // Glyphs of all lines sit in one list in text order, so index 2 is the first glyph of the second
  // line.
  ASSERT_EQ(two.glyphs.size(), 4u);
  EXPECT_EQ(two.glyphs[1].baseline, baseline0);
  EXPECT_EQ(two.glyphs[2].baseline, two.lines[1].baseline);
  EXPECT_EQ(two.glyphs[2].pen_x, 0.0f);  // the indent collapses
  EXPECT_EQ(two.width, std::max(two.lines[0].width, two.lines[1].width));

  struct Case {
    const char* text;
    size_t lines;
    std::vector<bool> empty;
  };
  // The line count is the number of line feeds plus one, whatever stands between them: "a\n \n"
  // has two feeds and so three lines, of which the last two are empty.
  const Case cases[] = {
      {"a\n", 2, {false, true}},     {"\n", 2, {true, true}},       {"a\n\nb", 3, {false, true, false}},
      {"a\r\nb", 2, {false, false}}, {"   \n a", 2, {true, false}}, {"a\n \n", 3, {false, true, true}},
  };
  for (const Case& c : cases) {
    TextBlock b = f.layout(c.text);
    ASSERT_EQ(b.lines.size(), c.lines) << c.text;
    EXPECT_EQ(b.height, 22.0f * float(c.lines)) << c.text;
    for (size_t i = 0; i < c.lines; ++i) {
      // Compares two truth values: the width is zero exactly where the case marks the line empty.
      // A line of nothing but spaces has to count as empty too.
      EXPECT_EQ(b.lines[i].width == 0.0f, c.empty[i]) << c.text << " line " << i;
      EXPECT_EQ(b.lines[i].top, 22.0f * float(i)) << c.text;
    }
  }
  // The carriage return ends the word but not the line.
  EXPECT_EQ(f.layout("a\r\nb").lines[0].width, one.width);
}

TEST(TextLayout, KerningWithinAWordOnly) {
  Fixture f;
  const float k = 14.0f / 2048.0f;
  TextBlock to = f.layout("To");
  ASSERT_EQ(glyph_ids(to), (std::vector<uint16_t>{kT, kO}));
  // The kerning goes in before the second glyph is placed: the "o" starts at (1322 - 160) * 14 /
  // 2048 = 7.943359375, and the width shrinks by the same amount.
  EXPECT_EQ(to.glyphs[1].pen_x, kAdvanceT * k + kKernTo * k);
  EXPECT_EQ(to.width, (kAdvanceT * k + kKernTo * k) + kAdvanceO * k);

  TextBlock av = f.layout("AV");
  EXPECT_EQ(av.glyphs[1].pen_x, kAdvanceCapitalA * k + kKernAV * k);
  EXPECT_EQ(av.glyphs[1].glyph, kV);
  EXPECT_EQ(av.width, (kAdvanceCapitalA * k + kKernAV * k) + kAdvanceV * k);

  // Across a space, or a line feed, no kerning.
  TextBlock spaced = f.layout("T o");
  // The full advances with no -160: (1322 + 576) * 14 / 2048 = 12.974609375.
  EXPECT_EQ(spaced.glyphs[1].pen_x, kAdvanceT * k + kAdvanceSpace * k);
  EXPECT_EQ(f.layout("T\no").glyphs[1].pen_x, 0.0f);
}

TEST(TextLayout, Tracking) {
  Fixture f;
  const float k = 13.0f / 2048.0f;
  // -0.2f has no exact binary form, so the sums below round at each step. Regrouping them can
  // change the last bit and fail the exact comparisons.
  const float t = -0.2f;
  TextStyle style{0, t, 22.0f, 13.0f, false};
  TextBlock b = f.layout("To a", style);
  ASSERT_EQ(b.glyphs.size(), 3u);
  // Tracking joins the glyph's advance first and the kerning comes after: about 8.392 - 0.2 -
  // 1.016 = 7.176.
  const float o = (kAdvanceT * k + t) + kKernTo * k;
  EXPECT_EQ(b.glyphs[1].pen_x, o);
  const float word = o + (kAdvanceO * k + t);
  // The space is tracked like a glyph, though it places none.
  const float a = word + (kAdvanceSpace * k + t);
  EXPECT_EQ(b.glyphs[2].pen_x, a);
  EXPECT_EQ(b.glyphs[2].advance, kAdvanceA * k + t);
  // Tracking also follows the last glyph, so four characters take four times -0.2: about 26.127 -
  // 0.8 = 25.327.
  EXPECT_EQ(b.width, a + (kAdvanceA * k + t));
}

TEST(TextLayout, TabularFigures) {
  Fixture f;
  const float k = 14.0f / 2048.0f;
  TextStyle tabular = Fixture::chrome_style();
  tabular.tabular = true;
  TextBlock plain = f.layout("10", Fixture::chrome_style());
  TextBlock figures = f.layout("10", tabular);
  // Tabular style swaps in other glyphs for the digits. Their advances go from 833 and 1292 units
  // to 1328 each, which widens "10" from 14.5263671875 to 18.15625.
  EXPECT_EQ(glyph_ids(plain), (std::vector<uint16_t>{251, 250}));
  EXPECT_EQ(glyph_ids(figures), (std::vector<uint16_t>{261, 260}));
  EXPECT_EQ(plain.width, 833.0f * k + 1292.0f * k);
  EXPECT_EQ(figures.width, 1328.0f * k + 1328.0f * k);
  // Letters keep their glyphs under the tabular style.
  EXPECT_EQ(glyph_ids(f.layout("Ta", tabular)), glyph_ids(f.layout("Ta")));
}

TEST(TextLayout, CharactersThatAreNotInTheFontOrNotUtf8) {
  Fixture f;
  const float k = 14.0f / 2048.0f;
  struct Case {
    const char* what;
    // A std::string rather than a C string, so that the case with a NUL inside keeps its full
    // length of three bytes.
    std::string text;
    std::vector<uint16_t> glyphs;
  };
  // Glyph 0 stands in for what can't be decoded or has no glyph. A cut but so far valid sequence
  // gives one (E2 82), while bytes that can't continue each other give one apiece: C0 AF is two,
  // ED A0 80 three and F4 90 80 80 four. Decoding picks up again at the next good byte.
  const Case cases[] = {
      {"U+0166", "\xC5\xA6", {450}},
      {"U+FFFD has no glyph", "a\xEF\xBF\xBD", {kA, 0}},
      {"stray continuation byte",
       "a\x80"
       "b",
       {kA, 0, kB}},
      {"invalid lead byte", "\xFF", {0}},
      {"cut three-byte sequence", "\xE2\x82", {0}},
      {"cut sequence before ASCII",
       "\xE2\x82"
       "a",
       {0, kA}},
      {"overlong", "\xC0\xAF", {0, 0}},
      {"surrogate", "\xED\xA0\x80", {0, 0, 0}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0, 0, 0, 0}},
      {"NUL is a character", std::string("a\0b", 3), {kA, 0, kB}},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_ids(f.layout(c.text)), c.glyphs) << c.what;
  // Glyph 0 advances by its own width.
  TextBlock b = f.layout(
      "\xFF"
      "a");
  EXPECT_EQ(b.glyphs[1].pen_x, kAdvanceNotdef * k);
}

TEST(TextLayout, FontOverrideAndColour) {
  Fixture f;
  Result<Font> bold = load_font(embedded_font(), 700.0f);
  ASSERT_TRUE(bold.ok());
  // Becomes font 1, the index the spec's override names below; the style still says font 0, so the
  // override has to win.
  f.fonts.push_back(std::move(bold.value()));
  const float k = 14.0f / 2048.0f;
  Color ink{0.1f, 0.2f, 0.3f, 0.78f};
  TextBlock b = layout_text(f.fonts, TextSpec{"A", {}, 1u, ink}, Fixture::chrome_style());
  ASSERT_EQ(b.glyphs.size(), 1u);
  EXPECT_EQ(b.glyphs[0].font, 1u);
  // 1529 units against 1413 at weight 400, so 10.4521484375 instead of 9.6591796875: the width
  // shows that the override's font was measured, not just recorded.
  EXPECT_EQ(b.width, 1529.0f * k);  // the 700 weight's advance
  ASSERT_EQ(b.runs.size(), 1u);
  EXPECT_EQ(b.runs[0].colour, ink);
  EXPECT_EQ(f.layout("A").glyphs[0].font, 0u);
  // An unset colour stays unset in the run; the layout fills in no default.
  EXPECT_FALSE(f.layout("A").runs[0].colour.has_value());
}

TEST(TextLinks, Ids) {
  EXPECT_EQ(url_link_id("https://example.com/"), kExampleId);
  EXPECT_EQ(url_link_id("mailto:hello@example.com"), kMailId);
  // The URL is hashed as written, so dropping the final slash makes another id.
  EXPECT_NE(url_link_id("https://example.com"), kExampleId);
  EXPECT_NE(url_link_id(""), 0u);
  EXPECT_TRUE(url_link_id("") & 0x80000000u);
  EXPECT_EQ(app_link_id(5), 5u);
  // Application ids lose bit 31, the bit that URL ids have set, so the two kinds can't collide.
  // The price is that 5 and 0x80000005 are the same id.
  EXPECT_EQ(app_link_id(0x80000005u), 5u);
  EXPECT_EQ(app_link_id(0xFFFFFFFFu), 0x7FFFFFFFu);
}

TEST(TextLinks, RunsTargetsAndSpans) {
  Fixture f;
  const float ascent = 217.0f / 16.0f;
  const float descent = 494.0f * (14.0f / 2048.0f);

  TextBlock url = f.layout("hello@example.com", Fixture::chrome_style(), std::string_view("mailto:hello@example.com"));
  ASSERT_EQ(url.runs.size(), 1u);
  EXPECT_EQ(url.runs[0].is_link, 1u);
  EXPECT_EQ(url.runs[0].link_id, kMailId);
  // The run and span hold just the id; this entry leads from the id back to the URL.
  ASSERT_EQ(url.link_targets.size(), 1u);
  EXPECT_EQ(url.link_targets[0].id, kMailId);
  EXPECT_EQ(url.link_targets[0].url, "mailto:hello@example.com");
  ASSERT_EQ(url.spans.size(), 1u);
  const PlacedGlyph& last = url.glyphs.back();
  // From the first pen to the end of the last glyph's advance, and from ascent to descent: y is
  // the half-leading, 2.5302734375, and the height 16.939453125, less than the line height of 22.
  EXPECT_EQ(url.spans[0].rect,
            (Rect{0.0f, url.lines[0].baseline - ascent, (last.pen_x + last.advance) - 0.0f, ascent + descent}));
  EXPECT_EQ(url.spans[0].id, kMailId);
  EXPECT_EQ(url.spans[0].run, 0u);

  // One span per line, across the spaces between words; none for an empty line.
  TextBlock lines = f.layout("write to\n\n  me", Fixture::chrome_style(), uint32_t(0x80000005u));
  EXPECT_EQ(lines.runs[0].link_id, 5u);
  // An application id has no URL to look up, so no target is stored.
  EXPECT_TRUE(lines.link_targets.empty());
  ASSERT_EQ(lines.spans.size(), 2u);
  EXPECT_EQ(lines.spans[0].rect.x, 0.0f);
  EXPECT_EQ(lines.spans[0].rect.width, lines.lines[0].width);
  EXPECT_EQ(lines.spans[1].rect.y, lines.lines[2].baseline - ascent);
  EXPECT_EQ(lines.spans[1].rect.width, lines.lines[2].width);
  EXPECT_EQ(lines.spans[1].id, 5u);

  // With tracking, the span ends after the last glyph's tracking.
  TextStyle tracked{0, -0.2f, 22.0f, 14.0f, false};
  TextBlock t = f.layout("ab", tracked, std::string_view("https://example.com/"));
  ASSERT_EQ(t.spans.size(), 1u);
  EXPECT_EQ(t.spans[0].rect.width, t.width);

  TextBlock none = f.layout("plain text\nhere");
  EXPECT_TRUE(none.spans.empty());
  EXPECT_TRUE(none.link_targets.empty());
  EXPECT_EQ(none.runs[0].is_link, 0u);
  EXPECT_EQ(none.runs[0].link_id, 0u);
}

TEST(TextDigest, EveryFieldCounts) {
  const uint64_t k0 = 0x0123456789abcdefull, k1 = 0xfedcba9876543210ull;
  const TextSpec spec{"hello", std::string_view("https://example.com/"), std::nullopt, std::nullopt};
  const TextStyle style{0, -0.2f, 22.0f, 14.0f, false};
  const uint64_t base = text_block_digest(k0, k1, spec, style);

  // Equal inputs in other storage give the same digest.
  std::string text_copy = "hello", url_copy = "https://example.com/";
  EXPECT_EQ(
      text_block_digest(k0, k1, TextSpec{text_copy, std::string_view(url_copy), std::nullopt, std::nullopt}, style),
      base);
  // The digest depends on the key, so digests can be compared only under the same k0 and k1.
  EXPECT_NE(text_block_digest(k0 + 1, k1, spec, style), base);

  struct Case {
    const char* what;
    std::function<void(TextSpec&, TextStyle&)> change;
  };
  // An optional field that is set differs from one that is unset even when it holds zeros, hence
  // the cases for app id 0, font override 0 and an all-zero colour. The colour channels are raised
  // one at a time from that all-zero colour.
  const Case cases[] = {
      {"text", [](TextSpec& s, TextStyle&) { s.text = "hellp"; }},
      {"text length", [](TextSpec& s, TextStyle&) { s.text = "hell"; }},
      {"no link", [](TextSpec& s, TextStyle&) { s.link = std::monostate{}; }},
      {"other URL", [](TextSpec& s, TextStyle&) { s.link = std::string_view("https://example.com"); }},
      {"app id", [](TextSpec& s, TextStyle&) { s.link = uint32_t(5); }},
      {"app id 0", [](TextSpec& s, TextStyle&) { s.link = uint32_t(0); }},
      {"empty URL", [](TextSpec& s, TextStyle&) { s.link = std::string_view(""); }},
      {"font override 0", [](TextSpec& s, TextStyle&) { s.font = 0u; }},
      {"font override 1", [](TextSpec& s, TextStyle&) { s.font = 1u; }},
      {"colour",
       [](TextSpec& s, TextStyle&) {
         s.colour = Color{0, 0, 0, 0};
       }},
      {"red",
       [](TextSpec& s, TextStyle&) {
         s.colour = Color{1, 0, 0, 0};
       }},
      {"green",
       [](TextSpec& s, TextStyle&) {
         s.colour = Color{0, 1, 0, 0};
       }},
      {"blue",
       [](TextSpec& s, TextStyle&) {
         s.colour = Color{0, 0, 1, 0};
       }},
      {"alpha",
       [](TextSpec& s, TextStyle&) {
         s.colour = Color{0, 0, 0, 1};
       }},
      {"style font", [](TextSpec&, TextStyle& t) { t.font = 1; }},
      {"tracking", [](TextSpec&, TextStyle& t) { t.tracking = -0.25f; }},
      {"line height", [](TextSpec&, TextStyle& t) { t.line_height = 22.5f; }},
      {"size", [](TextSpec&, TextStyle& t) { t.size = 13.0f; }},
      {"tabular", [](TextSpec&, TextStyle& t) { t.tabular = true; }},
      // The text's end is unambiguous against the link's start.
      {"text and URL boundary",
       [](TextSpec& s, TextStyle&) {
         s.text = "hellohttps://";
         s.link = std::string_view("example.com/");
       }},
  };
  // Holds the base and every earlier digest, so a clash between two changed inputs is caught as
  // well as one with the base.
  std::vector<uint64_t> seen{base};
  for (const Case& c : cases) {
    // Fresh copies for each case, so changes don't pile up.
    TextSpec s = spec;
    TextStyle t = style;
    c.change(s, t);
    uint64_t digest = text_block_digest(k0, k1, s, t);
    EXPECT_EQ(digest, text_block_digest(k0, k1, s, t)) << c.what;
    for (uint64_t other : seen) EXPECT_NE(digest, other) << c.what;
    seen.push_back(digest);
  }
}

}  // namespace
}  // namespace kestro
