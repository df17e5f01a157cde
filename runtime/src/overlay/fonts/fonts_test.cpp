#include "runtime/src/overlay/fonts/fonts.h"

#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {
namespace {

// Reference values for the embedded font were read with fontTools 4.38 (Debian's
// python3-fonttools) from runtime/assets/fonts/InterVariable-text.ttf:
//   f = TTFont(path); cmap = f.getBestCmap(); f.getGlyphOrder().index(cmap[ord(c)])
//   advances: f["hmtx"][name][0]; at other weights:
//     instancer.instantiateVariableFont(TTFont(path), {"wght": w})["hmtx"][name][0]
//   outlines: f["glyf"][name] (numberOfContours, xMin, yMin, xMax, yMax)
constexpr uint16_t kA = 1, kV = 104, kT = 89, kO = 188, kR = 201, kE = 138, kX = 232;
constexpr uint16_t kSpace = 420, kNoBreakSpace = 421, kZero = 250, kI = 40;
constexpr uint32_t kKern = font_tag('k', 'e', 'r', 'n');
constexpr uint32_t kTnum = font_tag('t', 'n', 'u', 'm');
constexpr uint32_t kWght = font_tag('w', 'g', 'h', 't');

std::vector<uint8_t> font_bytes() {
  auto bytes = embedded_font();
  return {bytes.begin(), bytes.end()};
}

Font embedded(std::optional<float> weight = std::nullopt) {
  Result<Font> font = load_font(embedded_font(), weight);
  EXPECT_TRUE(font.ok()) << (font.ok() ? "" : font.error());
  return std::move(font.value());
}

uint32_t get_u32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void set_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void set_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  set_u16(b, at, uint16_t(v >> 16));
  set_u16(b, at + 2, uint16_t(v));
}

// The byte position of a table's record in the table directory at offset 0.
size_t table_record(const std::vector<uint8_t>& b, const char* tag) {
  uint16_t count = uint16_t(b[4] << 8 | b[5]);
  for (size_t i = 0; i < count; ++i) {
    size_t at = 12 + i * 16;
    if (get_u32(b, at) == font_tag(tag[0], tag[1], tag[2], tag[3])) return at;
  }
  ADD_FAILURE() << "no table " << tag;
  return 0;
}
size_t table_offset(const std::vector<uint8_t>& b, const char* tag) { return get_u32(b, table_record(b, tag) + 8); }
uint32_t table_length(const std::vector<uint8_t>& b, const char* tag) { return get_u32(b, table_record(b, tag) + 12); }
void rename_table(std::vector<uint8_t>& b, const char* tag, const char* to) {
  set_u32(b, table_record(b, tag), font_tag(to[0], to[1], to[2], to[3]));
}
// Puts the table records back in tag order (readers search them by halving).
void sort_directory(std::vector<uint8_t>& b) {
  uint16_t count = uint16_t(b[4] << 8 | b[5]);
  std::vector<std::array<uint8_t, 16>> records(count);
  for (size_t i = 0; i < count; ++i) std::copy_n(b.begin() + 12 + i * 16, 16, records[i].begin());
  std::sort(records.begin(), records.end());
  for (size_t i = 0; i < count; ++i) std::copy_n(records[i].begin(), 16, b.begin() + 12 + i * 16);
}
void set_table_length(std::vector<uint8_t>& b, const char* tag, uint32_t length) {
  set_u32(b, table_record(b, tag) + 12, length);
}

// The font wrapped in a one-face collection: a 16-byte header in front, every
// table offset moved by 16.
std::vector<uint8_t> collection(uint32_t faces) {
  std::vector<uint8_t> font = font_bytes();
  uint16_t count = uint16_t(font[4] << 8 | font[5]);
  for (size_t i = 0; i < count; ++i) set_u32(font, 12 + i * 16 + 8, get_u32(font, 12 + i * 16 + 8) + 16);
  std::vector<uint8_t> b(16, 0);
  set_u32(b, 0, font_tag('t', 't', 'c', 'f'));
  set_u32(b, 4, 0x00010000);
  set_u32(b, 8, faces);
  set_u32(b, 12, 16);
  b.insert(b.end(), font.begin(), font.end());
  return b;
}

