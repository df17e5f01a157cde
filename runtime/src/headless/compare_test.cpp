#include "runtime/src/headless/compare.h"

#include "runtime/src/base/test_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/src/headless/png.h"

namespace kestro {
namespace {

using testing::TempDir;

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

Bytes encode_jpeg(const Picture& picture) {
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int failed = tjCompress2(handle, picture.rgba.data(), static_cast<int>(picture.width), 0,
                           static_cast<int>(picture.height), TJPF_RGBA, &jpeg, &size, TJSAMP_444, 100, 0);
  EXPECT_EQ(failed, 0) << tjGetErrorStr2(handle);
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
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

Picture flat(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  Picture p{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  return p;
}

// A 3x2 picture with distinct, partly transparent pixels.
Picture sample_picture() {
  return Picture{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 200, 150, 100, 255, 1, 2, 3, 4}};
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- names -------------------------------------------------------------------

TEST(Compare, ExtensionsAndKinds) {
  struct Case {
    const char* path;
    const char* extension;
    PictureKind kind;
    const char* difference;
  };
  const Case cases[] = {
      {"shots/frame.png", "png", PictureKind::Png, "shots/frame.diff.png"},
      {"frame", "", PictureKind::Unknown, "frame.diff.png"},
      {"ref.PNG", "PNG", PictureKind::Png, "ref.diff.png"},
      {"a.b.apng", "apng", PictureKind::Png, "a.b.diff.png"},
      {"ref.jpg", "jpg", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.JPEG", "JPEG", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.Jfif", "Jfif", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.webp", "webp", PictureKind::Webp, "ref.diff.png"},
      {"ref.bmp", "bmp", PictureKind::Unknown, "ref.diff.png"},
      {"ref.pngx", "pngx", PictureKind::Unknown, "ref.diff.png"},
      {".png", "", PictureKind::Unknown, ".png.diff.png"},
      {"dir/.png", "", PictureKind::Unknown, "dir/.png.diff.png"},
      {"dir.v2/frame", "", PictureKind::Unknown, "dir.v2/frame.diff.png"},
      {"frame.", "", PictureKind::Unknown, "frame.diff.png"},
      {"/abs/out.png", "png", PictureKind::Png, "/abs/out.diff.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(picture_kind(c.path), c.kind) << c.path;
    EXPECT_EQ(difference_path(c.path), c.difference) << c.path;
  }
}

// --- decoding ----------------------------------------------------------------

TEST(Compare, DecodesEveryPngLayoutToRgba8) {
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

TEST(Compare, LoadsByExtensionAndRefusesWhatDoesNotOpen) {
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
TEST(Compare, RefusesPicturesLargerThanTheLimit) {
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
TEST(Compare, RefusesHugeClaimsWithoutDecoding) {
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
TEST(Compare, ReadsOnlyRegularFiles) {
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

// A capture must not replace its reference, nor its difference picture; the
// paths are compared as the files they reach.
TEST(Compare, CapturePathsThatWouldReplaceTheReference) {
  TempDir dir;
  const std::string ref = dir.write("ref.png", text_bytes("reference"));
  fs::create_directory(dir.path / "sub");
  fs::create_symlink(dir.path / "ref.png", dir.path / "link.png");
  fs::create_hard_link(dir.path / "ref.png", dir.path / "hard.png");
  const std::string diff = dir.write("shot.diff.png", text_bytes("reference"));
  fs::create_symlink(dir.path / "shot.diff.png", dir.path / "diff-link.png");
  struct Case {
    const char* what;
    std::string capture;
    std::string reference;
    bool refused;
  };
  const Case cases[] = {
      {"the same spelling", ref, ref, true},
      {"through ./ and ..", dir.file("sub/../ref.png"), dir.file("./ref.png"), true},
      {"through a symlink", ref, dir.file("link.png"), true},
      {"a hard link", dir.file("hard.png"), ref, true},
      {"the difference picture", dir.file("shot.png"), diff, true},
      {"the difference picture through a symlink", dir.file("shot.png"), dir.file("diff-link.png"), true},
      {"the difference picture not yet written", dir.file("new.png"), dir.file("sub/../new.diff.png"), true},
      {"a capture not yet written", dir.file("new.png"), dir.file("sub/../new.png"), true},
      {"different files", dir.file("shot.png"), ref, false},
      {"a capture next to the reference", dir.file("ref2.png"), ref, false},
  };
  for (const Case& c : cases) {
    Status checked = check_capture_paths(c.capture, c.reference);
    EXPECT_EQ(!checked, c.refused) << c.what;
  }
  Status same = check_capture_paths(ref, dir.file("link.png"));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "--capture " + ref + " and --compare " + dir.file("link.png") +
                              " are the same file: the capture would replace its reference");
  Status difference = check_capture_paths(dir.file("shot.png"), diff);
  ASSERT_FALSE(difference);
  EXPECT_EQ(difference.error(), "the difference picture of --capture " + dir.file("shot.png") + " is " + diff +
                                    ", the --compare file " + diff + ": it would replace its reference");
}

// --- resizing ----------------------------------------------------------------

// A picture whose red channel carries the values and the others stay 0.
Picture red_values(uint32_t width, uint32_t height, std::vector<uint8_t> values) {
  Picture p{width, height, {}};
  for (uint8_t v : values) p.rgba.insert(p.rgba.end(), {v, 0, 0, 255});
  return p;
}

std::vector<uint8_t> reds(const Picture& p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < p.rgba.size(); i += 4) out.push_back(p.rgba[i]);
  return out;
}

TEST(Compare, TentResize) {
  struct Case {
    const char* what;
    Picture source;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> expected_red;
  };
  const Case cases[] = {
      // Upscaling by 2: weights (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
      {"row doubled", red_values(2, 1, {0, 100}), 4, 1, {0, 25, 75, 100}},
      {"column doubled", red_values(1, 2, {0, 100}), 1, 4, {0, 25, 75, 100}},
      {"halves round away from zero", red_values(2, 1, {0, 2}), 4, 1, {0, 1, 2, 2}},
      // Shrinking by 2 widens the tent: weights (3, 3, 1) / 7 and (1, 3, 3) / 7.
      {"row halved", red_values(4, 1, {0, 70, 140, 210}), 2, 1, {50, 160}},
      {"column halved", red_values(1, 4, {0, 70, 140, 210}), 1, 2, {50, 160}},
      {"both axes",
       red_values(2, 2, {0, 100, 100, 200}),
       4,
       4,
       {0, 25, 75, 100, 25, 50, 100, 125, 75, 100, 150, 175, 100, 125, 175, 200}},
      {"one pixel spread", red_values(1, 1, {77}), 3, 2, {77, 77, 77, 77, 77, 77}},
      {"same size untouched", red_values(3, 1, {1, 2, 3}), 3, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Picture out = resize_picture(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width) << c.what;
    EXPECT_EQ(out.height, c.height) << c.what;
    EXPECT_EQ(reds(out), c.expected_red) << c.what;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      EXPECT_EQ(out.rgba[i + 1], 0) << c.what;
      EXPECT_EQ(out.rgba[i + 3], 255) << c.what;
    }
  }
}

// --- figures -----------------------------------------------------------------

TEST(Compare, Figures) {
  struct Case {
    const char* what;
    Bytes capture;
    Bytes reference;
    double tolerance;
    Difference expected;  // pixels, mean, max, percent
    Bytes grey;           // the grey level of each pixel of the difference picture
  };
  const Case cases[] = {
      {"identical", {1, 2, 3, 255, 4, 5, 6, 255}, {1, 2, 3, 255, 4, 5, 6, 255}, 2.0, {2, 0.0, 0, 0.0}, {0, 0}},
      {"one channel off by 3",
       {10, 10, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255},
       {10, 13, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255},
       2.0,
       {4, 0.25, 3, 25.0},
       {24, 0, 0, 0}},
      {"off by 3 is not more than 3", {10, 10, 10, 255}, {10, 13, 10, 255}, 3.0, {1, 1.0, 3, 0.0}, {24}},
      {"alpha never counts", {10, 20, 30, 255}, {10, 20, 30, 0}, 2.0, {1, 0.0, 0, 0.0}, {0}},
      {"mean over all channels",
       {0, 0, 0, 255, 5, 5, 5, 255},
       {10, 20, 30, 255, 5, 5, 5, 255},
       2.0,
       {2, 10.0, 30, 50.0},
       {240, 0}},
      {"grey levels",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0, 31, 0, 0, 0, 0, 32, 0, 255, 255, 255, 0},
       0.5,
       {4, (1 + 31 + 32 + 765) / 12.0, 255, 100.0},
       {8, 248, 255, 255}},
      {"capture larger: the smaller count", {9, 9, 9, 255, 7, 7, 7, 255}, {9, 9, 9, 255}, 2.0, {1, 0.0, 0, 0.0}, {0}},
      {"nothing to compare", {}, {}, 2.0, {0, 0.0, 0, 0.0}, {}},
      {"negative tolerance counts every pixel", {1, 1, 1, 255}, {1, 1, 1, 255}, -1.0, {1, 0.0, 0, 100.0}, {0}},
  };
  for (const Case& c : cases) {
    Bytes picture = {99};  // replaced, not appended to
    Difference d = compare_pixels(c.capture, c.reference, c.tolerance, &picture);
    EXPECT_EQ(d.pixels, c.expected.pixels) << c.what;
    EXPECT_DOUBLE_EQ(d.mean, c.expected.mean) << c.what;
    EXPECT_EQ(d.max, c.expected.max) << c.what;
    EXPECT_DOUBLE_EQ(d.percent, c.expected.percent) << c.what;
    Bytes expected_picture;
    for (uint8_t v : c.grey) expected_picture.insert(expected_picture.end(), {v, v, v, 255});
    EXPECT_EQ(picture, expected_picture) << c.what;
    Difference without_picture = compare_pixels(c.capture, c.reference, c.tolerance, nullptr);
    EXPECT_EQ(without_picture.max, d.max) << c.what;
  }
}

TEST(Compare, SummaryLine) {
  struct Case {
    Difference difference;
    double tolerance;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {{4, 0.0, 0, 0.0},
       2.0,
       "out.diff.png",
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: out.diff.png\n"},
      {{4, 1.23456, 37, 12.3456},
       0.5,
       "shots/frame.diff.png",
       "[compare] mean 1.235 / 255, max 37, 12.346% of pixels differ by more than 0.5 | diff: shots/frame.diff.png\n"},
      {{9, 255.0, 255, 100.0},
       0.0,
       "f.diff.png",
       "[compare] mean 255.000 / 255, max 255, 100.000% of pixels differ by more than 0 | diff: f.diff.png\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_line(c.difference, c.tolerance, c.path), c.expected);
}

// --- the whole comparison ------------------------------------------------------

std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

struct CompareRun {
  int status;
  std::string out;
  std::string err;
};

CompareRun run_compare(const std::string& capture_path, const std::string& reference_path, const Picture& capture,
                       double tolerance) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status =
      compare_capture(capture_path, reference_path, capture.width, capture.height, capture.rgba, tolerance, out, err);
  CompareRun run{status, read_all(out), read_all(err)};
  std::fclose(out);
  std::fclose(err);
  return run;
}

TEST(Compare, WholeComparison) {
  TempDir dir;
  const Picture capture = flat(4, 2, {200, 100, 50, 255});
  Picture off_by_one = capture;
  off_by_one.rgba[0] = 201;
  ASSERT_TRUE(write_png(dir.file("same.png"), 4, 2, capture.rgba));
  ASSERT_TRUE(write_png(dir.file("off.png"), 4, 2, off_by_one.rgba));
  ASSERT_TRUE(write_png(dir.file("half.png"), 2, 1, flat(2, 1, {200, 100, 50, 255}).rgba));
  dir.write("ref.jpg", encode_jpeg(capture));
  dir.write("text.png", text_bytes("hello"));
  dir.write("blocker", text_bytes("a file where a directory would be"));

  struct Case {
    const char* what;
    std::string capture_path;
    std::string reference;
    double tolerance;
    int status;
    std::string out;
    std::string err;
    std::optional<Bytes> diff_grey;  // absent: no difference picture is written
  };
  const std::string d = dir.path.string() + "/";
  const Case cases[] = {
      {"identical", d + "shot.png", d + "same.png", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "shot.diff.png\n", "",
       Bytes(8, 0)},
      {"one pixel off", d + "sub/shot.png", d + "off.png", 0.5, 0,
       "[compare] mean 0.042 / 255, max 1, 12.500% of pixels differ by more than 0.5 | diff: " + d +
           "sub/shot.diff.png\n",
       "", Bytes{8, 0, 0, 0, 0, 0, 0, 0}},
      {"half-size reference", d + "frame", d + "half.png", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "frame.diff.png\n",
       "[compare] the reference is (2, 1), the capture 4x2: resizing the reference\n", Bytes(8, 0)},
      {"jpeg reference", d + "j.png", d + "ref.jpg", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "j.diff.png\n", "",
       Bytes(8, 0)},
      {"text named png", d + "t.png", d + "text.png", 2.0, 1, "", "[compare] " + d + "text.png doesn't open\n",
       std::nullopt},
      {"missing reference", d + "m.png", d + "nothing.webp", 2.0, 1, "",
       "[compare] " + d + "nothing.webp doesn't open\n", std::nullopt},
      {"difference picture can't be written", d + "blocker/shot.png", d + "same.png", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d +
           "blocker/shot.diff.png\n",
       "", std::nullopt},
  };
  for (const Case& c : cases) {
    CompareRun run = run_compare(c.capture_path, c.reference, capture, c.tolerance);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    std::string diff_path = difference_path(c.capture_path);
    auto diff = load_picture(diff_path);
    ASSERT_EQ(diff.ok(), c.diff_grey.has_value()) << c.what;
    if (!c.diff_grey) continue;
    EXPECT_EQ(diff->width, 4u);
    EXPECT_EQ(diff->height, 2u);
    Bytes expected;
    for (uint8_t v : *c.diff_grey) expected.insert(expected.end(), {v, v, v, 255});
    EXPECT_EQ(diff->rgba, expected) << c.what;
  }
}

}  // namespace
}  // namespace kestro
