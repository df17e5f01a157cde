#include "runtime/src/images/decode.h"

#include "runtime/src/base/test_files.h"
#include "runtime/src/images/test_pictures.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "runtime/src/images/png.h"

namespace kestro {
namespace {

using testing::encode_jpeg;
using testing::flat;
using testing::TempDir;
using testing::text_bytes;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- building reference files --------------------------------------------------

struct PngLayout {
  uint32_t width;
  uint32_t height;
  int color_type;
  int bit_depth;
  Bytes samples;  // packed rows as the PNG stores them (16-bit samples big-endian)
  bool interlaced = false;
  std::vector<png_color> palette = {};
  Bytes transparency = {};  // tRNS entries for a palette
};

void append_to_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Encodes any PNG colour type and depth, which the runtime's writer does not.
Bytes encode_png(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed to encode a test picture";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_to_bytes, nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.transparency.empty())
    png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()), nullptr);
  png_write_info(png, info);
  const size_t row_bytes = layout.samples.size() / layout.height;
  std::vector<png_bytep> rows(layout.height);
  for (uint32_t y = 0; y < layout.height; ++y) rows[y] = const_cast<png_bytep>(layout.samples.data() + row_bytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes encode_webp_lossless(const Picture& picture) {
  uint8_t* webp = nullptr;
  size_t size = WebPEncodeLosslessRGBA(picture.rgba.data(), static_cast<int>(picture.width),
                                       static_cast<int>(picture.height), static_cast<int>(picture.width * 4), &webp);
  EXPECT_GT(size, 0u);
  Bytes out(webp, webp + size);
  WebPFree(webp);
  return out;
}

// A 3x2 picture with distinct, partly transparent pixels.
Picture sample_picture() {
  return Picture{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 200, 150, 100, 255, 1, 2, 3, 4}};
}

// A chunk: length, type, data and CRC.
Bytes chunk_of(const char* type, const Bytes& data) {
  Bytes out;
  auto put32 = [&](uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v)});
  };
  put32(static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = ::crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put32(static_cast<uint32_t>(crc));
  return out;
}

Bytes zlib_of(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// A PNG's signature and IHDR chunk (8-bit samples).
Bytes png_head(uint32_t width, uint32_t height, uint8_t color_type, bool interlaced = false) {
  Bytes ihdr(13, 0);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = color_type;
  ihdr[12] = interlaced ? 1 : 0;
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const Bytes chunk = chunk_of("IHDR", ihdr);
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A lossless WebP of one colour (transparent black): no transform, no colour
// cache and a single-symbol code for each of its five codes, so that its
// pixels take no bits at all, whatever its size.
Bytes webp_of_nothing(uint32_t width, uint32_t height) {
  Bytes payload;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint64_t value, int n) {
    bits |= value << count;
    count += n;
  };
  put(0x2f, 8);
  put(width - 1, 14);
  put(height - 1, 14);
  put(1, 1);                              // alpha is used
  put(0, 3);                              // version
  put(0, 3);                              // no transform, no colour cache, no meta codes
  for (int i = 0; i < 5; ++i) put(1, 4);  // a simple code of one symbol of one bit: symbol 0
  for (int i = 0; i < (count + 7) / 8; ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  payload.resize(16, 0);
  auto le32 = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
  };
  return joined({text_bytes("RIFF"), le32(static_cast<uint32_t>(12 + payload.size())), text_bytes("WEBPVP8L"),
                 le32(static_cast<uint32_t>(payload.size())), payload});
}

// --- decoding ----------------------------------------------------------------

TEST(Decode, DecodesEveryPngLayoutToRgba8) {
  struct Case {
    const char* what;
    PngLayout layout;
    Bytes expected_rgba;
  };
  const Case cases[] = {
      {"RGBA 8-bit",
       {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 250, 251, 252, 0}},
       {1, 2, 3, 4, 250, 251, 252, 0}},
      {"RGB 8-bit gets opaque alpha",
       {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}},
       {1, 2, 3, 255, 250, 251, 252, 255}},
      {"grey 8-bit", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey and alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 30}}, {90, 90, 90, 30}},
      {"grey 1-bit",
       {3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"palette with transparency",
       {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, false, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128}},
       {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
      {"palette 4-bit without transparency",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10}, false, {{10, 20, 30}, {40, 50, 60}}},
       {40, 50, 60, 255, 10, 20, 30, 255}},
      {"RGBA 16-bit scaled to 8",
       {2,
        1,
        PNG_COLOR_TYPE_RGB_ALPHA,
        16,
        {0xFF, 0xFF, 0x80, 0x80, 0x00, 0xFF, 0x00, 0x80, 0x01, 0x00, 0x7F, 0x7F, 0x00, 0x00, 0xFF, 0xFF}},
       {255, 128, 1, 0, 1, 127, 0, 255}},
      {"grey 16-bit", {1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34}}, {18, 18, 18, 255}},
      {"interlaced RGBA", {3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, sample_picture().rgba, true}, sample_picture().rgba},
  };
  for (const Case& c : cases) {
    auto decoded = decode_picture(encode_png(c.layout), PictureKind::Png);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
    EXPECT_EQ(decoded->width, c.layout.width) << c.what;
    EXPECT_EQ(decoded->height, c.layout.height) << c.what;
    EXPECT_EQ(decoded->rgba, c.expected_rgba) << c.what;
  }
}

