#include "runtime/src/images/decode.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kestro {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A header's claimed size against the limit, before any pixel is allocated.
Status check_claimed_size(uint64_t width, uint64_t height, uint32_t max_side) {
  if (width == 0 || height == 0) return Failure{"the picture claims no pixels"};
  if (width > max_side || height > max_side)
    return Failure{"the picture claims " + std::to_string(width) + "x" + std::to_string(height) +
                   " pixels, more than " + std::to_string(max_side) + " a side"};
  return ok_status();
}

// --- PNG, the common case ----------------------------------------------------
// 8-bit RGB or RGBA, not interlaced, without a transparency chunk: the IDAT
// stream is inflated in one call and unfiltered here. Anything else, and any
// file this path finds fault with, goes to libpng, which decodes or reports.

uint32_t read_be32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a}), pb = std::abs(p - int{b}), pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Reverses one scanline's filter in place; `prior` is the unfiltered row above
// (zeros for the first row). False for an unknown filter type.
bool unfilter_row(uint8_t type, uint8_t* __restrict row, const uint8_t* __restrict prior, size_t bytes, size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2: {
      // Sixteen bytes at a time, then the rest.
      using Bytes16 = uint8_t __attribute__((vector_size(16)));
      size_t i = 0;
      for (; i + 16 <= bytes; i += 16) {
        Bytes16 a, b;
        std::memcpy(&a, row + i, 16);
        std::memcpy(&b, prior + i, 16);
        a += b;
        std::memcpy(row + i, &a, 16);
      }
      for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    }
    case 3:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((unsigned{row[i - bpp]} + unsigned{prior[i]}) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What the common-case paths need from a PNG's chunks.
struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bpp = 0;                              // 3 or 4
  std::vector<std::span<const uint8_t>> idat;  // the IDAT chunks' data, in order
};

// The layout of a PNG of the common kind whose chunk structure and critical
// CRCs are sound, or nothing.
std::optional<PngLayout> png_layout(std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return std::nullopt;
  PngLayout layout;
  size_t at = 8;
  bool ended = false;
  while (!ended) {
    if (size - at < 12) return std::nullopt;
    const uint32_t length = read_be32(data + at);
    if (length > size - at - 12) return std::nullopt;
    const uint8_t* type = data + at + 4;
    const uint8_t* body = data + at + 8;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && read_be32(body + length) != static_cast<uint32_t>(libdeflate_crc32(0, type, 4 + length)))
      return std::nullopt;
    if (at == 8) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return std::nullopt;
      layout.width = read_be32(body);
      layout.height = read_be32(body + 4);
      // Bit depth 8, RGB (2) or RGBA (6), deflate, adaptive filters, not interlaced.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      layout.bpp = body[9] == 6 ? 4 : 3;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      layout.idat.emplace_back(body, length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0 || (critical && std::memcmp(type, "PLTE", 4) != 0)) {
      return std::nullopt;
    }
    at += 12 + length;
  }
  if (layout.idat.empty() || layout.width == 0 || layout.height == 0) return std::nullopt;
  return layout;
}