TEST(Fonts, EmbeddedFontMetrics) {
  Font font = embedded();
  EXPECT_EQ(font.units_per_em, 2048.0f);
  EXPECT_EQ(font.ascender, 1984.0f);
  EXPECT_EQ(font.descender, -494.0f);
  EXPECT_EQ(font.kern_lookups, (std::vector<uint16_t>{0, 1}));  // the feature lists them as 1, 0
}

TEST(Fonts, GlyphsAndAdvances) {
  struct Case {
    char32_t character;
    uint16_t glyph;
    int32_t advance;
  };
  const Case cases[] = {
      {U'A', kA, 1413},    {U'V', kV, 1413},    {U'T', kT, 1322},
      {U'o', kO, 1228},    {U'r', kR, 771},     {U'e', kE, 1194},
      {U'x', kX, 1118},    {U' ', kSpace, 576}, {U'\u00A0', kNoBreakSpace, 576},
      {U'0', kZero, 1292}, {U'.', 351, 590},    {U'\uFFFD', 0, 1344},  // not in the font: .notdef
  };
  Font font = embedded(400.0f);
  for (const Case& c : cases) {
    EXPECT_EQ(font_glyph(font, c.character), c.glyph) << uint32_t(c.character);
    EXPECT_EQ(font_advance(font, c.glyph), c.advance) << uint32_t(c.character);
  }
  EXPECT_EQ(font_advance(font, 60000), 0);  // no such glyph
}

TEST(Fonts, WeightVariesAdvancesAndIsClamped) {
  struct Case {
    std::optional<float> weight;
    int32_t a, e, o, space, zero;
  };
  const Case cases[] = {
      {std::nullopt, 1413, 1194, 1228, 576, 1292},
      {400.0f, 1413, 1194, 1228, 576, 1292},
      {700.0f, 1529, 1220, 1256, 485, 1381},
      {1000.0f, 1628, 1242, -1, -1, -1},  // clamped to 900
      {900.0f, 1628, 1242, -1, -1, -1},
      {100.0f, 1310, 1172, 1186, 576, 1210},
      {20.0f, 1310, 1172, 1186, 576, 1210},  // clamped to 100
  };
  for (const Case& c : cases) {
    Font font = embedded(c.weight);
    std::string what = c.weight ? std::to_string(*c.weight) : "none";
    EXPECT_EQ(font_advance(font, kA), c.a) << what;
    EXPECT_EQ(font_advance(font, kE), c.e) << what;
    if (c.o >= 0) {
      EXPECT_EQ(font_advance(font, kO), c.o) << what;
      EXPECT_EQ(font_advance(font, kSpace), c.space) << what;
      EXPECT_EQ(font_advance(font, kZero), c.zero) << what;
    }
  }
}

TEST(Fonts, WeightIsIgnoredWithoutAWeightAxis) {
  std::vector<uint8_t> bytes = font_bytes();
  rename_table(bytes, "fvar", "xvar");
  sort_directory(bytes);
  Result<Font> font = load_font(bytes, 700.0f);
  ASSERT_TRUE(font.ok()) << font.error();
  EXPECT_EQ(font_advance(font.value(), kA), 1413);
}

TEST(Fonts, KeepsItsOwnCopyOfTheBytes) {
  std::vector<uint8_t> bytes = font_bytes();
  Result<Font> font = load_font(bytes, 700.0f);
  ASSERT_TRUE(font.ok());
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
  bytes.shrink_to_fit();
  Font moved = std::move(font.value());
  EXPECT_EQ(font_glyph(moved, U'A'), kA);
  EXPECT_EQ(font_advance(moved, kA), 1529);
  EXPECT_EQ(font_kerning(moved, kT, kO), -160);
  OutlineBuilder builder;
  EXPECT_TRUE(font_outline(moved, kO, builder));
}

TEST(Fonts, LoadsTheFirstFaceOfACollection) {
  Result<Font> font = load_font(collection(1));
  ASSERT_TRUE(font.ok()) << font.error();
  EXPECT_EQ(font.value().units_per_em, 2048.0f);
  EXPECT_EQ(font_glyph(font.value(), U'A'), kA);
  EXPECT_EQ(font_kerning(font.value(), kA, kV), -140);
}