// libpng is handed nothing once the last row that carries image data (of the
// last pass that has any) is decoded: every size decodes whole all the same.
TEST(Decode, InterlacedPngsOfEverySmallSizeDecodeWhole) {
  for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 13u}) {
    for (uint32_t height : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 17u}) {
      Bytes rgba(size_t{width} * height * 4);
      for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + width * 11 + height);
      auto decoded =
          decode_picture(encode_png({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, true}), PictureKind::Png);
      ASSERT_TRUE(decoded) << width << "x" << height << ": " << decoded.error();
      EXPECT_EQ(decoded->rgba, rgba) << width << "x" << height;
    }
  }
}

// Chunks that do not make the picture are passed over by their lengths, and
// image data past the last row is neither inflated nor read; a chunk libpng
// would read whole only to find it at fault is refused, or passed over, unread.
TEST(Decode, PngChunksThatDoNotMakeThePicture) {
  const uint32_t width = 5, height = 3;
  Bytes raw, rgba;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 80), 7};
      raw.insert(raw.end(), rgb, rgb + 3);
      rgba.insert(rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  }
  const Bytes head = png_head(width, height, 2);
  const Bytes idat = chunk_of("IDAT", zlib_of(raw));
  const Bytes iend = chunk_of("IEND", {});
  Bytes past = raw;
  past.resize(raw.size() + (4 << 20), 0);  // 4 MB more after the last row
  Bytes interlaced_past;
  {
    // The interlaced picture's data as libpng writes it, and 4 MB of zeros after.
    const Bytes file = encode_png({width, height, PNG_COLOR_TYPE_RGB, 8,
                                   [&] {
                                     Bytes samples;
                                     for (size_t i = 0; i < rgba.size(); i += 4)
                                       samples.insert(samples.end(), &rgba[i], &rgba[i] + 3);
                                     return samples;
                                   }(),
                                   true});
    const size_t at = 8 + 25;
    ASSERT_EQ(std::memcmp(file.data() + at + 4, "IDAT", 4), 0);
    const uint32_t length =
        (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) | (uint32_t{file[at + 2]} << 8) | file[at + 3];
    Bytes stream(file.begin() + at + 8, file.begin() + at + 8 + length);
    Bytes inflated(1 << 16);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    inflated.resize(size + (4 << 20), 0);
    interlaced_past = joined({png_head(width, height, 2, true), chunk_of("IDAT", zlib_of(inflated)), iend});
  }
  const Bytes text = chunk_of("tEXt", text_bytes("Comment\0hello"));
  Bytes endless = chunk_of("zzZz", {});
  endless[0] = 0x7f;  // claims 2 GB, of which the file holds nothing
  const Bytes palette_head = png_head(width, height, 3);
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // empty: it opens, as `rgba`
  };
  const Case cases[] = {
      {"ancillary chunks before and after the image data", joined({head, text, idat, text, iend}), ""},
      {"image data 4 MB past the last row", joined({head, chunk_of("IDAT", zlib_of(past)), iend}), ""},
      {"interlaced, image data 4 MB past the last row", interlaced_past, ""},
      {"a tRNS chunk longer than any", joined({head, chunk_of("tRNS", Bytes(1000, 1)), idat, iend}), ""},
      {"an ancillary chunk claiming 2 GB after the image data", joined({head, idat, endless}), "the data ends early"},
      {"an unknown critical chunk before the image data", joined({head, chunk_of("ABCD", {}), idat, iend}),
       "corrupt PNG data (an unknown critical chunk)"},
      {"an unknown critical chunk after the image data", joined({head, idat, chunk_of("ABCD", {}), iend}),
       "corrupt PNG data (a critical chunk after the image data)"},
      {"a palette of more than 256 colours", joined({palette_head, chunk_of("PLTE", Bytes(3 * 300, 9)), idat, iend}),
       "corrupt PNG data (PLTE: invalid)"},
      {"an IEND chunk with data", joined({head, idat, chunk_of("IEND", {1})}), "corrupt PNG data (IEND: invalid)"},
      {"no IEND chunk", joined({head, idat}), "the data ends early"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_picture(c.file, PictureKind::Png);
    if (*c.reason == '\0') {
      ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
      EXPECT_EQ(decoded->rgba, rgba) << c.what;
      continue;
    }
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error(), c.reason) << c.what;
  }
}

