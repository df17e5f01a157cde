#include "runtime/src/overlay/fonts/fonts.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

extern const unsigned char embedded_InterVariable_text_ttf[];
extern const std::size_t embedded_InterVariable_text_ttf_size;

namespace kestro {

struct FontFace {
  std::vector<uint8_t> bytes;  // the font's own copy; the blob points into it
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  hb_draw_funcs_t* draw = nullptr;
  hb_blob_t* gdef = nullptr;  // holds the item variation store of the GPOS deltas
  hb_blob_t* gpos = nullptr;
  hb_blob_t* gsub = nullptr;
  hb_blob_t* kern = nullptr;
  unsigned glyph_count = 0;
  // The instance's normalised axis coordinates (F2Dot14, after avar); empty or
  // all zero at the default instance.
  std::vector<int> coords;
};

void FontFaceDeleter::operator()(FontFace* f) const {
  hb_blob_destroy(f->kern);
  hb_blob_destroy(f->gsub);
  hb_blob_destroy(f->gpos);
  hb_blob_destroy(f->gdef);
  hb_draw_funcs_destroy(f->draw);
  hb_font_destroy(f->font);
  hb_face_destroy(f->face);
  hb_blob_destroy(f->blob);
  delete f;
}

namespace {

// Big-endian reads within a byte range; every read is bounds-checked and a
// failed read clears `ok`, so a malformed table reads as zeros and is rejected
// by the caller.
struct Reader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool ok = true;

