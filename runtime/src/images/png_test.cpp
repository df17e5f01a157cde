/*
 * Tests PNG writing and reading by playing independent implementations against each other. Files
 * from the two encoders are split into chunks by a small parser with its own CRC, then decoded by
 * both libpng and the runtime's decoder, and must give back the original pixels. For reading,
 * files are written by libpng or assembled by hand around a chosen zlib stream, which allows
 * faults that an encoder would not produce. Those go through the row-by-row reader, and the libpng
 * ones through the whole-picture decoder as well. Random pixels come from fixed seeds, so each run
 * sees the same bytes.
 */
#include "runtime/src/images/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/src/images/decode.h"

namespace kestro {
namespace {

using Bytes = std::vector<uint8_t>;

// PNG integers are big-endian. Each byte is widened to 32 bits before shifting, so a top byte of
// 0x80 or more doesn't overflow a signed int.
uint32_t be32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// The PNG CRC (ISO 3309), bit by bit.
uint32_t crc32_of(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The CRC result is stored instead of asserted, so that the caller can report it together with the
// chunk's type and case.
struct Chunk {
  std::string type;
  Bytes data;
  bool crc_ok = false;
};

// The file's chunks in order, with their CRCs checked.
std::vector<Chunk> chunks(const Bytes& file) {
  std::vector<Chunk> out;
  // Parsing starts behind the 8-byte signature, which is not looked at here.
  size_t at = 8;
  // 12 is the size of a chunk without data: length, type and CRC at 4 bytes each. Fewer bytes than
  // that at the end are dropped silently.
  while (at + 12 <= file.size()) {
    const uint32_t length = be32(file.data() + at);
    // A length that runs past the end of the file stops the parse, so a truncated chunk is missing
    // from the list.
    if (at + 12 + length > file.size()) break;
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    c.data.assign(file.begin() + static_cast<ptrdiff_t>(at + 8),
                  file.begin() + static_cast<ptrdiff_t>(at + 8 + length));
    // The CRC covers the type and the data but not the length field, hence the start at offset 4
    // and the size of 4 + length.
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
  // On failure the result is empty and width and height keep the caller's values.
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // The output format is set between the two read calls. Asking for RGBA makes libpng fill in
  // alpha 255 for files that have none.
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

// Smooth pictures are gradients that wrap at 256, with two random low bits on top, and so still
// compress. The others are random bytes that hardly compress at all. The same arguments give the
// same picture each time.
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

// The capture's chunks (IHDR, sRGB, IDAT..., IEND, CRCs right), and pixels
// that libpng and the runtime's decoder both read back as `rgba`.
void expect_capture_file(const Bytes& file, uint32_t width, uint32_t height, const Bytes& rgba, bool several_idat,
                         const std::string& what) {
  // The fatal checks leave only this function; the calling test carries on with its next case.
  ASSERT_GE(file.size(), 8u) << what;
  ASSERT_EQ(png_sig_cmp(file.data(), 0, 8), 0) << what;

  const std::vector<Chunk> list = chunks(file);
  // IHDR, sRGB, one IDAT and IEND make four chunks, and the indexing below relies on at least that
  // many.
  ASSERT_GE(list.size(), 4u) << what;
  EXPECT_EQ(list.front().type, "IHDR") << what;
  EXPECT_EQ(list[1].type, "sRGB") << what;
  EXPECT_EQ(list[1].data, Bytes{0}) << what;
  EXPECT_EQ(list.back().type, "IEND") << what;
  EXPECT_TRUE(list.back().data.empty()) << what;
  for (size_t i = 2; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].type, "IDAT") << what << " chunk " << i;
  for (const Chunk& chunk : list) EXPECT_TRUE(chunk.crc_ok) << what << " " << chunk.type;
  const Bytes& ihdr = list.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(ihdr.data()), width);
  EXPECT_EQ(be32(ihdr.data() + 4), height);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods 0.
  EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()), (Bytes{8, 6, 0, 0, 0})) << what;
  if (several_idat) {
    // Four chunks is the count with a single IDAT, so more than four means at least two.
    EXPECT_GT(list.size(), 4u) << what << ": expected the data in several IDAT chunks";
  }