TEST(Decode, OpensByContentAndRefusesWhatDoesNotOpen) {
  TempDir dir;
  const Picture sample = sample_picture();
  Bytes png;
  {
    std::string path = dir.file("written.png");
    ASSERT_TRUE(write_png(path, sample.width, sample.height, sample.rgba));
    std::ifstream in(path, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  const Picture opaque = flat(16, 8, {200, 100, 50, 255});
  // Lossless WebP may drop the colour of fully transparent pixels.
  Picture visible = sample;
  for (size_t i = 3; i < visible.rgba.size(); i += 4) visible.rgba[i] = std::max<uint8_t>(visible.rgba[i], 1);
  Bytes truncated = png;
  truncated.resize(truncated.size() / 2);
  // A bit depth of 7, with the header's CRC made right: only the decoder
  // finds the fault.
  Bytes odd_depth = png;
  odd_depth[24] = 7;
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, odd_depth.data() + 12, 17));
  for (int i = 0; i < 4; ++i) odd_depth[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  fs::create_directory(dir.path / "folder.png");

  struct Case {
    const char* what;
    std::string path;
    std::optional<Picture> expected;  // absent: doesn't open
    const char* reason = "";          // why it doesn't open
    int jpeg_slack = 0;               // largest channel error a lossy format may add
  };
  const Case cases[] = {
      {"png", dir.write("ref.png", png), sample},
      {"png named apng", dir.write("ref.apng", png), sample},
      {"png with upper-case extension", dir.write("REF.PNG", png), sample},
      {"lossless webp", dir.write("ref.webp", encode_webp_lossless(visible)), visible},
      {"jpeg", dir.write("ref.jpg", encode_jpeg(opaque)), opaque, "", 1},
      {"jpeg named JPEG", dir.write("ref.JPEG", encode_jpeg(opaque)), opaque, "", 1},
      {"jpeg named jfif", dir.write("ref.jfif", encode_jpeg(opaque)), opaque, "", 1},
      // The first bytes decide, not the name.
      {"png bytes with an unknown extension", dir.write("ref.bmp", png), sample},
      {"png bytes without extension", dir.write("ref", png), sample},
      {"png bytes named .png", dir.write(".png", png), sample},
      {"png bytes named jpg", dir.write("wrong.jpg", png), sample},
      {"webp bytes named png", dir.write("wrong.png", encode_webp_lossless(visible)), visible},
      {"a text file named ref.png", dir.write("text.png", text_bytes("not a picture\n")), std::nullopt,
       "not a PNG, JPEG or WebP file"},
      {"truncated png", dir.write("cut.png", truncated), std::nullopt, "the data ends early"},
      {"a png of bit depth 7", dir.write("odd.png", odd_depth), std::nullopt, "corrupt PNG data ("},
      {"empty webp", dir.write("empty.webp", {}), std::nullopt, "not a PNG, JPEG or WebP file"},
      {"the first bytes of a png", dir.write("start.png", Bytes(png.begin(), png.begin() + 5)), std::nullopt,
       "the data ends early"},
      {"a png cut inside its header", dir.write("head.png", Bytes(png.begin(), png.begin() + 20)), std::nullopt,
       "the data ends early"},
      {"garbage jpeg", dir.write("junk.jpeg", text_bytes("\xff\xd8\xff nonsense")), std::nullopt, "corrupt JPEG data"},
      {"missing file", dir.file("missing.png"), std::nullopt, "no such file"},
      {"inside a file", dir.file("ref.png/inner.png"), std::nullopt, "no such file"},
      {"a directory", dir.file("folder.png"), std::nullopt, "a directory"},
  };
  for (const Case& c : cases) {
    auto loaded = load_picture(c.path);
    ASSERT_EQ(loaded.ok(), c.expected.has_value()) << c.what << (loaded ? "" : ": " + loaded.error());
    if (!c.expected) {
      EXPECT_EQ(loaded.error().substr(0, std::strlen(c.reason)), c.reason) << c.what << ": " << loaded.error();
      continue;
    }
    EXPECT_EQ(loaded->width, c.expected->width) << c.what;
    EXPECT_EQ(loaded->height, c.expected->height) << c.what;
    ASSERT_EQ(loaded->rgba.size(), c.expected->rgba.size()) << c.what;
    int worst = 0;
    for (size_t i = 0; i < loaded->rgba.size(); ++i)
      worst = std::max(worst, std::abs(int{loaded->rgba[i]} - int{c.expected->rgba[i]}));
    EXPECT_LE(worst, c.jpeg_slack) << c.what;
  }
}

// A header claiming a side longer than the limit is refused before the pixels
// are allocated, whatever the format; at the limit the picture opens.
TEST(Decode, RefusesPicturesLargerThanTheLimit) {
  const Picture wide = flat(40, 10, {10, 20, 30, 255});
  struct Case {
    const char* what;
    PictureKind kind;
    Bytes bytes;
  };
  const Case cases[] = {
      {"png", PictureKind::Png, encode_png({40, 10, PNG_COLOR_TYPE_RGBA, 8, wide.rgba})},
      {"jpeg", PictureKind::Jpeg, encode_jpeg(wide)},
      {"webp", PictureKind::Webp, encode_webp_lossless(wide)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(decode_picture(c.bytes, c.kind, 40)) << c.what << " at the limit";
    auto refused = decode_picture(c.bytes, c.kind, 39);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), "40x10 is larger than 39 a side") << c.what;
  }
  // Without a limit named, pictures wider or taller than a GPU's textures open
  // (they are decoded and resized on the CPU), up to 65535 a side.
  struct Side {
    uint32_t width, height;
    const char* reason;  // empty: it opens
  };
  for (const Side& side : {Side{16385, 2, ""}, Side{2, 16385, ""}, Side{65535, 1, ""},
                           Side{65536, 1, "65536x1 is larger than 65535 a side"}}) {
    const Bytes png =
        encode_png({side.width, side.height, PNG_COLOR_TYPE_GRAY, 8, Bytes(size_t{side.width} * side.height, 100)});
    auto decoded = decode_picture(png, PictureKind::Png);
    ASSERT_EQ(decoded.ok(), *side.reason == '\0') << side.width << "x" << side.height;
    if (!decoded) {
      EXPECT_EQ(decoded.error(), side.reason);
      continue;
    }
    EXPECT_EQ(decoded->width, side.width);
    EXPECT_EQ(decoded->height, side.height);
    EXPECT_EQ(decoded->rgba, flat(side.width, side.height, {100, 100, 100, 255}).rgba);
  }
}