  uint16_t u16(size_t at) {
    if (at > size || size - at < 2) {
      ok = false;
      return 0;
    }
    return uint16_t(data[at] << 8 | data[at + 1]);
  }
  uint8_t u8(size_t at) {
    if (at >= size) {
      ok = false;
      return 0;
    }
    return data[at];
  }
  int16_t i16(size_t at) { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(size_t at) {
    if (at > size || size - at < 4) {
      ok = false;
      return 0;
    }
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
  }
  int32_t i32(size_t at) { return static_cast<int32_t>(u32(at)); }
};

Reader blob_reader(hb_blob_t* blob) {
  unsigned length = 0;
  const char* data = blob ? hb_blob_get_data(blob, &length) : nullptr;
  return Reader{reinterpret_cast<const uint8_t*>(data), data ? length : 0, true};
}

// --- file structure checks, before the bytes reach HarfBuzz ---------------------

constexpr uint32_t kTrueType = 0x00010000;
constexpr uint32_t kOpenType = font_tag('O', 'T', 'T', 'O');
constexpr uint32_t kAppleTrue = font_tag('t', 'r', 'u', 'e');
constexpr uint32_t kCollection = font_tag('t', 't', 'c', 'f');

bool known_face_magic(uint32_t magic) { return magic == kTrueType || magic == kOpenType || magic == kAppleTrue; }

struct TableSpan {
  size_t offset = 0;
  size_t length = 0;
  bool found = false;
};

// The table's bytes when its record exists and lies within the data. Records
// are sorted by tag and searched by halving, as HarfBuzz does.
TableSpan find_table(Reader& r, size_t directory, uint16_t count, uint32_t tag) {
  int32_t lo = 0, hi = int32_t(count) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    size_t record = directory + 12 + size_t(mid) * 16;
    uint32_t found = r.u32(record);
    if (found < tag) {
      lo = mid + 1;
    } else if (found > tag) {
      hi = mid - 1;
    } else {
      size_t offset = r.u32(record + 8);
      size_t length = r.u32(record + 12);
      if (offset > r.size || r.size - offset < length) return {};
      return {offset, length, true};
    }
  }
  return {};
}

bool head_ok(Reader& r, TableSpan t) {
  if (!t.found || t.length < 54) return false;
  uint16_t units_per_em = r.u16(t.offset + 18);
  uint16_t loca_format = r.u16(t.offset + 50);
  return units_per_em >= 16 && units_per_em <= 16384 && loca_format <= 1;
}

bool hhea_ok(TableSpan t) { return t.found && t.length >= 36; }

bool maxp_ok(Reader& r, TableSpan t) {
  if (!t.found || t.length < 6) return false;
  uint32_t version = r.u32(t.offset);
  if (version != 0x00005000 && !(version == 0x00010000 && t.length >= 32)) return false;
  return r.u16(t.offset + 4) != 0;
}

// Checks what HarfBuzz would otherwise accept silently (it reads a broken font
// as an empty one): the magic, the collection header, the table directory, and
// the head, hhea and maxp tables of face 0.
Status check_face(std::span<const uint8_t> bytes) {
  Reader r{bytes.data(), bytes.size(), true};
  if (bytes.size() < 4) return Failure{"unknown magic"};
  uint32_t magic = r.u32(0);
  size_t directory = 0;
  if (magic == kCollection) {
    uint32_t faces = r.u32(8);
    if (!r.ok || (r.size - 12) / 4 < faces) return Failure{"malformed font"};
    if (faces == 0) return Failure{"face index is out of bounds"};
    directory = r.u32(12);
    if (directory < 12 + size_t(faces) * 4 || directory > r.size) return Failure{"malformed font"};
    if (r.size - directory < 4) return Failure{"unknown magic"};
    magic = r.u32(directory);
    if (!known_face_magic(magic)) return Failure{"unknown magic"};
  } else if (!known_face_magic(magic)) {
    return Failure{"unknown magic"};
  }
  uint16_t count = r.u16(directory + 4);
  if (!r.ok || r.size - directory < 12 || (r.size - directory - 12) / 16 < count) return Failure{"malformed font"};
  if (!head_ok(r, find_table(r, directory, count, font_tag('h', 'e', 'a', 'd'))))
    return Failure{"the head table is missing or malformed"};
  if (!hhea_ok(find_table(r, directory, count, font_tag('h', 'h', 'e', 'a'))))
    return Failure{"the hhea table is missing or malformed"};
  if (!maxp_ok(r, find_table(r, directory, count, font_tag('m', 'a', 'x', 'p'))))
    return Failure{"the maxp table is missing or malformed"};
  return ok_status();
}

// --- OpenType layout tables -----------------------------------------------------

// The sorted, distinct lookup indices of every feature tagged `tag` in the GSUB
// or GPOS feature list.
std::vector<uint16_t> feature_lookups(hb_face_t* face, hb_tag_t table, uint32_t tag) {
  std::vector<uint16_t> lookups;
  unsigned feature_count = hb_ot_layout_table_get_feature_tags(face, table, 0, nullptr, nullptr);
  std::vector<hb_tag_t> tags(feature_count);
  hb_ot_layout_table_get_feature_tags(face, table, 0, &feature_count, tags.data());
  for (unsigned f = 0; f < feature_count; ++f) {
    if (tags[f] != tag) continue;
    unsigned total = hb_ot_layout_feature_get_lookups(face, table, f, 0, nullptr, nullptr);
    std::vector<unsigned> indices(total);
    hb_ot_layout_feature_get_lookups(face, table, f, 0, &total, indices.data());
    for (unsigned i = 0; i < total; ++i)
      if (indices[i] <= 0xFFFF) lookups.push_back(uint16_t(indices[i]));
  }
  std::sort(lookups.begin(), lookups.end());
  lookups.erase(std::unique(lookups.begin(), lookups.end()), lookups.end());
  return lookups;
}

// The glyph's coverage index in the coverage table at `at`, or -1.
int32_t coverage_index(Reader& r, size_t at, uint16_t glyph) {
  uint16_t format = r.u16(at);
  uint16_t count = r.u16(at + 2);
  if (!r.ok) return -1;
  if (format == 1) {
    int32_t lo = 0, hi = int32_t(count) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      uint16_t g = r.u16(at + 4 + size_t(mid) * 2);
      if (!r.ok) return -1;
      if (g == glyph) return mid;
      if (g < glyph)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  } else if (format == 2) {
    int32_t lo = 0, hi = int32_t(count) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      size_t range = at + 4 + size_t(mid) * 6;
      uint16_t start = r.u16(range), end = r.u16(range + 2), first = r.u16(range + 4);
      if (!r.ok) return -1;
      if (glyph < start)
        hi = mid - 1;
      else if (glyph > end)
        lo = mid + 1;
      else
        return int32_t(first) + (glyph - start);
    }
  }
  return -1;
}

// The glyph's class in the class definition at `at`; 0 when absent.
uint16_t glyph_class(Reader& r, size_t at, uint16_t glyph) {
  uint16_t format = r.u16(at);
  if (!r.ok) return 0;
  if (format == 1) {
    uint16_t start = r.u16(at + 2), count = r.u16(at + 4);
    if (!r.ok || glyph < start || glyph - start >= count) return 0;
    return r.u16(at + 6 + size_t(glyph - start) * 2);
  }
  if (format == 2) {
    int32_t lo = 0, hi = int32_t(r.u16(at + 2)) - 1;
    while (r.ok && lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      size_t range = at + 4 + size_t(mid) * 6;
      uint16_t start = r.u16(range), end = r.u16(range + 2);
      if (glyph < start)
        hi = mid - 1;
      else if (glyph > end)
        lo = mid + 1;
      else
        return r.u16(range + 4);
    }
  }
  return 0;
}

