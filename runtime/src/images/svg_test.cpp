/*
 * Checks svg_inspect and svg_rasterise on small SVG documents written as string literals. Source
 * text reaches both functions as a byte span, and returned buffers are regrouped into one array
 * per pixel so that a whole picture compares at once. The larger tests walk tables of named cases
 * and put the case name in each failure message. The tests share only constants and helper
 * functions, so they can run in any order.
 */
#include "runtime/src/images/svg.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestro {
namespace {

// The span borrows the characters, so the text must outlive it. A literal's terminating NUL isn't
// part of the view.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A gzip member holding `text` in one stored deflate block.
std::vector<uint8_t> gzip_stored(std::string_view text) {
  // CRC-32 as gzip's trailer needs it: bits reflected, started from all ones and inverted at the
  // end.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    crc ^= c;
    // The parenthesised subtraction gives all ones when the low bit is set and 0 otherwise, so the
    // polynomial is applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // A stored block keeps its length in 16 bits, so `text` may hold at most 65535 bytes.
  const auto n = static_cast<uint16_t>(text.size());
  std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 1};
  // The length and then its complement, low byte first. `~n` is computed as an int, hence the cast
  // back to 16 bits.
  for (uint16_t v : {n, static_cast<uint16_t>(~n)}) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  }
  out.insert(out.end(), text.begin(), text.end());
  // The trailer follows the data: the checksum, then the uncompressed length, both little-endian.
  for (uint32_t v : {crc, static_cast<uint32_t>(text.size())}) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
  }
  return out;
}

constexpr std::string_view kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";

TEST(SvgInspect, ReadsTheIntrinsicSize) {
  struct Case {
    std::string_view name;
    std::string_view source;
    float width, height;
  };
  // A view box counts by its last two numbers: "3 4 114 22" gives 114 x 22, whatever its origin.
  // With a 40 x 10 box, 50% and 100% give 20 and 10.
  const Case cases[] = {
      {"pixels", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"/>)", 30.0f, 20.0f},
      {"fraction", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.0005" height="7.25"/>)", 0.0005f, 7.25f},
      {"inches at 96 per inch", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="0.5in"/>)", 192.0f,
       48.0f},
      {"view box only", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="3 4 114 22"/>)", 114.0f, 22.0f},
      {"percentages of the view box",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="50%" height="100%" viewBox="0 0 40 10"/>)", 20.0f, 10.0f},
      {"byte order mark", "\xEF\xBB\xBF<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"2\"/>", 8.0f,
       2.0f},
      // Without a size the document has the default viewport of 100 units;
      // percentages without a view box are shares of it.
      {"no size", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 100.0f, 100.0f},
      {"percentages without a view box", R"(<svg xmlns="http://www.w3.org/2000/svg" width="50%" height="25%"/>)", 50.0f,
       25.0f},
      {"one side given", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30"/>)", 30.0f, 100.0f},
      // A size of zero is kept (whoever fits the picture raises it).
      {"zero width", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="4"/>)", 0.0f, 4.0f},
      {"zero size", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)", 0.0f, 0.0f},
      {"zero view box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 0"/>)", 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Result<SvgInfo> info = svg_inspect(bytes(c.source));
    // Stops the test on failure, because the lines below read the value.
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    EXPECT_FLOAT_EQ(info->width, c.width) << c.name;
    EXPECT_FLOAT_EQ(info->height, c.height) << c.name;
  }
}

TEST(SvgInspect, RefusesWhatDoesNotParse) {
  // Kept in a named variable, as is the Latin-1 text, because the cases hold only spans into them.
  const std::vector<uint8_t> gzipped = gzip_stored(kSquare);
  // Latin-1 text: the document declares its encoding, but sources are UTF-8.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" "
      "height=\"4\"><title>caf\xE9</title></svg>";
  struct Case {
    std::string_view name;
    std::span<const uint8_t> source;
    std::string reason;  // as rasterisation reports it; empty: the parser's own
  };
  // The byte 0x8B is invalid UTF-8 at that place too, so the gzip reason also shows that the
  // signature is tested before the encoding. In the Latin-1 text, 0xE9 would open a multi-byte
  // sequence that the following "<" can't continue.
  const Case cases[] = {
      {"gzip", gzipped, "the SVG is gzip-compressed"},
      {"not UTF-8", bytes(latin1), "the SVG isn't UTF-8 text"},
      {"malformed XML", bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\""), ""},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    Result<SvgInfo> info = svg_inspect(c.source);
    ASSERT_FALSE(info) << c.name;
    // Inspection replaces every reason with this one text; only rasterisation passes the reason
    // on, so each source goes through both.
    EXPECT_EQ(info.error(), "the SVG doesn't parse") << c.name;

    Result<std::vector<uint8_t>> pixels = svg_rasterise(c.source, 4, 4);
    ASSERT_FALSE(pixels) << c.name;
    const std::string prefix = "the SVG doesn't rasterise: ";
    // Must hold before the prefix is cut off: substr throws when the message is shorter than the
    // prefix.
    ASSERT_EQ(pixels.error().substr(0, prefix.size()), prefix) << c.name;
    const std::string reason = pixels.error().substr(prefix.size());
    if (c.reason.empty()) {
      EXPECT_FALSE(reason.empty()) << c.name;
    } else {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
  }
}