// Writes `bytes` over `at` in a copy of `file`.
Bytes patched(Bytes file, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<ptrdiff_t>(at));
  return file;
}

// The offset of the first marker `code` (FF code) after the start of image.
size_t marker_at(const Bytes& jpeg, uint8_t code) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xff && jpeg[i + 1] == code) return i;
  ADD_FAILURE() << "no marker " << int{code};
  return 0;
}

// Headers alone, claiming sizes that would take gigabytes to decode.
TEST(Decode, RefusesHugeClaimsWithoutDecoding) {
  // A PNG of 20000x20000 in about 60 bytes: IHDR and a tiny IDAT.
  Bytes png = encode_png({1, 1, PNG_COLOR_TYPE_RGBA, 8, {0, 0, 0, 255}});
  ASSERT_GE(png.size(), 24u);
  for (size_t at : {16u, 20u}) png = patched(png, at, {0, 0, 0x4e, 0x20});
  // The IHDR CRC made right again, so that only the size is at fault.
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, png.data() + 12, 17));
  png = patched(png, 29,
                {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                 static_cast<uint8_t>(crc)});
  auto png_refused = decode_picture(png, PictureKind::Png);
  ASSERT_FALSE(png_refused);
  EXPECT_EQ(png_refused.error(), "20000x20000 is larger than 268435456 pixels");
  // At 16384x16384 the claim is allowed, and the data that is not there ends
  // the decoding.
  for (size_t at : {16u, 20u}) png = patched(png, at, {0, 0, 0x40, 0x00});
  const uint32_t crc2 = static_cast<uint32_t>(::crc32(0, png.data() + 12, 17));
  png = patched(png, 29,
                {static_cast<uint8_t>(crc2 >> 24), static_cast<uint8_t>(crc2 >> 16), static_cast<uint8_t>(crc2 >> 8),
                 static_cast<uint8_t>(crc2)});
  auto png_short = decode_picture(png, PictureKind::Png);
  ASSERT_FALSE(png_short);

  // A JPEG whose frame header claims 65000x65000 (the decoder's own ceiling is
  // 65500): SOF0 holds length, precision, height, width.
  Bytes jpeg = encode_jpeg(flat(8, 8, {1, 2, 3, 255}));
  const size_t sof = marker_at(jpeg, 0xc0);
  auto jpeg_refused = decode_picture(patched(jpeg, sof + 5, {0xfd, 0xe8, 0xfd, 0xe8}), PictureKind::Jpeg);
  ASSERT_FALSE(jpeg_refused);
  EXPECT_EQ(jpeg_refused.error(), "65000x65000 is larger than 268435456 pixels");
  // 16384x16384 with the data of 8x8, cut short: refused, not made up.
  Bytes huge = patched(jpeg, sof + 5, {0x40, 0x00, 0x40, 0x00});
  huge.resize(huge.size() - 20);
  auto jpeg_short = decode_picture(huge, PictureKind::Jpeg);
  ASSERT_FALSE(jpeg_short);
  EXPECT_EQ(jpeg_short.error(), "the data ends early");

  // Decoders that hold the whole picture: a WebP whose pixels take no bits and
  // an interlaced PNG, each refused past 48 MB, whatever their data.
  struct Held {
    const char* what;
    Bytes file;
    const char* reason;  // empty: it opens
  };
  const Held held[] = {
      {"a lossless WebP of 36 bytes claiming 16383x16383", webp_of_nothing(16383, 16383),
       "a 16383x16383 WebP picture, which needs more than 48 MB to decode"},
      {"the same at 2000x1500", webp_of_nothing(2000, 1500), ""},
      {"the same at 2600x2600", webp_of_nothing(2600, 2600),
       "a 2600x2600 WebP picture, which needs more than 48 MB to decode"},
      {"an interlaced 8192x8192 PNG", joined({png_head(8192, 8192, 2, true), chunk_of("IDAT", zlib_of({0}))}),
       "an interlaced 8192x8192 PNG, which needs more than 48 MB to decode"},
      {"an interlaced 3000x3000 PNG of little data",
       joined({png_head(3000, 3000, 2, true), chunk_of("IDAT", zlib_of(Bytes(4000, 0))), chunk_of("IEND", {})}),
       "the data ends early"},
  };
  for (const Held& c : held) {
    ASSERT_EQ(c.file.size() < 200, true) << c.what;
    auto decoded = decode_picture(c.file, PictureKind::Unknown);
    if (*c.reason == '\0') {
      ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
      EXPECT_EQ(decoded->rgba, Bytes(decoded->rgba.size(), 0)) << c.what;
      continue;
    }
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error(), c.reason) << c.what;
  }
}