std::optional<Picture> decode_png_direct(std::span<const uint8_t> bytes) {
  std::optional<PngLayout> layout = png_layout(bytes);
  if (!layout) return std::nullopt;
  const uint32_t width = layout->width, height = layout->height;
  const size_t bpp = layout->bpp;
  std::vector<uint8_t> joined;  // the IDAT stream when it spans several chunks
  std::span<const uint8_t> stream = layout->idat[0];
  if (layout->idat.size() > 1) {
    size_t total = 0;
    for (std::span<const uint8_t> part : layout->idat) total += part.size();
    joined.reserve(total);
    for (std::span<const uint8_t> part : layout->idat) joined.insert(joined.end(), part.begin(), part.end());
    stream = joined;
  }

  const size_t row_bytes = static_cast<size_t>(width) * bpp;
  const size_t raw_size = (row_bytes + 1) * height;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  Picture picture;
  picture.width = width;
  picture.height = height;
  std::vector<uint8_t> zeros(row_bytes, 0);
  const uint8_t* prior = zeros.data();
  if (bpp == 4) {
    // One buffer: the scanlines are inflated into the picture's own storage,
    // unfiltered there and closed up over their filter bytes, row by row.
    picture.rgba.resize(raw_size);
    uint8_t* raw = picture.rgba.data();
    if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw, raw_size, nullptr) !=
        LIBDEFLATE_SUCCESS)
      return std::nullopt;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* line = raw + (row_bytes + 1) * y;
      if (!unfilter_row(line[0], line + 1, prior, row_bytes, bpp)) return std::nullopt;
      uint8_t* dst = raw + row_bytes * y;
      std::memmove(dst, line + 1, row_bytes);
      prior = dst;
    }
    picture.rgba.resize(row_bytes * height);
    return picture;
  }

  // Every byte is written by the inflater before it is read.
  std::unique_ptr<uint8_t[]> raw(new uint8_t[raw_size]);
  if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw.get(), raw_size, nullptr) !=
      LIBDEFLATE_SUCCESS)
    return std::nullopt;
  picture.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = raw.get() + (row_bytes + 1) * y;
    uint8_t* row = line + 1;
    if (!unfilter_row(line[0], row, prior, row_bytes, bpp)) return std::nullopt;
    prior = row;
    uint8_t* dst = picture.rgba.data() + static_cast<size_t>(width) * 4 * y;
    for (uint32_t x = 0; x < width; ++x) {
      dst[4 * x] = row[3 * x];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  return picture;
}

// --- PNG, row by row ------------------------------------------------------------
// The same common kind, inflated by zlib as raw deflate a row at a time: the
// zlib header and the Adler-32 trailer are checked here.

// Hands the inflater the next non-empty IDAT chunk; false when none is left.
bool feed_next_idat(PngRows& r) {
  while (r.next_idat < r.idat.size() && r.idat[r.next_idat].empty()) ++r.next_idat;
  if (r.next_idat == r.idat.size()) return false;
  const std::span<const uint8_t> chunk = r.idat[r.next_idat++];
  r.inflater->next_in = const_cast<Bytef*>(chunk.data());
  r.inflater->avail_in = static_cast<uInt>(chunk.size());
  return true;
}

// One byte of the image data outside the deflate data (header, trailer).
bool take_byte(PngRows& r, uint8_t& out) {
  if (r.inflater->avail_in == 0 && !feed_next_idat(r)) return false;
  out = *r.inflater->next_in++;
  --r.inflater->avail_in;
  return true;
}

// Inflates exactly `size` bytes, which the deflate data must still hold.
bool inflate_exactly(PngRows& r, uint8_t* out, size_t size) {
  z_stream& z = *r.inflater;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  while (z.avail_out > 0) {
    if (r.ended || (z.avail_in == 0 && !feed_next_idat(r))) return false;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END)
      r.ended = true;
    else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0))
      return false;
  }
  r.adler = static_cast<uint32_t>(libdeflate_adler32(r.adler, out, size));
  return true;
}

// --- PNG, through libpng ------------------------------------------------------

struct PngSource {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source;
  std::string error;
  Picture picture;
  std::vector<png_bytep> rows;
};

void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngReader*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->offset < length) png_error(png, "the file ends early");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// Everything between setjmp and a possible longjmp lives in `r`, so nothing in
// this frame needs to survive the jump.
bool read_png(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.source, read_png_bytes);
  png_read_info(r.png, r.info);
  png_byte color_type = png_get_color_type(r.png, r.info);
  png_byte bit_depth = png_get_bit_depth(r.png, r.info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
  if (bit_depth == 16) png_set_scale_16(r.png);  // rounds v / 257
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
    png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);

  r.picture.width = png_get_image_width(r.png, r.info);
  r.picture.height = png_get_image_height(r.png, r.info);
  const size_t row_bytes = static_cast<size_t>(r.picture.width) * 4;
  if (png_get_rowbytes(r.png, r.info) != row_bytes) png_error(r.png, "unexpected row layout");
  r.picture.rgba.resize(row_bytes * r.picture.height);
  r.rows.resize(r.picture.height);
  for (uint32_t y = 0; y < r.picture.height; ++y) r.rows[y] = r.picture.rgba.data() + row_bytes * y;
  png_read_image(r.png, r.rows.data());
  png_read_end(r.png, nullptr);
  return true;
}