TEST(SvgInspect, GzipIsRecognisedByItsFirstTwoBytes) {
  // The same document without the compression parses.
  ASSERT_TRUE(svg_inspect(bytes(kSquare)));
  // The temporary vector lives until the full expression ends, so the span stays valid during the
  // call.
  EXPECT_FALSE(svg_inspect(gzip_stored(kSquare)));
}

// Premultiplied RGBA of every pixel, rows top to bottom.
using Pixels = std::vector<std::array<int, 4>>;
Pixels split(const std::vector<uint8_t>& rgba) {
  Pixels out;
  // Comparing `i + 3` with the size, rather than subtracting from it, keeps an empty buffer from
  // wrapping around.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
  return out;
}

TEST(SvgRasterise, FitsAndCentresTheDocumentInTheBuffer) {
  constexpr std::array<int, 4> O{255, 128, 64, 255};  // #ff8040, opaque
  constexpr std::array<int, 4> H{128, 64, 32, 128};   // #ff8040 at alpha 128
  constexpr std::array<int, 4> _{0, 0, 0, 0};
  struct Case {
    std::string_view name;
    std::string_view source;
    uint32_t width, height;
    Pixels expected;
  };
  // For 10 x 20 in 3 x 2 the scale is min(0.3, 0.1) = 0.1, so the picture is 1 pixel wide and
  // starts at (3 - 1) / 2 = 1. In 4 x 2 it starts at 1.5 and covers half of columns 1 and 2, hence
  // H twice.
  const Case cases[] = {
      {"solid left half at its own size",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="2" height="2" fill="#ff8040"/></svg>)",
       4,
       2,
       {O, O, _, _, O, O, _, _}},
      {"wide document centred vertically",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1"><rect width="2" height="1" fill="#ff8040"/></svg>)",
       4,
       4,
       {_, _, _, _, O, O, O, O, O, O, O, O, _, _, _, _}},
      {"tall document centred horizontally",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20"><rect width="10" height="20" fill="#ff8040"/></svg>)",
       3,
       2,
       {_, O, _, _, O, _}},
      {"half-pixel offset covers two pixels by half",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20"><rect width="10" height="20" fill="#ff8040"/></svg>)",
       4,
       2,
       {_, H, H, _, _, H, H, _}},
      {"view box scaled down",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><rect x="200" width="200" height="200" fill="#ff8040"/></svg>)",
       2,
       1,
       {_, O}},
      {"zero size gives one pixel",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1" fill="#ff8040"/></svg>)",
       0,
       0,
       {O}},
      {"translucent fill stays premultiplied",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1" fill="#ff8040" fill-opacity="0.50196"/></svg>)",
       1,
       1,
       {H}},
  };
  for (const Case& c : cases) {
    Result<std::vector<uint8_t>> pixels = svg_rasterise(bytes(c.source), c.width, c.height);
    ASSERT_TRUE(pixels) << c.name << ": " << pixels.error();
    // The comparison is exact. Red, green and blue differ in the fill colour, so swapped channels
    // would show.
    EXPECT_EQ(split(pixels.value()), c.expected) << c.name;
  }
}

// Documents without a size or with a size of zero still rasterise. Without a
// size the document is fitted as its default viewport of 100 x 100 units; a
// side of zero is fitted as the smallest size, and what of it shows is the
// rasterizer's business.
TEST(SvgRasterise, DocumentsWithoutAreaStillRasterise) {
  constexpr std::array<int, 4> O{255, 128, 64, 255};
  constexpr std::array<int, 4> _{0, 0, 0, 0};
  // The scale is 2 / 100 = 0.02, so the 50-unit rectangle fills just the left column.
  Result<std::vector<uint8_t>> unsized = svg_rasterise(
      bytes(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="50" height="100" fill="#ff8040"/></svg>)"), 2, 2);
  ASSERT_TRUE(unsized) << unsized.error();
  EXPECT_EQ(split(unsized.value()), (Pixels{O, _, O, _}));
  // A zero side is raised to 0.001 before the division: 0 x 4 in 3 x 2 scales by min(3000, 0.5) =
  // 0.5. Only the buffer's length is checked.
  for (std::string_view source : {
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"><rect width="4" height="4"/></svg>)",
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="4"><rect width="4" height="4"/></svg>)",
           R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 0"><rect width="4" height="4"/></svg>)",
       }) {
    Result<std::vector<uint8_t>> pixels = svg_rasterise(bytes(source), 3, 2);
    ASSERT_TRUE(pixels) << source << ": " << pixels.error();
    EXPECT_EQ(pixels.value().size(), 3u * 2u * 4u) << source;
  }
}

TEST(SvgRasterise, ABufferThatCannotBeMadeHasNoArea) {
  // Each side alone exceeds the limit of 32767, then both do. The largest values must be refused
  // before they are cast to int.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{40000, 1}, {1, 40000}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    Result<std::vector<uint8_t>> pixels = svg_rasterise(bytes(kSquare), w, h);
    ASSERT_FALSE(pixels) << w << " x " << h;
    EXPECT_EQ(pixels.error(), "the SVG doesn't rasterise: the SVG has no area");
  }
}

}  // namespace
}  // namespace kestro