// --- variation deltas ---------------------------------------------------------------

// How much one region of the variation region list at `regions` applies at the
// normalised coordinates: the product over its axes of each axis's tent (1 at
// the peak, falling linearly to 0 at the start and the end). An axis whose
// start, peak and end are out of order, or that spans zero with a non-zero
// peak, does not restrict the region.
float region_scalar(Reader& r, size_t regions, uint16_t region, std::span<const int> coords) {
  uint16_t axis_count = r.u16(regions);
  uint16_t region_count = r.u16(regions + 2);
  // The regions span exactly the font's axes.
  if (!r.ok || region >= region_count || axis_count != coords.size()) return 0.0f;
  float scalar = 1.0f;
  for (uint16_t a = 0; a < axis_count; ++a) {
    size_t axis = regions + 4 + (size_t(region) * axis_count + a) * 6;
    int start = r.i16(axis), peak = r.i16(axis + 2), end = r.i16(axis + 4);
    if (!r.ok) return 0.0f;
    int coord = coords[a];
    if (start > peak || peak > end) continue;
    if (start < 0 && end > 0 && peak != 0) continue;
    if (peak == 0 || coord == peak) continue;
    if (coord <= start || coord >= end) return 0.0f;
    scalar *= coord < peak ? float(coord - start) / float(peak - start) : float(end - coord) / float(end - peak);
  }
  return scalar;
}

// The delta of item (outer, inner) in the item variation store at `store`, at
// the normalised coordinates, in font units (not rounded); 0 when the item is
// missing or the store is malformed.
float item_delta(Reader& r, size_t store, uint16_t outer, uint16_t inner, std::span<const int> coords) {
  if (r.u16(store) != 1) return 0.0f;
  size_t regions = store + r.u32(store + 2);
  uint16_t data_count = r.u16(store + 6);
  if (!r.ok || outer >= data_count) return 0.0f;
  size_t data = store + r.u32(store + 8 + size_t(outer) * 4);
  uint16_t item_count = r.u16(data);
  uint16_t word_field = r.u16(data + 2);
  uint16_t region_index_count = r.u16(data + 4);
  // The top bit of the word count makes the long rows: 32-bit words and
  // 16-bit short deltas instead of 16-bit words and 8-bit short deltas.
  bool long_words = word_field & 0x8000;
  size_t word_count = word_field & 0x7FFF;
  if (!r.ok || inner >= item_count || word_count > region_index_count) return 0.0f;
  size_t word_size = long_words ? 4 : 2, short_size = long_words ? 2 : 1;
  size_t row_size = word_count * word_size + (region_index_count - word_count) * short_size;
  size_t row = data + 6 + size_t(region_index_count) * 2 + size_t(inner) * row_size;
  float delta = 0.0f;
  for (size_t i = 0; i < region_index_count && r.ok; ++i) {
    float scalar = region_scalar(r, regions, r.u16(data + 6 + i * 2), coords);
    if (scalar == 0.0f) continue;
    int32_t value = 0;
    if (i < word_count) {
      size_t field = row + i * word_size;
      value = long_words ? r.i32(field) : r.i16(field);
    } else {
      size_t field = row + word_count * word_size + (i - word_count) * short_size;
      value = long_words ? r.i16(field) : int8_t(r.u8(field));
    }
    delta += scalar * float(value);
  }
  return r.ok ? delta : 0.0f;
}

// The variation delta named by the device table at `at` in `r`, in whole
// font units: only a VariationIndex table (delta format 0x8000) varies
// with the instance; the hinting device formats need a pixel size, which the
// font units here do not have, and add 0.
int32_t device_delta(Reader& r, size_t at, const FontFace& face) {
  if (face.coords.empty()) return 0;
  uint16_t outer = r.u16(at), inner = r.u16(at + 2), format = r.u16(at + 4);
  if (!r.ok || format != 0x8000) return 0;
  Reader gdef = blob_reader(face.gdef);
  // GDEF 1.3 and later: the item variation store's offset follows the mark
  // glyph sets' offset.
  if (gdef.u16(0) != 1 || gdef.u16(2) < 3) return 0;
  uint32_t store = gdef.u32(14);
  if (!gdef.ok || store == 0) return 0;
  // Variation deltas round to the nearest unit with halves toward +infinity.
  return int32_t(std::floor(item_delta(gdef, store, outer, inner, face.coords) + 0.5f));
}