TEST(Fonts, FailureTexts) {
  const std::string head = "the head table is missing or malformed";
  const std::string hhea = "the hhea table is missing or malformed";
  const std::string maxp = "the maxp table is missing or malformed";
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    std::string expected;
  };
  auto edited = [](std::function<void(std::vector<uint8_t>&)> edit) {
    return [edit] {
      std::vector<uint8_t> b = font_bytes();
      edit(b);
      return b;
    };
  };
  auto prefix = [](size_t n) {
    return [n] {
      std::vector<uint8_t> b = font_bytes();
      b.resize(n);
      return b;
    };
  };
  const Case cases[] = {
      {"empty", prefix(0), "unknown magic"},
      {"three bytes", prefix(3), "unknown magic"},
      {"bad magic", edited([](auto& b) { set_u32(b, 0, font_tag('w', 'O', 'F', 'F')); }), "unknown magic"},
      {"header cut short", prefix(8), "malformed font"},
      {"directory cut short", prefix(100), "malformed font"},
      {"too many tables", edited([](auto& b) { set_u16(b, 4, 0xFFFF); }), "malformed font"},
      {"cut after head", prefix(400), hhea},
      {"no head", edited([](auto& b) { rename_table(b, "head", "heax"); }), head},
      {"head too short", edited([](auto& b) { set_table_length(b, "head", 20); }), head},
      {"head past the end", edited([](auto& b) { set_u32(b, table_record(b, "head") + 8, uint32_t(b.size())); }), head},
      {"head with 0 units per em", edited([](auto& b) { set_u16(b, table_offset(b, "head") + 18, 0); }), head},
      {"head with loca format 2", edited([](auto& b) { set_u16(b, table_offset(b, "head") + 50, 2); }), head},
      {"no hhea", edited([](auto& b) { rename_table(b, "hhea", "hhex"); }), hhea},
      {"hhea too short", edited([](auto& b) { set_table_length(b, "hhea", 30); }), hhea},
      {"no maxp", edited([](auto& b) { rename_table(b, "maxp", "maxx"); }), maxp},
      {"maxp too short", edited([](auto& b) { set_table_length(b, "maxp", 4); }), maxp},
      {"maxp without glyphs", edited([](auto& b) { set_u16(b, table_offset(b, "maxp") + 4, 0); }), maxp},
      {"maxp of an unknown version", edited([](auto& b) { set_u32(b, table_offset(b, "maxp"), 0x00020000); }), maxp},
      {"collection without faces", [] { return collection(0); }, "face index is out of bounds"},
      {"collection cut in its offsets",
       [] {
         std::vector<uint8_t> b = collection(3);
         b.resize(18);
         return b;
       },
       "malformed font"},
      {"collection face past the end",
       [] {
         std::vector<uint8_t> b = collection(1);
         set_u32(b, 12, uint32_t(b.size()) + 4);
         return b;
       },
       "malformed font"},
      {"collection in a collection",
       [] {
         std::vector<uint8_t> b = collection(1);
         set_u32(b, 16, font_tag('t', 't', 'c', 'f'));
         return b;
       },
       "unknown magic"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes();
    Result<Font> font = load_font(bytes);
    ASSERT_FALSE(font.ok()) << c.what;
    EXPECT_EQ(font.error(), c.expected) << c.what;
  }
}

// Values from the GPOS table with fontTools: the `kern` feature's lookups 0
// and 1 hold extension subtables wrapping pair adjustments (format 1, then
// format 2; value format 0x44, XAdvance and its device table). For each lookup
// in turn, the first subtable that covers the pair gives Value1.XAdvance (format
// 1: the left glyph's PairSet holds the right glyph; format 2: the left glyph
// is covered, Class1Record[ClassDef1[left]].Class2Record[ClassDef2[right]]), and
// the lookups' values are summed.
TEST(Fonts, PairKerningFromGpos) {
  struct Case {
    char32_t left, right;
    int16_t kerning;
  };
  const Case cases[] = {
      {U'r', U'e', -34},  {U'e', U'x', -46},  {U'T', U'o', -160}, {U'A', U'V', -140},      {U'V', U'A', -140},
      {U'L', U'T', -197}, {U'r', U'.', -128}, {U'W', U'a', -104}, {U'A', U'\u0166', -116},  // format 1 pair in lookup 0
      {U'A', U'"', -162},  // A is in lookup 0's format 1 coverage, the pair only in its format 2 subtable
      {U'.', U'1', -177},  // lookup 0 covers the pair with 0, lookup 1 gives -177
      {U'a', U'b', 0},    {U'h', U'h', 0},    {U'1', U'1', 0},    {U'o', U' ', 0},
  };
  Font font = embedded(400.0f);
  for (const Case& c : cases) {
    uint16_t left = font_glyph(font, c.left), right = font_glyph(font, c.right);
    EXPECT_EQ(font_kerning(font, left, right), c.kerning) << uint32_t(c.left) << " " << uint32_t(c.right);
    // Served from the cache the second time.
    EXPECT_EQ(font.kerning.at(uint32_t(left) << 16 | right), c.kerning);
    EXPECT_EQ(font_kerning(font, left, right), c.kerning);
  }
  EXPECT_EQ(font_kerning(font, 0, 0), 0);
  EXPECT_EQ(font_kerning(font, 60000, kO), 0);
}

