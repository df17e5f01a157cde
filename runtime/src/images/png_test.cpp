#include "runtime/src/images/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/src/images/decode.h"

namespace kestro {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// The PNG CRC (ISO 3309), bit by bit.
uint32_t crc32_of(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct Chunk {
  std::string type;
  Bytes data;
  bool crc_ok = false;
};

// The file's chunks in order, with their CRCs checked.
std::vector<Chunk> chunks(const Bytes& file) {
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = be32(file.data() + at);
    if (at + 12 + length > file.size()) break;
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    c.data.assign(file.begin() + static_cast<ptrdiff_t>(at + 8),
                  file.begin() + static_cast<ptrdiff_t>(at + 8 + length));
    c.crc_ok = be32(file.data() + at + 8 + length) == crc32_of(file.data() + at + 4, 4 + length);
    out.push_back(std::move(c));
    at += 12 + length;
  }
  return out;
}

// libpng's own reading of a file as 8-bit RGBA.
Bytes libpng_rgba(const Bytes& file, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

Bytes noise(uint32_t width, uint32_t height, uint32_t seed, bool smooth) {
  std::mt19937 random(seed);
  Bytes rgba(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c)
        p[c] = smooth ? static_cast<uint8_t>(x * (c + 1) + y * 3 + (random() & 3)) : static_cast<uint8_t>(random());
    }
  return rgba;
}

TEST(Png, WritesExactlyTheCaptureChunksAndTheSamePixels) {
  struct Case {
    const char* what;
    uint32_t width, height;
    bool smooth;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, true},
      {"odd sizes", 37, 11, true},
      {"taller than a filter stripe", 40, 700, true},
      {"incompressible, several IDAT chunks", 700, 500, false},
  };
  for (const Case& c : cases) {
    const Bytes rgba = noise(c.width, c.height, c.width * 31 + c.height, c.smooth);
    auto encoded = encode_png(c.width, c.height, rgba);
    ASSERT_TRUE(encoded) << c.what << ": " << encoded.error();
    const Bytes& file = encoded.value();
    ASSERT_EQ(png_sig_cmp(file.data(), 0, 8), 0) << c.what;

    const std::vector<Chunk> list = chunks(file);
    ASSERT_GE(list.size(), 4u) << c.what;
    EXPECT_EQ(list.front().type, "IHDR") << c.what;
    EXPECT_EQ(list[1].type, "sRGB") << c.what;
    EXPECT_EQ(list[1].data, Bytes{0}) << c.what;
    EXPECT_EQ(list.back().type, "IEND") << c.what;
    EXPECT_TRUE(list.back().data.empty()) << c.what;
    for (size_t i = 2; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].type, "IDAT") << c.what << " chunk " << i;
    for (const Chunk& chunk : list) EXPECT_TRUE(chunk.crc_ok) << c.what << " " << chunk.type;
    const Bytes& ihdr = list.front().data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(be32(ihdr.data()), c.width);
    EXPECT_EQ(be32(ihdr.data() + 4), c.height);
    EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()), (Bytes{8, 6, 0, 0, 0})) << c.what;
    if (!c.smooth) {
      EXPECT_GT(list.size(), 4u) << c.what << ": expected the data in several IDAT chunks";
    }

    uint32_t width = 0, height = 0;
    EXPECT_EQ(libpng_rgba(file, width, height), rgba) << c.what << ": libpng reads other pixels";
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    auto decoded = decode_picture(file, PictureKind::Png);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
    EXPECT_EQ(decoded->rgba, rgba) << c.what << ": the comparison reads other pixels";
  }
}

TEST(Png, RefusesPicturesOfTheWrongSize) {
  EXPECT_FALSE(encode_png(2, 2, Bytes(15)));
  EXPECT_FALSE(encode_png(0, 1, Bytes{}));
}

void append_to_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A file libpng writes with one row filter (or all of them) and IDAT chunks of
// `chunk_bytes`.
Bytes libpng_file(uint32_t width, uint32_t height, int color_type, int filters, const Bytes& samples,
                  size_t chunk_bytes) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_to_bytes, nullptr);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_compression_buffer_size(png, chunk_bytes);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = samples.size() / height;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(samples.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Png, DecodesEveryRowFilterAsLibpngDoes) {
  const uint32_t width = 29, height = 23;
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  for (int color_type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    const size_t channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    for (bool smooth : {true, false}) {
      const Bytes rgba = noise(width, height, 7, smooth);
      Bytes samples;
      for (size_t i = 0; i < rgba.size(); i += 4) samples.insert(samples.end(), &rgba[i], &rgba[i] + channels);
      for (int filter : filters) {
        for (size_t chunk_bytes : {size_t{64}, size_t{8192}}) {
          const Bytes file = libpng_file(width, height, color_type, filter, samples, chunk_bytes);
          ASSERT_FALSE(file.empty());
          uint32_t w = 0, h = 0;
          const Bytes expected = libpng_rgba(file, w, h);
          auto decoded = decode_picture(file, PictureKind::Png);
          ASSERT_TRUE(decoded) << decoded.error();
          EXPECT_EQ(decoded->rgba, expected)
              << "colour type " << color_type << ", filter " << filter << ", chunks of " << chunk_bytes;
        }
      }
    }
  }
}

TEST(Png, DamagedFilesDoNotDecode) {
  const Bytes rgba = noise(40, 30, 3, true);
  const Bytes file = encode_png(40, 30, rgba).value();
  // The IDAT chunk starts after the signature (8), IHDR (25) and sRGB (13).
  const size_t idat_data = 8 + 25 + 13 + 8;
  ASSERT_EQ(std::memcmp(file.data() + idat_data - 4, "IDAT", 4), 0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes flipped = file;
  flipped[idat_data + 5] ^= 0x40;
  Bytes bad_filter = file;
  const Case cases[] = {
      {"a flipped bit in the data", flipped},
      {"cut short", Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2))},
      {"no IEND", Bytes(file.begin(), file.end() - 12)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_picture(c.bytes, PictureKind::Png)) << c.what;
}

}  // namespace
}  // namespace kestro