  // Starting at 0 makes a failed libpng read show up in the size checks too.
  uint32_t w = 0, h = 0;
  EXPECT_EQ(libpng_rgba(file, w, h), rgba) << what << ": libpng reads other pixels";
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  auto decoded = decode_picture(file, PictureKind::Png);
  ASSERT_TRUE(decoded) << what << ": " << decoded.error();
  EXPECT_EQ(decoded->rgba, rgba) << what << ": the comparison reads other pixels";
}

// The smooth flag also decides whether several IDAT chunks are expected: only the noisy case has
// to produce them.
struct WriterCase {
  const char* what;
  uint32_t width, height;
  bool smooth;
};
// A 37-pixel row is 148 bytes, nine blocks of 16 and a rest of 4, so both loops of the row
// subtraction run. 700 rows allow two filter stripes at 256 rows each, if there are two cores. 700
// x 500 pixels are 1,400,000 bytes, which as noise exceed the 1 MiB that one IDAT chunk holds.
const WriterCase kWriterCases[] = {
    {"one pixel", 1, 1, true},
    {"odd sizes", 37, 11, true},
    {"taller than a filter stripe", 40, 700, true},
    {"incompressible, several IDAT chunks", 700, 500, false},
};

TEST(Png, WritesExactlyTheCaptureChunksAndTheSamePixels) {
  for (const WriterCase& c : kWriterCases) {
    const Bytes rgba = noise(c.width, c.height, c.width * 31 + c.height, c.smooth);
    auto encoded = encode_png(c.width, c.height, rgba);
    ASSERT_TRUE(encoded) << c.what << ": " << encoded.error();
    expect_capture_file(encoded.value(), c.width, c.height, rgba, !c.smooth, c.what);
  }
}

// The row-by-row writer of the difference picture: the same chunks, and rows
// asked for once each, in order.
TEST(Png, WritesRowByRowWithTheSameChunksAndPixels) {
  for (const WriterCase& c : kWriterCases) {
    const Bytes rgba = noise(c.width, c.height, c.width * 17 + c.height, c.smooth);
    const size_t row_bytes = size_t{c.width} * 4;
    // Counts the calls and serves as the expected row number, so a skipped, repeated or reordered
    // row fails at once. Its final value must equal the height.
    uint32_t next = 0;
    auto encoded = encode_png_rows(c.width, c.height, [&](uint32_t y, uint8_t* row) {
      EXPECT_EQ(y, next++) << c.what;
      std::memcpy(row, rgba.data() + row_bytes * y, row_bytes);
      return true;
    });
    ASSERT_TRUE(encoded) << c.what << ": " << encoded.error();
    EXPECT_EQ(next, c.height) << c.what;
    expect_capture_file(encoded.value(), c.width, c.height, rgba, !c.smooth, c.what);
  }
  // A difference picture: grey, mostly black, rows repeating.
  Bytes grey(size_t{300} * 200 * 4, 0);
  for (size_t i = 0; i < grey.size(); i += 4) {
    // A row has 300 pixels, a multiple of 10, so the value 24 falls in the same columns of every
    // row and the Up filter turns those bytes to zero below the first row. The multiples of 997
    // that aren't multiples of 10 are isolated white pixels that break up the zero runs.
    const uint8_t v = (i / 4) % 10 == 0 ? 24 : (i / 4) % 997 == 0 ? 255 : 0;
    grey[i] = grey[i + 1] = grey[i + 2] = v;
    grey[i + 3] = 255;
  }
  auto encoded = encode_png_rows(300, 200, [&](uint32_t y, uint8_t* row) {
    std::memcpy(row, grey.data() + size_t{300} * 4 * y, size_t{300} * 4);
    return true;
  });
  ASSERT_TRUE(encoded) << encoded.error();
  expect_capture_file(encoded.value(), 300, 200, grey, false, "a difference picture");
}

TEST(Png, RowByRowWritingStopsWhenTheRowsDo) {
  uint32_t asked = 0;
  auto encoded = encode_png_rows(5, 10, [&](uint32_t y, uint8_t*) {
    ++asked;
    // Rows 0 to 2 are delivered and row 3 is refused, which makes four calls; no further row may
    // be asked for after the refusal.
    return y < 3;
  });
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), "the picture's rows stopped at row 3");
  EXPECT_EQ(asked, 4u);
  // The size is checked before any row is requested, so this fails even though the callback would
  // accept everything.
  EXPECT_FALSE(encode_png_rows(0, 4, [](uint32_t, uint8_t*) { return true; }));
}