// Beside a frame, a picture held whole may take 48 MB more than the frame's own
// pixels: a reference as large as a 3840x2160 capture, held whole, is read; the
// same picture beside a small frame is refused as before.
TEST(Decode, PicturesHeldWholeMayTakeTheFramesOwnMemory) {
  EXPECT_EQ(whole_picture_memory_beside(0, 0), kWholePictureMemory);
  EXPECT_EQ(whole_picture_memory_beside(3840, 2160), kWholePictureMemory + uint64_t{3840} * 2160 * 4);
  struct Case {
    const char* what;
    uint32_t width, height;  // of the picture, a lossless WebP whose pixels take no bits
    uint32_t frame_width, frame_height;
    const char* reason;  // empty: it opens and reads
  };
  const Case cases[] = {
      {"a 2600x2600 picture beside a frame of its size", 2600, 2600, 2600, 2600, ""},
      {"a 3840x2160 picture beside a 3840x2160 frame", 3840, 2160, 3840, 2160, ""},
      {"a 2600x2600 picture beside a 160x100 frame", 2600, 2600, 160, 100,
       "a 2600x2600 WebP picture, which needs more than 48 MB to decode"},
      {"a 16383x16383 picture beside a 3840x2160 frame", 16383, 16383, 3840, 2160,
       "a 16383x16383 WebP picture, which needs more than 79 MB to decode"},
  };
  for (const Case& c : cases) {
    const Bytes file = webp_of_nothing(c.width, c.height);
    ByteSource source = memory_source(file);
    auto rows =
        open_picture_rows(source, kDefaultMaxPictureSide, whole_picture_memory_beside(c.frame_width, c.frame_height));
    if (*c.reason != '\0') {
      ASSERT_FALSE(rows) << c.what;
      EXPECT_EQ(rows.error(), c.reason) << c.what;
      continue;
    }
    ASSERT_TRUE(rows) << c.what << ": " << rows.error();
    auto picture = read_all_rows(rows.value());
    ASSERT_TRUE(picture) << c.what << ": " << picture.error();
    EXPECT_EQ(picture->width, c.width) << c.what;
    EXPECT_EQ(picture->rgba, Bytes(picture->rgba.size(), 0)) << c.what;
  }
}