// A value record's size and the offsets of its XAdvance and XAdvDevice fields,
// from its format bits.
size_t value_record_size(uint16_t format) { return 2 * size_t(std::popcount(unsigned(format & 0xFF))); }
size_t x_advance_offset(uint16_t format) { return 2 * size_t(std::popcount(unsigned(format & 0x3))); }
size_t x_advance_device_offset(uint16_t format) { return 2 * size_t(std::popcount(unsigned(format & 0x3F))); }

// The left glyph's XAdvance adjustment from one pair-adjustment subtable at
// `at`, with its variation delta at the font's instance, or nothing when the
// subtable does not cover the pair (or is malformed).
std::optional<int32_t> pair_adjustment(Reader& r, size_t at, uint16_t left, uint16_t right, const FontFace& face) {
  uint16_t format = r.u16(at);
  uint16_t coverage = r.u16(at + 2);
  uint16_t format1 = r.u16(at + 4);
  uint16_t format2 = r.u16(at + 6);
  if (!r.ok) return std::nullopt;
  int32_t index = coverage_index(r, at + coverage, left);
  if (index < 0) return std::nullopt;
  // The record's XAdvance plus the delta of its device table, whose offset
  // counts from `base`: the PairSet table in format 1, the subtable in format 2.
  auto x_advance = [&](size_t record, size_t base) -> std::optional<int32_t> {
    int32_t value = 0;
    if (format1 & 0x4) value = r.i16(record + x_advance_offset(format1));
    if (format1 & 0x40) {
      uint16_t device = r.u16(record + x_advance_device_offset(format1));
      if (r.ok && device != 0) {
        Reader d = r;
        value += device_delta(d, base + device, face);
      }
    }
    if (!r.ok) return std::nullopt;
    return value;
  };
  size_t pair_size = value_record_size(format1) + value_record_size(format2);
  if (format == 1) {
    uint16_t set_count = r.u16(at + 8);
    if (!r.ok || uint32_t(index) >= set_count) return std::nullopt;
    size_t set = at + r.u16(at + 10 + size_t(index) * 2);
    uint16_t pairs = r.u16(set);
    int32_t lo = 0, hi = int32_t(pairs) - 1;
    while (r.ok && lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      size_t record = set + 2 + size_t(mid) * (2 + pair_size);
      uint16_t second = r.u16(record);
      if (!r.ok) break;
      if (second == right) return x_advance(record + 2, set);
      if (second < right)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return std::nullopt;
  }
  if (format == 2) {
    uint16_t class_def1 = r.u16(at + 8);
    uint16_t class_def2 = r.u16(at + 10);
    uint16_t class1_count = r.u16(at + 12);
    uint16_t class2_count = r.u16(at + 14);
    if (!r.ok) return std::nullopt;
    uint16_t class1 = glyph_class(r, at + class_def1, left);
    uint16_t class2 = glyph_class(r, at + class_def2, right);
    if (!r.ok || class1 >= class1_count || class2 >= class2_count) return std::nullopt;
    size_t record = at + 16 + (size_t(class1) * class2_count + class2) * pair_size;
    return x_advance(record, at);
  }
  return std::nullopt;
}

// Calls `visit(reader, subtable offset)` for each subtable of lookup `index`
// of type `type` in the GSUB or GPOS table, following extension subtables of
// type `extension`, until `visit` returns a value.
template <typename Visit>
auto visit_subtables(Reader& r, uint16_t index, uint16_t type, uint16_t extension, Visit visit)
    -> decltype(visit(r, size_t(0))) {
  size_t lookup_list = r.u16(8);
  uint16_t lookup_count = r.u16(lookup_list);
  if (!r.ok || index >= lookup_count) return std::nullopt;
  size_t lookup = lookup_list + r.u16(lookup_list + 2 + size_t(index) * 2);
  uint16_t lookup_type = r.u16(lookup);
  uint16_t subtables = r.u16(lookup + 4);
  if (!r.ok) return std::nullopt;
  for (uint16_t s = 0; s < subtables && r.ok; ++s) {
    size_t subtable = lookup + r.u16(lookup + 6 + size_t(s) * 2);
    uint16_t subtable_type = lookup_type;
    if (lookup_type == extension) {
      if (r.u16(subtable) != 1) continue;
      subtable_type = r.u16(subtable + 2);
      subtable += r.u32(subtable + 4);
    }
    if (!r.ok || subtable_type != type) continue;
    Reader sub = r;
    if (auto value = visit(sub, subtable)) return value;
  }
  return std::nullopt;
}

int32_t gpos_kerning(const Font& font, uint16_t left, uint16_t right) {
  int32_t sum = 0;
  for (uint16_t index : font.kern_lookups) {
    Reader r = blob_reader(font.face->gpos);
    auto value = visit_subtables(
        r, index, 2, 9, [&](Reader& sub, size_t at) { return pair_adjustment(sub, at, left, right, *font.face); });
    if (value) sum += *value;
  }
  return sum;
}

// The pair's value in the first horizontal format 0 subtable of the legacy
// `kern` table that holds it (the Microsoft and the Apple layouts).
std::optional<int32_t> legacy_kerning(hb_blob_t* blob, uint16_t left, uint16_t right) {
  Reader r = blob_reader(blob);
  if (r.size == 0) return std::nullopt;
  uint32_t key = uint32_t(left) << 16 | right;
  auto search = [&](size_t pairs_at, uint16_t pairs) -> std::optional<int32_t> {
    int32_t lo = 0, hi = int32_t(pairs) - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      uint32_t pair = r.u32(pairs_at + size_t(mid) * 6);
      if (!r.ok) return std::nullopt;
      if (pair == key) return r.i16(pairs_at + size_t(mid) * 6 + 4);
      if (pair < key)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return std::nullopt;
  };
  uint16_t version = r.u16(0);
  if (!r.ok) return std::nullopt;
  if (version == 0) {
    uint16_t tables = r.u16(2);
    size_t at = 4;
    for (uint16_t t = 0; t < tables && r.ok; ++t) {
      uint16_t length = r.u16(at + 2);
      uint16_t coverage = r.u16(at + 4);
      // Format 0, horizontal, not cross-stream.
      if (r.ok && (coverage >> 8) == 0 && (coverage & 0x1) && !(coverage & 0x4)) {
        if (auto value = search(at + 14, r.u16(at + 6))) return value;
      }
      if (length < 6) break;
      at += length;
    }
  } else if (version == 1) {
    uint32_t tables = r.u32(4);
    size_t at = 8;
    for (uint32_t t = 0; t < tables && r.ok; ++t) {
      uint32_t length = r.u32(at);
      uint16_t coverage = r.u16(at + 4);
      // Format 0, horizontal, not cross-stream, not variation.
      if (r.ok && (coverage & 0xFF) == 0 && !(coverage & 0xE000)) {
        if (auto value = search(at + 16, r.u16(at + 8))) return value;
      }
      if (length < 8) break;
      at += length;
    }
  }
  return std::nullopt;
}

// The substitute of `glyph` from one single-substitution subtable at `at`.
std::optional<uint16_t> single_substitute(Reader& r, size_t at, uint16_t glyph) {
  uint16_t format = r.u16(at);
  uint16_t coverage = r.u16(at + 2);
  if (!r.ok) return std::nullopt;
  int32_t index = coverage_index(r, at + coverage, glyph);
  if (index < 0) return std::nullopt;
  if (format == 1) {
    int16_t delta = r.i16(at + 4);
    if (!r.ok) return std::nullopt;
    return uint16_t(glyph + delta);
  }
  if (format == 2) {
    uint16_t count = r.u16(at + 4);
    if (!r.ok || uint32_t(index) >= count) return std::nullopt;
    uint16_t substitute = r.u16(at + 6 + size_t(index) * 2);
    if (!r.ok) return std::nullopt;
    return substitute;
  }
  return std::nullopt;
}

// --- outline walk ------------------------------------------------------------------

struct Walk {
  OutlineBuilder* builder;
  bool drew = false;
};

void draw_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* walk = static_cast<Walk*>(data);
  walk->drew = true;
  walk->builder->move_to(x, y);
}
void draw_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<Walk*>(data)->builder->line_to(x, y);
}
void draw_quadratic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  static_cast<Walk*>(data)->builder->quad_to(cx, cy, x, y);
}
void draw_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
                float y, void*) {
  static_cast<Walk*>(data)->builder->cubic_to(c1x, c1y, c2x, c2y, x, y);
}
void draw_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { static_cast<Walk*>(data)->builder->close(); }

}  // namespace

