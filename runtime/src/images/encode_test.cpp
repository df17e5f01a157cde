/*
 * Exercises the choice of format, the two in-memory encoders and the writing of files, using small
 * generated pictures. Encoded bytes are decoded again with libjpeg-turbo and libwebp directly:
 * JPEG is compared within error bounds, WebP byte for byte. The file test looks at just the
 * leading signature bytes, enough to tell which encoder ran.
 */
#include "runtime/src/images/encode.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

using testing::read_file;
using testing::TempDir;

// A picture with gradients and a hard edge, opaque.
std::vector<uint8_t> sample(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The band excludes both ends: at width 64 it covers x = 22 to 41, where blue jumps from 30
      // to 220.
      const bool inside = x > width / 3 && x < 2 * width / 3;
      // Dividing by the full width keeps the ramps below 255: at width 64 the last column has red
      // 63 * 255 / 64 = 251.
      rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height),
                               static_cast<uint8_t>(inside ? 220 : 30), 255});
    }
  return rgba;
}

TEST(Encode, FormatFollowsTheExtension) {
  struct Case {
    const char* path;
    PictureFormat format;
    bool named = true;  // false: an extension that names no format, written as PNG
  };
  // A missing extension and an unknown one both end as PNG, but only the missing one counts as
  // named. So "a" and ".jpg" expect a value from picture_format_named, while "a." and "a.gif"
  // expect none.
  const Case cases[] = {
      {"a.png", PictureFormat::Png},
      {"a.PNG", PictureFormat::Png},
      {"a.jpg", PictureFormat::Jpeg},
      {"a.JPEG", PictureFormat::Jpeg},
      {"shots/a.jfif", PictureFormat::Jpeg},
      {"a.webp", PictureFormat::Webp},
      {"a.WebP", PictureFormat::Webp},
      {"a", PictureFormat::Png},
      {"a.gif", PictureFormat::Png, false},
      {"a.", PictureFormat::Png, false},
      {"a.png.gz", PictureFormat::Png, false},
      {".jpg", PictureFormat::Png},
      {"dir.jpg/a", PictureFormat::Png},
      {"dir.jpg/a.bmp", PictureFormat::Png, false},
      {"a.jpg.png", PictureFormat::Png},
      {"a.png.webp", PictureFormat::Webp},
      {"-", PictureFormat::Png},
      {"/dev/stdout", PictureFormat::Png},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_format_for(c.path), c.format) << c.path;
    const std::optional<PictureFormat> named = picture_format_named(c.path);
    EXPECT_EQ(named.has_value(), c.named) << c.path;
    if (named) {
      EXPECT_EQ(*named, c.format) << c.path;
    }
  }
}

TEST(Encode, JpegComesBackCloseAtQuality95) {
  const uint32_t width = 64, height = 40;
  const std::vector<uint8_t> rgba = sample(width, height);
  auto encoded = encode_jpeg(width, height, rgba);
  ASSERT_TRUE(encoded) << encoded.error();
  // A reference into the result, so `encoded` has to outlive it.
  const std::vector<uint8_t>& jpeg = encoded.value();
  ASSERT_GE(jpeg.size(), 4u);
  // FF D8 is the start-of-image marker that opens a JPEG stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, subsampling = -1, colorspace = -1;
  ASSERT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 40);
  EXPECT_EQ(subsampling, TJSAMP_444);
  std::vector<uint8_t> back(static_cast<size_t>(width) * height * 4);
  ASSERT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), back.data(), w, w * 4, h, TJPF_RGBA, 0), 0);
  tjDestroy(d);
  uint64_t sum = 0;
  int worst = 0;
  for (size_t i = 0; i < rgba.size(); ++i) {
    // JPEG stores no alpha, so every fourth byte is left out of the error.
    if (i % 4 == 3) continue;
    const int e = std::abs(static_cast<int>(rgba[i]) - static_cast<int>(back[i]));
    sum += static_cast<uint64_t>(e);
    worst = std::max(worst, e);
  }
  // The mean runs over 64 * 40 * 3 = 7680 colour samples, so the summed error must stay below
  // 11520. The limit on a single sample is much looser, since the hard blue edge is where lossy
  // coding strays furthest.
  EXPECT_LT(static_cast<double>(sum) / (width * height * 3), 1.5);
  EXPECT_LT(worst, 48);
}

TEST(Encode, WebpIsLossless) {
  const uint32_t width = 37, height = 23;
  const std::vector<uint8_t> rgba = sample(width, height);
  auto encoded = encode_webp_lossless(width, height, rgba);
  ASSERT_TRUE(encoded) << encoded.error();
  const std::vector<uint8_t>& webp = encoded.value();
  // Sixteen bytes cover the RIFF tag, the file size, the WEBP tag and the first chunk's tag, all
  // that the next two checks read.
  ASSERT_GE(webp.size(), 16u);
  EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
  // A VP8L chunk holds the lossless bitstream; a plain lossy file would have "VP8 " here. Bytes 4
  // to 7 are skipped because they hold the size.
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 16), "WEBPVP8L");
  int w = 0, h = 0;
  uint8_t* back = WebPDecodeRGBA(webp.data(), webp.size(), &w, &h);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(std::vector<uint8_t>(back, back + rgba.size()), rgba);
  WebPFree(back);
}

TEST(Encode, RefusesPicturesThatDoNotFit) {
  const std::vector<uint8_t> four(16, 0);
  EXPECT_FALSE(encode_jpeg(2, 3, four));  // 16 bytes are not 2x3 pixels
  // The empty span does match 0 x 4 pixels, so it is the zero side that gets this refused.
  EXPECT_FALSE(encode_webp_lossless(0, 4, {}));
  // One pixel beyond WebP's limit of 16383. The buffer has the right length, so only the side
  // check can refuse it.
  auto wide = encode_webp_lossless(16384, 1, std::vector<uint8_t>(16384 * 4, 0));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "a WebP can't be 16384x1 pixels");
}

TEST(Encode, WritesEachFormatToItsPath) {
  TempDir dir;
  const std::vector<uint8_t> rgba = sample(8, 4);
  struct Case {
    const char* name;
    std::string magic;
  };
  // "a.bmp" and "a" both expect the PNG signature, which covers the fallback through to the
  // written file.
  const Case cases[] = {
      {"a.png", "\x89PNG"}, {"a.JPG", "\xFF\xD8\xFF"}, {"a.webp", "RIFF"}, {"a.bmp", "\x89PNG"}, {"a", "\x89PNG"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(write_picture(dir.file(c.name), 8, 4, rgba)) << c.name;
    EXPECT_EQ(read_file(dir.file(c.name)).substr(0, c.magic.size()), c.magic) << c.name;
  }
}

}  // namespace
}  // namespace kestro