Result<Picture> decode_png(std::span<const uint8_t> bytes, uint32_t max_side) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return Failure{"not a PNG file"};
  // The IHDR chunk follows the signature at a fixed place: check its claim
  // before the decoder starts.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) {
      return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
             uint32_t{bytes[at + 3]};
    };
    if (auto fits = check_claimed_size(be32(16), be32(20), max_side); !fits) return Failure{"PNG: " + fits.error()};
    if (std::optional<Picture> direct = decode_png_direct(bytes)) return std::move(*direct);
  }
  PngReader r;
  r.source.bytes = bytes;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_png_error, on_png_warning);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  if (!r.png || !r.info) {
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    return Failure{"the PNG decoder could not start"};
  }
  // The decoder enforces the same limit wherever it meets a header.
  png_set_user_limits(r.png, max_side, max_side);
  bool ok = false;
  try {
    ok = read_png(r);
  } catch (...) {
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    throw;
  }
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  if (!ok) return Failure{"PNG: " + r.error};
  return std::move(r.picture);
}

// --- JPEG --------------------------------------------------------------------

Result<Picture> decode_jpeg(std::span<const uint8_t> bytes, uint32_t max_side) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return Failure{"the JPEG decoder could not start"};
  auto fail = [&](const char* what) {
    std::string text = std::string("JPEG ") + what + ": " + tjGetErrorStr2(handle);
    tjDestroy(handle);
    return Failure{text};
  };
  auto* data = const_cast<unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) != 0) return fail("header");
  if (width <= 0 || height <= 0) return fail("size");
  if (auto fits = check_claimed_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), max_side); !fits) {
    tjDestroy(handle);
    return Failure{"JPEG: " + fits.error()};
  }
  Picture picture;
  picture.width = static_cast<uint32_t>(width);
  picture.height = static_cast<uint32_t>(height);
  picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
  // A warning (such as extra bytes between markers) still yields a picture.
  if (tjDecompress2(handle, data, size, picture.rgba.data(), width, 0, height, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING)
    return fail("data");
  tjDestroy(handle);
  return picture;
}

// --- WebP --------------------------------------------------------------------

Result<Picture> decode_webp(std::span<const uint8_t> bytes, uint32_t max_side) {
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
    return Failure{"not a WebP picture this decoder reads"};
  if (auto fits = check_claimed_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), max_side); !fits)
    return Failure{"WebP: " + fits.error()};
  uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (!pixels) return Failure{"not a WebP picture this decoder reads"};
  Picture picture;
  picture.width = static_cast<uint32_t>(width);
  picture.height = static_cast<uint32_t>(height);
  picture.rgba.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 4);
  WebPFree(pixels);
  return picture;
}

}  // namespace

Result<std::vector<uint8_t>> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failure{path + ": " + std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{path + ": not a regular file"};
  }
  // Read straight into the result, sized by the file; a file that grows while
  // it is read is followed to its end.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return Failure{path + ": " + std::strerror(error)};
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

void PngRows::InflaterDeleter::operator()(z_stream_s* inflater) const {
  inflateEnd(inflater);
  delete inflater;
}