// The kerning of a pair at a weight as HarfBuzz's own GPOS code applies it:
// the two characters shaped with the `kern` feature (ligatures and contextual
// alternates off) at the weight, the first glyph's positioned advance less its
// advance. The glyphs it shaped are checked against the font's own mapping.
struct ShapedPair {
  uint16_t left = 0, right = 0;
  int32_t kerning = 0;
};
ShapedPair harfbuzz_pair(hb_font_t* font, char32_t left, char32_t right) {
  hb_buffer_t* buffer = hb_buffer_create();
  const uint32_t text[] = {uint32_t(left), uint32_t(right)};
  hb_buffer_add_utf32(buffer, text, 2, 0, 2);
  hb_buffer_guess_segment_properties(buffer);
  hb_feature_t features[2];
  hb_feature_from_string("-liga", -1, &features[0]);
  hb_feature_from_string("-calt", -1, &features[1]);
  hb_shape(font, buffer, features, 2);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
  ShapedPair pair;
  if (count == 2) {
    pair.left = uint16_t(info[0].codepoint);
    pair.right = uint16_t(info[1].codepoint);
    pair.kerning = position[0].x_advance - hb_font_get_glyph_h_advance(font, info[0].codepoint);
  }
  hb_buffer_destroy(buffer);
  return pair;
}