TEST(Png, RefusesPicturesOfTheWrongSize) {
  // 2 x 2 pixels need 16 bytes, one more than given.
  EXPECT_FALSE(encode_png(2, 2, Bytes(15)));
  // Zero bytes is the matching size for a 0 x 1 picture, so this refusal has to come from the
  // check on the sides.
  EXPECT_FALSE(encode_png(0, 1, Bytes{}));
}

// libpng's write callback: the io pointer is the output vector handed to png_set_write_fn, and
// each call appends to it.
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
  // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. The
  // structs are released and an empty result tells the caller that writing failed.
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
  // Dividing by the height gives the bytes per row, so the same loop serves RGB and RGBA samples.
  const size_t row = samples.size() / height;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(samples.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The row reader's reading of a file.
struct RowsRead {
  bool opened = false;    // it took the file as one of its kind
  bool complete = false;  // every row read and the data's end checked
  Bytes rgba;
};

RowsRead read_rows(const Bytes& file, uint32_t max_side = kDefaultMaxPictureSide) {
  RowsRead read;
  std::optional<PngRows> rows = open_png_rows(file, max_side);
  // A refused file leaves both flags false, which differs from a file that was opened but failed
  // later.
  if (!rows) return read;
  read.opened = true;
  // Each row is copied before the next one is requested, and it counts as width * 4 bytes whatever
  // the file's colour type.
  while (const uint8_t* row = read_png_row(*rows))
    read.rgba.insert(read.rgba.end(), row, row + size_t{rows->width} * 4);
  // A null row can mean the end or a fault, so the row count tells them apart. The check of the
  // data's end runs only when all rows have been read.
  read.complete = rows->rows_read == rows->height && png_rows_end(*rows);
  EXPECT_EQ(read_png_row(*rows), nullptr) << "a row after the end";
  return read;
}

void append_chunk(Bytes& out, const char* type, const Bytes& data) {
  const size_t at = out.size();
  const uint32_t length = static_cast<uint32_t>(data.size());
  out.insert(out.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The type and data were just appended, so they start 4 bytes after the chunk's own start. Using
  // crc32_of keeps these files independent of the encoder's CRC.
  const uint32_t crc = crc32_of(out.data() + at + 4, 4 + data.size());
  out.insert(out.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                         static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

// A PNG around a given zlib stream, in IDAT chunks of `chunk_bytes` (with an
// empty IDAT chunk after each when `empty_between`).
struct Around {
  uint32_t width, height;
  uint8_t bit_depth = 8, color_type = 6, interlace = 0;
  // Must be above 0, because the loop that cuts the stream advances by this amount.
  size_t chunk_bytes = 1 << 20;
  bool empty_between = false;
};
Bytes png_around(const Around& a, const Bytes& stream) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr(13, 0);
  // Writes width and height with the highest byte first, the shift running 24, 16, 8, 0.
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(a.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(a.height >> (24 - 8 * i));
  }
  ihdr[8] = a.bit_depth;
  ihdr[9] = a.color_type;
  ihdr[12] = a.interlace;
  append_chunk(out, "IHDR", ihdr);
  // An empty stream gives no IDAT chunk at all, which is how the case without image data is made.
  for (size_t at = 0; at < stream.size(); at += a.chunk_bytes) {
    const size_t end = std::min(stream.size(), at + a.chunk_bytes);
    append_chunk(out, "IDAT",
                 Bytes(stream.begin() + static_cast<ptrdiff_t>(at), stream.begin() + static_cast<ptrdiff_t>(end)));
    if (a.empty_between) append_chunk(out, "IDAT", {});
  }
  append_chunk(out, "IEND", {});
  return out;
}

Bytes zlib_of(const Bytes& data) {
  // compressBound gives room for the worst case. compress2 then sets size to the length actually
  // used, and the buffer is cut to that.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// Unfiltered scanlines (filter byte 0) of `rows` rows of `row_bytes` bytes.
Bytes scanlines(size_t row_bytes, uint32_t rows, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  for (uint32_t y = 0; y < rows; ++y) {
    out.push_back(0);
    for (size_t i = 0; i < row_bytes; ++i) out.push_back(static_cast<uint8_t>(random()));
  }
  return out;
}

// A zlib header with its check bits made right.
Bytes with_header(Bytes stream, uint8_t cmf, uint8_t flg) {
  // Keeps the top three bits, among them the dictionary flag, and clears the five check bits.
  flg = static_cast<uint8_t>(flg & 0xe0);
  // The two header bytes read as a big-endian number must be a multiple of 31. For 0x79 and 0 that
  // is 30976 with remainder 7, so 24 is added to reach 31000. The outer modulo turns 31 into 0
  // when the remainder is already 0.
  flg = static_cast<uint8_t>(flg + (31 - ((unsigned{cmf} << 8) | flg) % 31) % 31);
  stream[0] = cmf;
  stream[1] = flg;
  return stream;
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
      // Copies the first channels bytes of each pixel, so RGB samples simply lose their alpha.
      for (size_t i = 0; i < rgba.size(); i += 4) samples.insert(samples.end(), &rgba[i], &rgba[i] + channels);
      for (int filter : filters) {
        // An RGBA scanline here is 117 bytes, so chunks of 7 bytes make noisy rows run across many
        // chunk borders.
        for (size_t chunk_bytes : {size_t{7}, size_t{64}, size_t{8192}}) {
          const Bytes file = libpng_file(width, height, color_type, filter, samples, chunk_bytes);
          ASSERT_FALSE(file.empty());
          uint32_t w = 0, h = 0;
          // libpng's reading is the reference rather than the generated pixels, because RGB files
          // come back with alpha 255.
          const Bytes expected = libpng_rgba(file, w, h);
          auto decoded = decode_picture(file, PictureKind::Png);
          ASSERT_TRUE(decoded) << decoded.error();
          EXPECT_EQ(decoded->rgba, expected)
              << "colour type " << color_type << ", filter " << filter << ", chunks of " << chunk_bytes;
          const RowsRead read = read_rows(file);
          EXPECT_TRUE(read.opened && read.complete);
          EXPECT_EQ(read.rgba, expected) << "row by row: colour type " << color_type << ", filter " << filter
                                         << ", chunks of " << chunk_bytes;
        }
      }
    }
  }
}

// The row reader takes only the common kind, and of that only data that ends
// where the last row does with the right checksum.
TEST(Png, RowReaderRefusesOtherKindsAndFaultyData) {
  const uint32_t width = 9, height = 5;
  const Bytes lines = scanlines(size_t{width} * 4, height, 11);
  Bytes pixels;
  // Each line is 37 bytes, a filter byte and 36 bytes of pixels. With filter 0 the pixels are the
  // line without its first byte.
  for (uint32_t y = 0; y < height; ++y)
    pixels.insert(pixels.end(), lines.begin() + static_cast<ptrdiff_t>((width * 4 + 1) * y + 1),
                  lines.begin() + static_cast<ptrdiff_t>((width * 4 + 1) * (y + 1)));
  const Bytes stream = zlib_of(lines);
  Bytes bad_checksum = stream;
  // A zlib stream ends with its Adler-32, so this changes the checksum and leaves the compressed
  // data intact.
  bad_checksum.back() ^= 1;
  // These three are altered before compression, so their streams and checksums are valid and only
  // the scanlines themselves are wrong.
  Bytes extra_row = lines, missing_row = lines, bad_filter = lines;
  extra_row.insert(extra_row.end(), lines.begin(), lines.begin() + width * 4 + 1);
  missing_row.resize(missing_row.size() - (width * 4 + 1));
  // Offset 74 is the filter byte of the third row. PNG defines filter types 0 to 4, so 5 is
  // unknown.
  bad_filter[(width * 4 + 1) * 2] = 5;
  Bytes trailing = stream;
  trailing.push_back(0);

  // NotOpened means the file was turned down at the start, and Faulty that it was accepted but a
  // row or the final check failed.
  enum Verdict { Read, Faulty, NotOpened };
  struct Case {
    const char* what;
    Around around;
    Bytes stream;
    Verdict verdict;
    uint32_t max_side = kDefaultMaxPictureSide;
  };
  const Around rgba{width, height};
  // One byte per chunk splits even the two-byte zlib header, with an empty chunk in between.
  Around one_byte_chunks = rgba;
  one_byte_chunks.chunk_bytes = 1;
  one_byte_chunks.empty_between = true;
  // Each copy changes a single IHDR field and is used with the sound stream, so the header alone
  // must cause the refusal.
  Around deep = rgba, grey = rgba, interlaced = rgba;
  deep.bit_depth = 16;
  grey.color_type = 0;
  interlaced.interlace = 1;
  // The header cases each break one rule: 0x20 in the second byte asks for a preset dictionary,
  // 0x789d is not a multiple of 31, the low half of 0x79 is 9 where deflate is 8, and the high
  // half of 0x88 is 8 where 7 stands for 32 KiB. The corrupt block has a valid header, but its
  // first byte 0xff selects the reserved block type 3.
  const Case cases[] = {
      {"sound", rgba, stream, Read},
      {"chunks of one byte and empty chunks between", one_byte_chunks, stream, Read},
      {"a byte after the data, which the whole decoder ignores too", rgba, trailing, Read},
      {"a wrong checksum", rgba, bad_checksum, Faulty},
      {"a row too many", rgba, zlib_of(extra_row), Faulty},
      {"a row too few", rgba, zlib_of(missing_row), Faulty},
      {"an unknown filter type", rgba, zlib_of(bad_filter), Faulty},
      {"a corrupt deflate block", rgba, Bytes{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff}, Faulty},
      {"a preset dictionary", rgba, with_header(stream, 0x78, 0x20), NotOpened},
      {"a wrong header check", rgba, Bytes{0x78, 0x9d}, NotOpened},
      {"not deflate", rgba, with_header(stream, 0x79, 0), NotOpened},
      {"a window over 32 KiB", rgba, with_header(stream, 0x88, 0), NotOpened},
      {"no image data", rgba, Bytes{}, NotOpened},
      {"16-bit samples", deep, stream, NotOpened},
      {"grey", grey, stream, NotOpened},
      {"interlaced", interlaced, stream, NotOpened},
      {"wider than allowed", rgba, stream, NotOpened, width - 1},
  };
  for (const Case& c : cases) {
    const RowsRead read = read_rows(png_around(c.around, c.stream), c.max_side);
    const Verdict verdict = !read.opened ? NotOpened : read.complete ? Read : Faulty;
    EXPECT_EQ(verdict, c.verdict) << c.what;
    if (verdict == Read) {
      EXPECT_EQ(read.rgba, pixels) << c.what;
    }
  }
  // RGB rows come out with alpha 255.
  Bytes rgb_lines;
  // Within a 37-byte line, position 0 is the filter byte and stays, and of each four bytes after
  // it the last one, alpha, is dropped. The lines shrink to 28 bytes.
  for (size_t i = 0; i < lines.size(); ++i)
    if (i % (width * 4 + 1) == 0 || (i % (width * 4 + 1) - 1) % 4 != 3) rgb_lines.push_back(lines[i]);
  Around rgb = rgba;
  rgb.color_type = 2;
  // The expected pixels keep their colours but have alpha 255 throughout, as the RGB file carries
  // none.
  Bytes opaque = pixels;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const RowsRead read = read_rows(png_around(rgb, zlib_of(rgb_lines)));
  EXPECT_TRUE(read.opened && read.complete);
  EXPECT_EQ(read.rgba, opaque);
}

TEST(Png, DamagedFilesDoNotDecode) {
  const Bytes rgba = noise(40, 30, 3, true);
  const Bytes file = encode_png(40, 30, rgba).value();
  // The IDAT chunk starts after the signature (8), IHDR (25) and sRGB (13).
  const size_t idat_data = 8 + 25 + 13 + 8;
  // Confirms the computed offset of 54: the type stands in the 4 bytes just before the data. If
  // the chunks ahead of it changed size, the flipped bit would land somewhere else.
  ASSERT_EQ(std::memcmp(file.data() + idat_data - 4, "IDAT", 4), 0);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes flipped = file;
  // The byte lies behind the two-byte zlib header, and the chunk's stored CRC is left as it was,
  // so it no longer matches.
  flipped[idat_data + 5] ^= 0x40;
  Bytes bad_filter = file;
  // An IEND chunk is 12 bytes, so the last case has complete image data and lacks only the closing
  // chunk.
  const Case cases[] = {
      {"a flipped bit in the data", flipped},
      {"cut short", Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2))},
      {"no IEND", Bytes(file.begin(), file.end() - 12)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_picture(c.bytes, PictureKind::Png)) << c.what;
}

}  // namespace
}  // namespace kestro