std::optional<PngRows> open_png_rows(std::span<const uint8_t> bytes, uint32_t max_side) {
  std::optional<PngLayout> layout = png_layout(bytes);
  if (!layout || !check_claimed_size(layout->width, layout->height, max_side)) return std::nullopt;
  PngRows r;
  r.width = layout->width;
  r.height = layout->height;
  r.channels = layout->bpp;
  r.idat = std::move(layout->idat);
  auto* inflater = new z_stream{};
  if (inflateInit2(inflater, -15) != Z_OK) {
    delete inflater;
    return std::nullopt;
  }
  r.inflater.reset(inflater);
  // The zlib header: deflate, a window of at most 32 KiB, no preset dictionary.
  uint8_t cmf = 0, flg = 0;
  if (!take_byte(r, cmf) || !take_byte(r, flg)) return std::nullopt;
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || ((unsigned{cmf} << 8) | flg) % 31 != 0)
    return std::nullopt;
  const size_t row_bytes = static_cast<size_t>(r.width) * r.channels;
  r.lines[0].assign(row_bytes + 1, 0);
  r.lines[1].assign(row_bytes + 1, 0);  // the row above the first: zeros
  if (r.channels == 3) r.rgba.assign(static_cast<size_t>(r.width) * 4, 255);
  return r;
}

const uint8_t* read_png_row(PngRows& r) {
  if (!r.inflater || r.rows_read >= r.height) return nullptr;
  uint8_t* line = r.lines[r.rows_read & 1].data();
  const uint8_t* above = r.lines[(r.rows_read + 1) & 1].data();
  const size_t row_bytes = r.lines[0].size() - 1;
  if (!inflate_exactly(r, line, row_bytes + 1) || !unfilter_row(line[0], line + 1, above + 1, row_bytes, r.channels)) {
    r.inflater.reset();
    return nullptr;
  }
  ++r.rows_read;
  if (r.channels == 4) return line + 1;
  const uint8_t* row = line + 1;
  for (uint32_t x = 0; x < r.width; ++x) {
    r.rgba[4 * x] = row[3 * x];
    r.rgba[4 * x + 1] = row[3 * x + 1];
    r.rgba[4 * x + 2] = row[3 * x + 2];
  }
  return r.rgba.data();
}

bool png_rows_end(PngRows& r) {
  if (!r.inflater || r.rows_read != r.height) return false;
  z_stream& z = *r.inflater;
  // The deflate data must end without a byte more.
  uint8_t extra = 0;
  while (!r.ended) {
    z.next_out = &extra;
    z.avail_out = 1;
    if (z.avail_in == 0 && !feed_next_idat(r)) return false;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) return false;
    if (status == Z_STREAM_END)
      r.ended = true;
    else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0))
      return false;
  }
  uint8_t trailer[4];
  for (uint8_t& b : trailer)
    if (!take_byte(r, b)) return false;
  return read_be32(trailer) == r.adler;
}

size_t extension_dot(std::string_view path) {
  size_t name_start = path.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string_view::npos;
  return dot;
}

std::string_view file_extension(std::string_view path) {
  size_t dot = extension_dot(path);
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

PictureKind picture_kind(std::string_view path) {
  std::string_view ext = file_extension(path);
  for (const char* e : {"jpg", "jpeg", "jfif"})
    if (equals_ignoring_case(ext, e)) return PictureKind::Jpeg;
  for (const char* e : {"png", "apng"})
    if (equals_ignoring_case(ext, e)) return PictureKind::Png;
  if (equals_ignoring_case(ext, "webp")) return PictureKind::Webp;
  return PictureKind::Unknown;
}

Result<Picture> decode_picture(std::span<const uint8_t> bytes, PictureKind kind, uint32_t max_side) {
  try {
    switch (kind) {
      case PictureKind::Png: return decode_png(bytes, max_side);
      case PictureKind::Jpeg: return decode_jpeg(bytes, max_side);
      case PictureKind::Webp: return decode_webp(bytes, max_side);
      case PictureKind::Unknown: break;
    }
  } catch (const std::bad_alloc&) {
    return Failure{"the picture is too large"};
  }
  return Failure{"not a picture format this program reads"};
}

Result<Picture> load_picture(const std::string& path, uint32_t max_side) {
  PictureKind kind = picture_kind(path);
  if (kind == PictureKind::Unknown) return Failure{path + ": not a picture format this program reads"};
  auto bytes = read_regular_file(path);
  if (!bytes) return Failure{bytes.error()};
  return decode_picture(bytes.value(), kind, max_side);
}

}  // namespace kestro