// At a weight other than the default, the pair adjustments carry the GPOS
// variation deltas (VariationIndex device tables into GDEF's item variation
// store) for the instance, as the advances and outlines do.
TEST(Fonts, KerningAtAWeightAppliesTheVariationDeltas) {
  // Values HarfBuzz 6.0 gives (see harfbuzz_pair); the default weight is 400.
  struct Pinned {
    float weight;
    char32_t left, right;
    int16_t kerning;
  };
  const Pinned pinned[] = {
      {400.0f, U'L', U'Y', -69},  {100.0f, U'L', U'Y', -160}, {250.0f, U'L', U'Y', -114},
      {700.0f, U'L', U'Y', -178}, {900.0f, U'L', U'Y', -270}, {1000.0f, U'L', U'Y', -270},  // clamped to 900
      {700.0f, U'A', U'V', -162}, {900.0f, U'Y', U'o', -282}, {550.0f, U'k', U'v', 8},
      {900.0f, U'k', U'v', 29},   {100.0f, U'f', U'f', -30},  {700.0f, U'T', U'o', -160},  // T o does not vary
  };
  for (const Pinned& p : pinned) {
    Font font = embedded(p.weight);
    EXPECT_EQ(font_kerning(font, font_glyph(font, p.left), font_glyph(font, p.right)), p.kerning)
        << p.weight << ": " << char(p.left) << char(p.right);
  }

  // Every pair of these characters at each weight, against HarfBuzz.
  const std::u32string characters = U"AVTLYWPFkvoyrfe.,\"1";
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(embedded_font().data()),
                                   unsigned(embedded_font().size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  int varied = 0;
  for (float weight : {100.0f, 180.0f, 250.0f, 400.0f, 475.0f, 550.0f, 700.0f, 830.0f, 900.0f}) {
    SCOPED_TRACE(weight);
    Font font = embedded(weight);
    Font regular = embedded(400.0f);
    hb_font_t* reference = hb_font_create(face);
    hb_font_set_scale(reference, 2048, 2048);
    hb_variation_t variation{font_tag('w', 'g', 'h', 't'), weight};
    hb_font_set_variations(reference, &variation, 1);
    for (char32_t l : characters) {
      for (char32_t r : characters) {
        uint16_t left = font_glyph(font, l), right = font_glyph(font, r);
        ShapedPair shaped = harfbuzz_pair(reference, l, r);
        ASSERT_EQ(shaped.left, left) << char(l) << char(r);
        ASSERT_EQ(shaped.right, right) << char(l) << char(r);
        int16_t kerning = font_kerning(font, left, right);
        EXPECT_EQ(kerning, shaped.kerning) << char(l) << char(r);
        if (kerning != font_kerning(regular, left, right)) ++varied;
      }
    }
    hb_font_destroy(reference);
  }
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  EXPECT_GT(varied, 100) << "the table holds pairs whose kerning varies with the weight";
}

// Every feature of the face's GSUB and GPOS tables but `kern`, turned off: the
// shaped pair is then the two mapped glyphs, positioned by the kern lookups
// alone.
std::vector<hb_feature_t> all_features_but_kern(hb_face_t* face) {
  std::vector<hb_feature_t> off;
  for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    unsigned count = hb_ot_layout_table_get_feature_tags(face, table, 0, nullptr, nullptr);
    std::vector<hb_tag_t> tags(count);
    hb_ot_layout_table_get_feature_tags(face, table, 0, &count, tags.data());
    for (hb_tag_t tag : tags)
      if (tag != kKern) off.push_back({tag, 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  }
  return off;
}

// Every pair of the characters U+0021..U+017E at weights 100 to 900, against
// HarfBuzz shaping the pair with only the `kern` feature (the first glyph's
// positioned advance less its advance). Both add each lookup's XAdvance and its
// variation delta rounded to a whole unit; the roundings differ only for a
// delta of exactly a negative half (toward +infinity here, away from zero in
// HarfBuzz), which would leave this code one unit above HarfBuzz per lookup. No
// pair of these characters meets one at these weights, so the values must be
// equal. Left out are the characters the font does not map (the controls
// U+007F..U+009F) and those HarfBuzz does not shape alone as the mapped glyph
// (the soft hyphen, which it hides as a default ignorable): 315 remain.
TEST(Fonts, KerningAtEveryWeightMatchesHarfBuzzOverLatin) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(embedded_font().data()),
                                   unsigned(embedded_font().size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  const std::vector<hb_feature_t> features = all_features_but_kern(face);
  hb_segment_properties_t properties{};
  properties.direction = HB_DIRECTION_LTR;
  properties.script = HB_SCRIPT_LATIN;
  properties.language = hb_language_from_string("en", -1);
  hb_buffer_t* buffer = hb_buffer_create();
  // The glyphs of the shaped text and the first glyph's advance adjustment.
  auto shape = [&](hb_font_t* font, hb_shape_plan_t* plan, std::u32string_view text) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), 0, int(text.size()));
    hb_buffer_set_segment_properties(buffer, &properties);
    hb_shape_plan_execute(plan, font, buffer, features.data(), unsigned(features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<uint16_t> glyphs;
    for (unsigned i = 0; i < count; ++i) glyphs.push_back(uint16_t(info[i].codepoint));
    int32_t adjustment = count ? position[0].x_advance - hb_font_get_glyph_h_advance(font, info[0].codepoint) : 0;
    return std::pair{glyphs, adjustment};
  };
  // HarfBuzz's font at the weight (none: the default instance) and its plan.
  auto reference_at = [&](std::optional<float> weight) {
    hb_font_t* font = hb_font_create(face);
    hb_font_set_scale(font, 2048, 2048);
    if (weight) {
      hb_variation_t variation{kWght, *weight};
      hb_font_set_variations(font, &variation, 1);
    }
    unsigned length = 0;
    const int* coords = hb_font_get_var_coords_normalized(font, &length);
    hb_shape_plan_t* plan = hb_shape_plan_create_cached2(face, &properties, features.data(), unsigned(features.size()),
                                                         coords, length, nullptr);
    return std::pair{font, plan};
  };

  std::u32string characters;
  {
    Font font = embedded();
    auto [reference, plan] = reference_at(std::nullopt);
    for (char32_t c = U'\u0021'; c <= U'\u017E'; ++c) {
      uint16_t glyph = font_glyph(font, c);
      if (glyph != 0 && shape(reference, plan, std::u32string(1, c)).first == std::vector<uint16_t>{glyph})
        characters.push_back(c);
    }
    hb_shape_plan_destroy(plan);
    hb_font_destroy(reference);
  }
  EXPECT_EQ(characters.size(), 315u);

  // The kerning at the default weight, pair by pair.
  std::vector<int16_t> regular;
  {
    Font font = embedded();
    for (char32_t l : characters)
      for (char32_t r : characters) regular.push_back(font_kerning(font, font_glyph(font, l), font_glyph(font, r)));
  }

  int varied = 0;
  for (float weight : {100.0f, 200.0f, 300.0f, 400.0f, 500.0f, 550.0f, 600.0f, 700.0f, 800.0f, 900.0f}) {
    SCOPED_TRACE(weight);
    Font font = embedded(weight);
    font.kerning.reserve(regular.size());
    auto [reference, plan] = reference_at(weight);
    int mismatched = 0;
    size_t index = 0;
    for (char32_t l : characters) {
      for (char32_t r : characters) {
        const char32_t pair[] = {l, r};
        auto [glyphs, expected] = shape(reference, plan, std::u32string_view(pair, 2));
        uint16_t left = font_glyph(font, l), right = font_glyph(font, r);
        ASSERT_EQ(glyphs, (std::vector<uint16_t>{left, right})) << uint32_t(l) << " " << uint32_t(r);
        int32_t kerning = font_kerning(font, left, right);
        if (kerning != expected && ++mismatched <= 20)
          ADD_FAILURE() << "U+" << std::hex << uint32_t(l) << " U+" << uint32_t(r) << std::dec << ": " << kerning
                        << ", HarfBuzz " << expected;
        if (kerning != regular[index++]) ++varied;
      }
    }
    EXPECT_EQ(mismatched, 0);
    hb_shape_plan_destroy(plan);
    hb_font_destroy(reference);
  }
  hb_buffer_destroy(buffer);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  EXPECT_GT(varied, 1000) << "the table holds pairs whose kerning varies with the weight";
}

// A legacy `kern` table (Microsoft layout) appended to the font in place of its
// STAT table: a vertical subtable and a horizontal one without the pair come
// first; the first horizontal format 0 subtable holding the pair counts, and
// only when the GPOS lookups give 0.
TEST(Fonts, LegacyKerningTableIsTheFallback) {
  std::vector<uint8_t> kern;
  auto u16 = [&](uint16_t v) { kern.insert(kern.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto subtable = [&](uint16_t coverage, std::vector<std::array<uint16_t, 3>> pairs) {
    u16(0);
    u16(uint16_t(14 + 6 * pairs.size()));
    u16(coverage);
    u16(uint16_t(pairs.size()));
    u16(0);
    u16(0);
    u16(0);
    for (auto& p : pairs) {
      u16(p[0]);
      u16(p[1]);
      u16(p[2]);
    }
  };
  Font probe = embedded();
  uint16_t a = font_glyph(probe, U'a'), b = font_glyph(probe, U'b'), h = font_glyph(probe, U'h');
  u16(0);
  u16(4);
  subtable(0x0000, {{a, b, 999}});                         // vertical
  subtable(0x0001, {{a, h, 11}});                          // horizontal, another pair
  subtable(0x0001, {{a, b, uint16_t(-77)}, {kT, kO, 5}});  // horizontal, holds both
  subtable(0x0001, {{a, b, 33}});                          // later: not used

  std::vector<uint8_t> bytes = font_bytes();
  size_t record = table_record(bytes, "STAT");
  while (bytes.size() % 4) bytes.push_back(0);
  set_u32(bytes, record, kKern);
  set_u32(bytes, record + 8, uint32_t(bytes.size()));
  set_u32(bytes, record + 12, uint32_t(kern.size()));
  bytes.insert(bytes.end(), kern.begin(), kern.end());
  sort_directory(bytes);

  Result<Font> font = load_font(bytes);
  ASSERT_TRUE(font.ok()) << font.error();
  EXPECT_EQ(font_kerning(font.value(), a, b), -77);
  EXPECT_EQ(font_kerning(font.value(), a, h), 11);
  EXPECT_EQ(font_kerning(font.value(), kT, kO), -160);  // GPOS wins
  EXPECT_EQ(font_kerning(font.value(), h, h), 0);       // in neither table
}

// The font with copies of the named tables moved to its end. After each copy
// come, when `rest` is set and the table was cut short, the bytes that
// followed its end in the intact table, then 64 KiB of `filler`: bytes that
// belong to no table.
std::vector<uint8_t> tables_at_end(std::vector<uint8_t> bytes, std::initializer_list<const char*> tags, uint8_t filler,
                                   bool rest = false) {
  const std::vector<uint8_t> intact = font_bytes();
  for (const char* tag : tags) {
    const size_t offset = table_offset(bytes, tag);
    const uint32_t length = table_length(bytes, tag);
    const uint32_t copied = rest ? std::max(length, table_length(intact, tag)) : length;
    std::vector<uint8_t> table(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + copied));
    while (bytes.size() % 4) bytes.push_back(filler);
    set_u32(bytes, table_record(bytes, tag) + 8, uint32_t(bytes.size()));
    bytes.insert(bytes.end(), table.begin(), table.end());
    bytes.insert(bytes.end(), 65536, filler);
  }
  return bytes;
}

// Kerning of every pair of `characters` at `weight`, read through the kern
// lookups 0 and 1 plus indices past the lookup list.
std::vector<int16_t> all_kerning(const std::vector<uint8_t>& bytes, float weight) {
  Result<Font> font = load_font(bytes, weight);
  EXPECT_TRUE(font.ok()) << font.error();
  if (!font.ok()) return {};
  // HarfBuzz drops a GPOS table that fails its own checks; the kerning reads
  // the raw bytes all the same, so it is given the lookups regardless.
  font.value().kern_lookups = {0, 1, 0x7FFF, 0xFFFF};
  std::vector<int16_t> values;
  for (char32_t l : std::u32string(U"AVTorex.1\"LWabkY"))
    for (char32_t r : std::u32string(U"AVTorex.1\"LWabkY"))
      values.push_back(font_kerning(font.value(), font_glyph(font.value(), l), font_glyph(font.value(), r)));
  return values;
}

// Malformed GPOS and GDEF tables: the kerning reads only the tables' own
// bytes, so what follows a table cannot change it (the sanitizer build also
// checks every read against the allocation). A table cut short is followed
// either by the rest of the intact table or by filler: the kerning is the same
// both ways. A GPOS table cut short of its lookup list kerns nothing; lookup
// indices past the lookup list add 0.
TEST(Fonts, MalformedGposNeverReadsOutside) {
  const std::vector<uint8_t> intact = font_bytes();
  auto zeros = [](const std::vector<int16_t>& values) { return std::count(values.begin(), values.end(), 0); };
  for (float weight : {400.0f, 900.0f}) {
    SCOPED_TRACE(weight);
    const std::vector<int16_t> expected = all_kerning(intact, weight);
    ASSERT_LT(zeros(expected), ptrdiff_t(expected.size()));
    // Moved but intact, the tables kern as before whatever follows them; the
    // lookup indices past the lookup list added nothing.
    EXPECT_EQ(all_kerning(tables_at_end(intact, {"GPOS", "GDEF"}, 0x00), weight), expected);
    EXPECT_EQ(all_kerning(tables_at_end(intact, {"GPOS", "GDEF"}, 0xFF), weight), expected);

    // Cut short of its lookup list (a 10-byte header): nothing kerns, though
    // the rest of the table follows.
    std::vector<uint8_t> header_only = intact;
    set_table_length(header_only, "GPOS", 10);
    for (bool rest : {true, false}) {
      std::vector<int16_t> values = all_kerning(tables_at_end(header_only, {"GPOS"}, 0xFF, rest), weight);
      EXPECT_EQ(zeros(values), ptrdiff_t(values.size())) << (rest ? "followed by the rest" : "followed by filler");
    }

    int kerned = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(seed);
      std::vector<uint8_t> bytes = intact;
      const char* tag = seed <= 6 ? "GPOS" : "GDEF";
      size_t offset = table_offset(bytes, tag);
      uint32_t length = table_length(bytes, tag);
      std::mt19937 random(seed);
      if (seed % 2) {
        for (size_t i = offset + 16; i < offset + length; ++i)
          if (random() % 8 == 0) bytes[i] = uint8_t(random());
      } else {
        set_table_length(bytes, tag, length / (seed + 1));
      }
      std::vector<int16_t> followed = all_kerning(tables_at_end(bytes, {"GPOS", "GDEF"}, 0x00, true), weight);
      std::vector<int16_t> filled = all_kerning(tables_at_end(bytes, {"GPOS", "GDEF"}, 0xFF), weight);
      EXPECT_EQ(followed, filled) << "read past the end of " << tag;
      kerned += int(filled.size() - size_t(zeros(filled)));
    }
    EXPECT_GT(kerned, 0) << "the malformed tables still lead the reads somewhere";
  }
}

TEST(Fonts, TabularFigures) {
  Font font = embedded();
  // fontTools: GSUB lookup 0 (`tnum`, single substitution) maps zero..nine to
  // glyph00260..glyph00269, each 1328 units wide.
  for (char32_t digit = U'0'; digit <= U'9'; ++digit) {
    uint16_t glyph = font_glyph(font, digit);
    uint16_t tabular = font_substitute(font, glyph, kTnum);
    EXPECT_EQ(tabular, 260 + (digit - U'0'));
    EXPECT_EQ(font_advance(font, tabular), 1328);
    EXPECT_EQ(font.substitutions.at(uint64_t(glyph) << 32 | kTnum), tabular);
  }
  EXPECT_EQ(font_substitute(font, kA, kTnum), kA);
  EXPECT_EQ(font_substitute(font, kZero, font_tag('s', 'm', 'c', 'p')), kZero);  // no such feature
  EXPECT_EQ(font_substitute(font, kZero, kKern), kZero);                         // a GPOS feature
}

// Outline bounds in font units from fontTools: the glyph set at the weight's
// location (f.getGlyphSet(location={"wght": w})) drawn into a BoundsPen; gvar
// deltas are not rounded.
TEST(Fonts, Outlines) {
  struct Case {
    const char* what;
    std::optional<float> weight;
    uint16_t glyph;
    size_t contours;
    float x_min, y_min, x_max, y_max;
  };
  const Case cases[] = {
      {"I", std::nullopt, kI, 1, 180, 0, 370, 1490},
      {"I at 700", 700.0f, kI, 1, 134.63959f, 0, 440.20064f, 1490},
      {"o", std::nullopt, kO, 2, 104, -24, 1124, 1132},
      {"o at 700", 700.0f, kO, 2, 81.319795f, -21.839980f, 1174.7605f, 1132},
      {"period", std::nullopt, 351, 1, 160, -13, 430, 257},
  };
  for (const Case& c : cases) {
    Font font = embedded(c.weight);
    OutlineBuilder builder;
    ASSERT_TRUE(font_outline(font, c.glyph, builder)) << c.what;
    EXPECT_EQ(builder.scale, 1.0f / 2048.0f);
    ASSERT_EQ(builder.contours.size(), c.contours) << c.what;
    float x_min = 1e9f, y_min = 1e9f, x_max = -1e9f, y_max = -1e9f;
    for (const Contour& contour : builder.contours) {
      EXPECT_EQ(contour.size() % 2, 1u) << c.what;
      EXPECT_EQ(contour.front(), contour.back()) << c.what << ": closed";
      for (Vec2 p : contour) {
        x_min = std::min(x_min, p.x), y_min = std::min(y_min, p.y);
        x_max = std::max(x_max, p.x), y_max = std::max(y_max, p.y);
      }
    }
    EXPECT_NEAR(x_min, c.x_min / 2048.0f, 1.0f / 65536) << c.what;
    EXPECT_NEAR(y_min, c.y_min / 2048.0f, 1.0f / 65536) << c.what;
    EXPECT_NEAR(x_max, c.x_max / 2048.0f, 1.0f / 65536) << c.what;
    EXPECT_NEAR(y_max, c.y_max / 2048.0f, 1.0f / 65536) << c.what;
  }
  // The rectangle I: four corners as four lines (control point = end point).
  Font font = embedded();
  OutlineBuilder builder;
  ASSERT_TRUE(font_outline(font, kI, builder));
  ASSERT_EQ(builder.contours[0].size(), 9u);
  for (size_t i = 1; i < 9; i += 2) EXPECT_EQ(builder.contours[0][i], builder.contours[0][i + 1]);

  for (uint16_t none : {kSpace, kNoBreakSpace, uint16_t(60000)}) {
    OutlineBuilder empty;
    EXPECT_FALSE(font_outline(font, none, empty)) << none;
    EXPECT_TRUE(empty.contours.empty()) << none;
  }
}

}  // namespace
}  // namespace kestro
