#include "runtime/src/images/decode.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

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
    case 2:
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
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

std::optional<Picture> decode_png_direct(std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  size_t at = 8;
  uint32_t width = 0, height = 0;
  size_t bpp = 0;
  std::vector<uint8_t> joined;  // the IDAT stream when it spans several chunks
  std::span<const uint8_t> stream;
  size_t idat_chunks = 0;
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
      width = read_be32(body);
      height = read_be32(body + 4);
      // Bit depth 8, RGB (2) or RGBA (6), deflate, adaptive filters, not interlaced.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      bpp = body[9] == 6 ? 4 : 3;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idat_chunks == 1) joined.assign(stream.begin(), stream.end());
      if (idat_chunks >= 1)
        joined.insert(joined.end(), body, body + length);
      else
        stream = std::span<const uint8_t>(body, length);
      ++idat_chunks;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0 || (critical && std::memcmp(type, "PLTE", 4) != 0)) {
      return std::nullopt;
    }
    at += 12 + length;
  }
  if (idat_chunks == 0 || width == 0 || height == 0) return std::nullopt;
  if (idat_chunks > 1) stream = joined;

  const size_t row_bytes = static_cast<size_t>(width) * bpp;
  // Every byte is written by the inflater before it is read.
  const size_t raw_size = (row_bytes + 1) * height;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[raw_size]);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw.get(), raw_size, nullptr) !=
      LIBDEFLATE_SUCCESS)
    return std::nullopt;

  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t> zeros(row_bytes, 0);
  const uint8_t* prior = zeros.data();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = raw.get() + (row_bytes + 1) * y;
    uint8_t* row = line + 1;
    if (!unfilter_row(line[0], row, prior, row_bytes, bpp)) return std::nullopt;
    prior = row;
    uint8_t* dst = picture.rgba.data() + static_cast<size_t>(width) * 4 * y;
    if (bpp == 4) {
      std::memcpy(dst, row, row_bytes);
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        dst[4 * x] = row[3 * x];
        dst[4 * x + 1] = row[3 * x + 1];
        dst[4 * x + 2] = row[3 * x + 2];
        dst[4 * x + 3] = 255;
      }
    }
  }
  return picture;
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

// Reads a regular file whole. Opening does not block (a named pipe without a
// writer would), and anything but a regular file is refused once open.
Result<std::vector<uint8_t>> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failure{path + ": " + std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure{path + ": not a regular file"};
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return Failure{path + ": " + std::strerror(error)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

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
  auto bytes = read_file(path);
  if (!bytes) return Failure{bytes.error()};
  return decode_picture(bytes.value(), kind, max_side);
}

}  // namespace kestro