// Only regular files are read: a named pipe without a writer must not block
// the reader, and a directory does not open.
TEST(Decode, ReadsOnlyRegularFiles) {
  TempDir dir;
  const std::string pipe = dir.file("pipe.png");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(dir.path / "folder.webp");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {pipe, "not a regular file"},
      {dir.file("folder.webp"), "a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const Case& c : cases) {
    auto loaded = load_picture(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error(), c.reason) << c.path;
  }
}

// --- JPEG files made with libjpeg ------------------------------------------------

struct JpegSpec {
  uint32_t width;
  uint32_t height;
  J_COLOR_SPACE input;                 // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  Bytes samples;                       // width x height x components
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space; unknown: libjpeg's default
  bool progressive = false;
  std::vector<jpeg_scan_info> scans = {};  // a scan script of one's own
  Bytes exif = {};                         // an APP1 segment's data, when not empty
};

Bytes libjpeg_encode(const JpegSpec& spec) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  cinfo.input_components = spec.input == JCS_GRAYSCALE ? 1 : spec.input == JCS_CMYK ? 4 : 3;
  cinfo.in_color_space = spec.input;
  jpeg_set_defaults(&cinfo);
  if (spec.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, spec.stored);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  if (!spec.scans.empty()) {
    cinfo.scan_info = spec.scans.data();
    cinfo.num_scans = static_cast<int>(spec.scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  if (!spec.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, spec.exif.data(), static_cast<unsigned>(spec.exif.size()));
  const size_t row = spec.samples.size() / spec.height;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(spec.samples.data() + row * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// An EXIF block with one directory entry, the orientation, in either byte
// order.
Bytes exif_block(uint16_t orientation, bool little) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint16_t v) {
    if (little)
      b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    else
      b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  };
  auto u32 = [&](uint32_t v) {
    if (little) {
      u16(static_cast<uint16_t>(v));
      u16(static_cast<uint16_t>(v >> 16));
    } else {
      u16(static_cast<uint16_t>(v >> 16));
      u16(static_cast<uint16_t>(v));
    }
  };
  b.insert(b.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
  u16(42);
  u32(8);  // the first directory follows the header
  u16(2);  // two entries: an unrelated one (ImageWidth), then the orientation
  u16(0x0100);
  u16(3);
  u32(1);
  u32(0);
  u16(0x0112);
  u16(3);
  u32(1);
  u16(orientation);
  u16(0);
  u32(0);  // no next directory
  return b;
}

// Every pixel different: R and G carry its position.
Bytes positions_rgb(uint32_t width, uint32_t height) {
  Bytes out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      out.insert(out.end(), {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 128});
  return out;
}

TEST(Decode, OrientationTurnsThePicture) {
  // Stored  a b c   shown by each orientation, read row by row.
  //         d e f
  const Picture stored{
      3, 2, {'a', 0, 0, 255, 'b', 0, 0, 255, 'c', 0, 0, 255, 'd', 0, 0, 255, 'e', 0, 0, 255, 'f', 0, 0, 255}};
  struct Case {
    uint8_t orientation;
    uint32_t width;
    const char* shown;
  };
  const Case cases[] = {
      {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"}, {5, 2, "adbecf"},
      {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"}, {0, 3, "abcdef"}, {9, 3, "abcdef"},
  };
  for (const Case& c : cases) {
    const Picture shown = orient_picture(stored, c.orientation);
    EXPECT_EQ(shown.width, c.width) << int{c.orientation};
    EXPECT_EQ(shown.height, 6 / c.width) << int{c.orientation};
    std::string order;
    for (size_t i = 0; i < shown.rgba.size(); i += 4) order += static_cast<char>(shown.rgba[i]);
    EXPECT_EQ(order, c.shown) << int{c.orientation};
  }

  // A JPEG carrying an orientation decodes as the same JPEG without it, turned.
  const JpegSpec plain{16, 8, JCS_RGB, positions_rgb(16, 8)};
  auto unturned = decode_picture(libjpeg_encode(plain), PictureKind::Jpeg);
  ASSERT_TRUE(unturned) << unturned.error();
  for (bool little : {true, false}) {
    for (uint16_t o = 1; o <= 8; ++o) {
      JpegSpec spec = plain;
      spec.exif = exif_block(o, little);
      auto decoded = decode_picture(libjpeg_encode(spec), PictureKind::Jpeg);
      ASSERT_TRUE(decoded) << decoded.error();
      const Picture expected = orient_picture(unturned.value(), static_cast<uint8_t>(o));
      EXPECT_EQ(decoded->width, expected.width) << o;
      EXPECT_EQ(decoded->height, expected.height) << o;
      EXPECT_EQ(decoded->rgba, expected.rgba) << "orientation " << o << (little ? ", II" : ", MM");
    }
  }
}

TEST(Decode, ExifOrientationIsReadOnlyFromASoundBlock) {
  auto tiff = [](Bytes exif) { return Bytes(exif.begin() + 6, exif.end()); };
  Bytes out_of_range = tiff(exif_block(9, true));
  Bytes wrong_type = tiff(exif_block(6, true));
  wrong_type[8 + 2 + 12 + 2] = 4;  // LONG instead of SHORT
  Bytes cut = tiff(exif_block(6, false));
  cut.resize(cut.size() - 12);
  Bytes far_directory = tiff(exif_block(6, true));
  far_directory[4] = 0xf0;
  Bytes not_tiff = tiff(exif_block(6, true));
  not_tiff[2] = 41;
  struct Case {
    const char* what;
    Bytes tiff;
    uint8_t expected;
  };
  const Case cases[] = {
      {"little-endian", tiff(exif_block(6, true)), 6},
      {"big-endian", tiff(exif_block(8, false)), 8},
      {"out of range", out_of_range, 1},
      {"wrong type", wrong_type, 1},
      {"cut inside the directory", cut, 1},
      {"directory beyond the block", far_directory, 1},
      {"not a TIFF header", not_tiff, 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.tiff), c.expected) << c.what;
}

// CMYK and YCCK JPEGs (stored inverted, as Adobe writes them and libjpeg marks
// them) come out as RGB: each colour is ink x black / 255 of the stored values.
TEST(Decode, CmykJpegsBecomeRgb) {
  const uint8_t cmyk[4] = {200, 120, 40, 180};
  Bytes samples;
  for (int i = 0; i < 16 * 16; ++i) samples.insert(samples.end(), cmyk, cmyk + 4);
  for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    const Bytes file = libjpeg_encode({16, 16, JCS_CMYK, samples, stored});
    auto decoded = decode_picture(file, PictureKind::Jpeg);
    ASSERT_TRUE(decoded) << decoded.error();
    const int expected[3] = {(200 * 180 + 127) / 255, (120 * 180 + 127) / 255, (40 * 180 + 127) / 255};
    int worst = 0;
    for (size_t i = 0; i < decoded->rgba.size(); i += 4) {
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{decoded->rgba[i + c]} - expected[c]));
      EXPECT_EQ(decoded->rgba[i + 3], 255);
    }
    EXPECT_LE(worst, stored == JCS_CMYK ? 1 : 2) << (stored == JCS_CMYK ? "CMYK" : "YCCK");
  }
}

// Data cut short or damaged is refused, not made up; a progressive JPEG of
// more scans than any encoder writes, or of more coefficients than the
// decoder may hold, is refused before it takes long.
TEST(Decode, JpegDataThatDoesNotOpen) {
  const JpegSpec plain{32, 24, JCS_RGB, positions_rgb(32, 24)};
  const Bytes good = libjpeg_encode(plain);
  JpegSpec progressive = plain;
  progressive.progressive = true;
  const Bytes good_progressive = libjpeg_encode(progressive);
  // The DC scan of all components, then each AC coefficient of each component
  // in a scan of its own: 1 + 3 x 63 scans, a valid script.
  JpegSpec many = plain;
  many.scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k) many.scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
  const Bytes many_scans = libjpeg_encode(many);
  // Bytes that are no marker between two segments.
  const size_t sos = marker_at(good, 0xda);
  Bytes extraneous(good.begin(), good.begin() + static_cast<ptrdiff_t>(sos));
  extraneous.insert(extraneous.end(), {1, 2, 3});
  extraneous.insert(extraneous.end(), good.begin() + static_cast<ptrdiff_t>(sos), good.end());
  // A progressive picture claiming 16384x16384: its coefficients would take
  // 1.5 GB.
  const size_t sof2 = marker_at(good_progressive, 0xc2);

  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // empty: it opens
  };
  const Case cases[] = {
      {"sound", good, ""},
      {"sound and progressive", good_progressive, ""},
      {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)),
       "the data ends early"},
      {"without its end marker", Bytes(good.begin(), good.end() - 2), "the data ends early"},
      {"progressive, cut", Bytes(good_progressive.begin(), good_progressive.end() - 40), "the data ends early"},
      {"extraneous bytes", extraneous, "corrupt JPEG data (Corrupt JPEG data: 3 extraneous bytes"},
      {"too many scans", many_scans, "a JPEG of more than 100 scans"},
      {"progressive, too large to hold", patched(good_progressive, sof2 + 5, {0x40, 0x00, 0x40, 0x00}),
       "a 16384x16384 JPEG of several scans, which needs more than 48 MB to decode"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_picture(c.file, PictureKind::Jpeg);
    if (*c.reason == '\0') {
      EXPECT_TRUE(decoded) << c.what << ": " << decoded.error();
      continue;
    }
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().substr(0, std::strlen(c.reason)), c.reason) << c.what << ": " << decoded.error();
  }

  // A gap before the end marker longer than a block is refused where the block
  // ends, not read to the marker (a file may hold gigabytes of it).
  Bytes gap(good.begin(), good.end() - 2);
  gap.resize(gap.size() + (1 << 20), 0);
  gap.insert(gap.end(), {0xff, 0xd9});
  auto gapped = decode_picture(gap, PictureKind::Jpeg);
  ASSERT_FALSE(gapped);
  EXPECT_EQ(gapped.error().substr(0, 19), "corrupt JPEG data (") << gapped.error();
  EXPECT_NE(gapped.error().find("extraneous bytes and more where a marker should be)"), std::string::npos)
      << gapped.error();
}

