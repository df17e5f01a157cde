#include "runtime/src/images/decode.h"

#include "runtime/src/base/test_files.h"
#include "runtime/src/images/test_pictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(Decode, LoadsByExtensionAndRefusesWhatDoesNotOpen) {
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
  fs::create_directory(dir.path / "folder.png");

  struct Case {
    const char* what;
    std::string path;
    std::optional<Picture> expected;  // absent: doesn't open
    int jpeg_slack = 0;               // largest channel error a lossy format may add
  };
  const Case cases[] = {
      {"png", dir.write("ref.png", png), sample},
      {"png named apng", dir.write("ref.apng", png), sample},
      {"png with upper-case extension", dir.write("REF.PNG", png), sample},
      {"lossless webp", dir.write("ref.webp", encode_webp_lossless(visible)), visible},
      {"jpeg", dir.write("ref.jpg", encode_jpeg(opaque)), opaque, 1},
      {"jpeg named JPEG", dir.write("ref.JPEG", encode_jpeg(opaque)), opaque, 1},
      {"jpeg named jfif", dir.write("ref.jfif", encode_jpeg(opaque)), opaque, 1},
      {"a text file named ref.png", dir.write("text.png", text_bytes("not a picture\n")), std::nullopt},
      {"png bytes with an unknown extension", dir.write("ref.bmp", png), std::nullopt},
      {"png bytes without extension", dir.write("ref", png), std::nullopt},
      {"png bytes named .png", dir.write(".png", png), std::nullopt},
      {"png bytes named jpg", dir.write("wrong.jpg", png), std::nullopt},
      {"webp bytes named png", dir.write("wrong.png", encode_webp_lossless(sample)), std::nullopt},
      {"truncated png", dir.write("cut.png", truncated), std::nullopt},
      {"empty webp", dir.write("empty.webp", {}), std::nullopt},
      {"garbage jpeg", dir.write("junk.jpeg", text_bytes("\xff\xd8 nonsense")), std::nullopt},
      {"missing file", dir.file("missing.png"), std::nullopt},
      {"a directory", dir.file("folder.png"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto loaded = load_picture(c.path);
    ASSERT_EQ(loaded.ok(), c.expected.has_value()) << c.what << (loaded ? "" : ": " + loaded.error());
    if (!c.expected) continue;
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
    EXPECT_NE(refused.error().find("claims 40x10 pixels, more than 39 a side"), std::string::npos)
        << c.what << ": " << refused.error();
  }
}

// Headers alone, claiming sizes that would take gigabytes to decode.
TEST(Decode, RefusesHugeClaimsWithoutDecoding) {
  // A PNG of 20000x20000 in about 60 bytes: IHDR and a tiny IDAT.
  Bytes png = encode_png({1, 1, PNG_COLOR_TYPE_RGBA, 8, {0, 0, 0, 255}});
  ASSERT_GE(png.size(), 24u);
  for (size_t at : {16u, 20u}) {  // width and height, big-endian, inside IHDR
    png[at] = 0;
    png[at + 1] = 0;
    png[at + 2] = 0x4e;
    png[at + 3] = 0x20;
  }
  auto png_refused = decode_picture(png, PictureKind::Png);
  ASSERT_FALSE(png_refused);
  EXPECT_NE(png_refused.error().find("claims 20000x20000"), std::string::npos) << png_refused.error();

  // A JPEG whose frame header claims 65000x65000 (the decoder's own ceiling is
  // 65500).
  Bytes jpeg = encode_jpeg(flat(8, 8, {1, 2, 3, 255}));
  bool patched = false;
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // SOF0: length, precision, height, width
      for (size_t k : {5u, 7u}) {
        jpeg[i + k] = 0xfd;  // 65000 = 0xfde8
        jpeg[i + k + 1] = 0xe8;
      }
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  auto jpeg_refused = decode_picture(jpeg, PictureKind::Jpeg);
  ASSERT_FALSE(jpeg_refused);
  EXPECT_NE(jpeg_refused.error().find("claims 65000x65000"), std::string::npos) << jpeg_refused.error();
}

// Only regular files are read: a named pipe without a writer must not block
// the reader, and a directory does not open.
TEST(Decode, ReadsOnlyRegularFiles) {
  TempDir dir;
  const std::string pipe = dir.file("pipe.png");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(dir.path / "folder.webp");
  for (const std::string& path : {pipe, dir.file("folder.webp"), std::string("/dev/null.png")}) {
    auto loaded = load_picture(path);
    EXPECT_FALSE(loaded) << path;
  }
  auto refused = load_picture(pipe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pipe + ": not a regular file");
}

}  // namespace
}  // namespace kestro