Result<Font> load_font(std::span<const uint8_t> bytes, std::optional<float> weight) {
  if (Status checked = check_face(bytes); !checked) return Failure{checked.error()};
  std::unique_ptr<FontFace, FontFaceDeleter> f(new FontFace);
  f->bytes.assign(bytes.begin(), bytes.end());
  f->blob = hb_blob_create(reinterpret_cast<const char*>(f->bytes.data()), unsigned(f->bytes.size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  f->face = hb_face_create(f->blob, 0);
  f->font = hb_font_create(f->face);
  unsigned upem = hb_face_get_upem(f->face);
  hb_font_set_scale(f->font, int(upem), int(upem));
  hb_ot_var_axis_info_t axis;
  if (weight && hb_ot_var_find_axis_info(f->face, font_tag('w', 'g', 'h', 't'), &axis)) {
    hb_variation_t variation{font_tag('w', 'g', 'h', 't'), *weight};
    hb_font_set_variations(f->font, &variation, 1);
    unsigned length = 0;
    const int* coords = hb_font_get_var_coords_normalized(f->font, &length);
    if (std::any_of(coords, coords + length, [](int c) { return c != 0; })) f->coords.assign(coords, coords + length);
  }
  f->glyph_count = hb_face_get_glyph_count(f->face);
  f->gdef = hb_face_reference_table(f->face, font_tag('G', 'D', 'E', 'F'));
  f->gpos = hb_face_reference_table(f->face, font_tag('G', 'P', 'O', 'S'));
  f->gsub = hb_face_reference_table(f->face, font_tag('G', 'S', 'U', 'B'));
  f->kern = hb_face_reference_table(f->face, font_tag('k', 'e', 'r', 'n'));
  f->draw = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(f->draw, draw_move, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(f->draw, draw_line, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(f->draw, draw_quadratic, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(f->draw, draw_cubic, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(f->draw, draw_close, nullptr, nullptr);
  hb_draw_funcs_make_immutable(f->draw);

  Font font;
  font.units_per_em = float(upem);
  hb_position_t ascender = 0, descender = 0;
  hb_ot_metrics_get_position(f->font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
  hb_ot_metrics_get_position(f->font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
  font.ascender = float(ascender);
  font.descender = float(descender);
  font.kern_lookups = feature_lookups(f->face, font_tag('G', 'P', 'O', 'S'), font_tag('k', 'e', 'r', 'n'));
  font.face = std::move(f);
  return font;
}

uint16_t font_glyph(const Font& font, char32_t character) {
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(font.face->font, hb_codepoint_t(character), &glyph) || glyph > 0xFFFF) return 0;
  return uint16_t(glyph);
}

int32_t font_advance(const Font& font, uint16_t glyph) {
  if (glyph >= font.face->glyph_count) return 0;
  return hb_font_get_glyph_h_advance(font.face->font, glyph);
}

int16_t font_kerning(Font& font, uint16_t left, uint16_t right) {
  uint32_t key = uint32_t(left) << 16 | right;
  if (auto it = font.kerning.find(key); it != font.kerning.end()) return it->second;
  int32_t value = gpos_kerning(font, left, right);
  if (value == 0) value = legacy_kerning(font.face->kern, left, right).value_or(0);
  value = std::clamp<int32_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
  font.kerning.emplace(key, int16_t(value));
  return int16_t(value);
}

uint16_t font_substitute(Font& font, uint16_t glyph, uint32_t tag) {
  uint64_t key = uint64_t(glyph) << 32 | tag;
  if (auto it = font.substitutions.find(key); it != font.substitutions.end()) return it->second;
  uint16_t result = glyph;
  for (uint16_t index : feature_lookups(font.face->face, font_tag('G', 'S', 'U', 'B'), tag)) {
    Reader r = blob_reader(font.face->gsub);
    auto value =
        visit_subtables(r, index, 1, 7, [&](Reader& sub, size_t at) { return single_substitute(sub, at, glyph); });
    if (value) {
      result = *value;
      break;
    }
  }
  font.substitutions.emplace(key, result);
  return result;
}

bool font_outline(const Font& font, uint16_t glyph, OutlineBuilder& builder) {
  builder.scale = 1.0f / font.units_per_em;
  if (glyph >= font.face->glyph_count) return false;
  Walk walk{&builder};
  hb_font_get_glyph_shape(font.face->font, glyph, font.face->draw, &walk);
  builder.close();
  return walk.drew;
}

std::span<const uint8_t> embedded_font() {
  return {embedded_InterVariable_text_ttf, embedded_InterVariable_text_ttf_size};
}

}  // namespace kestro