// Opening reads the header only, through the file opened then: what the path
// names afterwards does not matter.
TEST(Decode, AReferenceIsReadThroughTheFileItOpened) {
  TempDir dir;
  const Picture first = flat(4, 3, {10, 20, 30, 255});
  ASSERT_TRUE(write_png(dir.file("ref.png"), 4, 3, first.rgba));
  auto reference = open_reference(dir.file("ref.png"));
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(reference->width, 4u);
  EXPECT_EQ(reference->height, 3u);
  // Replaced by another picture, then removed.
  ASSERT_TRUE(write_png(dir.file("other.png"), 2, 2, flat(2, 2, {1, 1, 1, 255}).rgba));
  fs::rename(dir.path / "other.png", dir.path / "ref.png");
  fs::remove(dir.path / "ref.png");
  auto picture = read_all_rows(reference->rows);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->rgba, first.rgba);
  // The file opened is as it was: only its name went.
  EXPECT_TRUE(check_reference_unchanged(reference.value()));
}

// A reference's bytes come from those held at the opening, then from the
// file, a block at a time for small reads: reads of every size, and skips,
// give the file's bytes; once the file is rewritten (the same file), reads
// from it fail and the reference no longer checks as unchanged.
TEST(Decode, AReferenceReadsTheBytesHeldThenTheFile) {
  TempDir dir;
  Bytes filler(3 << 20);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const Bytes file = joined(
      {png_head(4, 3, 2), chunk_of("zzZz", filler), chunk_of("IDAT", zlib_of(Bytes(3 * 13, 0))), chunk_of("IEND", {})});
  const std::string path = dir.write("ref.png", file);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto reference = open_reference(path);
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(reference->head.size(), kReferenceHeldBytes);
  ByteSource source = *reference->source;
  source.offset = 0;
  const size_t sizes[] = {1, 7, 8, 100, 4096, 65535, 65536, 70000, 300000, 3};
  Bytes read, expected;
  size_t turn = 0;
  while (source.offset < file.size()) {
    const size_t size = sizes[turn++ % std::size(sizes)];
    if (turn % 5 == 0) {
      source.offset += size;  // passed over
      continue;
    }
    const uint64_t at = source.offset;
    Bytes piece(size);
    piece.resize(read_source(source, piece.data(), size));
    ASSERT_EQ(piece.size(), std::min<uint64_t>(size, file.size() - at)) << "at " << at;
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), file.begin() + static_cast<ptrdiff_t>(at))) << "at " << at;
  }
  EXPECT_TRUE(source.error.empty()) << source.error;
  EXPECT_TRUE(check_reference_unchanged(reference.value()));
  // Its permissions are not its contents.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(check_reference_unchanged(reference.value()));

  {
    std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
    rewrite.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ByteSource after = *reference->source;
  uint8_t byte = 0;
  after.offset = 10;
  EXPECT_EQ(read_source(after, &byte, 1), 1u) << "a held byte";
  after.offset = file.size() - 1;
  EXPECT_EQ(read_source(after, &byte, 1), 0u);
  EXPECT_EQ(after.error, kChanged);
  auto unchanged = check_reference_unchanged(reference.value());
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error(), kChanged);
}

}  // namespace
}  // namespace kestro
