#include "runtime/src/headless/compare.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "runtime/src/format/format.h"
#include "runtime/src/headless/png.h"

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

// Position of the dot that starts the extension within `path`, or npos.
size_t extension_dot(std::string_view path) {
  size_t name_start = path.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string_view::npos;
  return dot;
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

// The file a path reaches: its real path when it exists, else the real path of
// its nearest existing parent followed by the rest, normalised.
std::filesystem::path reached_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::filesystem::path(path).lexically_normal();
  std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

// Whether two paths reach the same file: the same real path, or, when both
// exist, the same file by device and inode (hard links).
bool same_file(const std::string& a, const std::string& b) {
  if (reached_path(a) == reached_path(b)) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// --- resizing ----------------------------------------------------------------

// The source samples and normalised weights of each destination sample along
// one axis.
struct AxisTaps {
  std::vector<uint32_t> first;   // first source sample, per destination sample
  std::vector<uint32_t> count;   // number of source samples
  std::vector<uint32_t> offset;  // start of the weights in `weights`
  std::vector<float> weights;
};

AxisTaps axis_taps(uint32_t source_size, uint32_t destination_size) {
  AxisTaps taps;
  taps.first.resize(destination_size);
  taps.count.resize(destination_size);
  taps.offset.resize(destination_size);
  const float ratio = static_cast<float>(source_size) / static_cast<float>(destination_size);
  const float scale = std::max(ratio, 1.0f);
  for (uint32_t i = 0; i < destination_size; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    int64_t left = static_cast<int64_t>(std::floor(centre - scale));
    left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(source_size) - 1);
    int64_t right = static_cast<int64_t>(std::ceil(centre + scale));
    right = std::clamp<int64_t>(right, left + 1, source_size);
    taps.first[i] = static_cast<uint32_t>(left);
    taps.count[i] = static_cast<uint32_t>(right - left);
    taps.offset[i] = static_cast<uint32_t>(taps.weights.size());
    float sum = 0.0f;
    for (int64_t j = left; j < right; ++j) {
      float distance = std::fabs(static_cast<float>(j) + 0.5f - centre) / scale;
      float w = std::max(0.0f, 1.0f - distance);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0f)
      for (uint32_t k = 0; k < taps.count[i]; ++k) taps.weights[taps.offset[i] + k] /= sum;
  }
  return taps;
}

// --- comparing ---------------------------------------------------------------

// Pixels compared per thread at the least.
constexpr size_t kPixelsPerThread = size_t{1} << 20;

struct PartialDifference {
  uint64_t sum = 0;
  uint64_t over = 0;
  uint32_t max = 0;
};

// Compares pixels [first, end); writes their grey difference pixels when
// `difference` is not null.
void compare_run(const uint8_t* capture, const uint8_t* reference, size_t first, size_t end,
                 const std::array<uint8_t, 256>& over_tolerance, uint8_t* difference, PartialDifference& out) {
  uint64_t sum = 0, over = 0;
  uint32_t max = 0;
  for (size_t i = first; i < end; ++i) {
    const uint8_t* a = capture + i * 4;
    const uint8_t* b = reference + i * 4;
    const uint32_t d0 = static_cast<uint32_t>(std::abs(int{a[0]} - int{b[0]}));
    const uint32_t d1 = static_cast<uint32_t>(std::abs(int{a[1]} - int{b[1]}));
    const uint32_t d2 = static_cast<uint32_t>(std::abs(int{a[2]} - int{b[2]}));
    const uint32_t m = std::max(d0, std::max(d1, d2));
    sum += d0 + d1 + d2;
    max = std::max(max, m);
    over += over_tolerance[m];
    if (difference) {
      const uint8_t v = m >= 32 ? 255 : static_cast<uint8_t>(8 * m);
      uint8_t* g = difference + i * 4;
      g[0] = v;
      g[1] = v;
      g[2] = v;
      g[3] = 255;
    }
  }
  out = PartialDifference{sum, over, max};
}

}  // namespace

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

Status check_capture_paths(const std::string& capture_path, const std::string& reference_path) {
  if (same_file(capture_path, reference_path))
    return Failure{"--capture " + capture_path + " and --compare " + reference_path +
                   " are the same file: the capture would replace its reference"};
  const std::string diff = difference_path(capture_path);
  if (same_file(diff, reference_path))
    return Failure{"the difference picture of --capture " + capture_path + " is " + diff + ", the --compare file " +
                   reference_path + ": it would replace its reference"};
  return ok_status();
}

Picture resize_picture(const Picture& picture, uint32_t width, uint32_t height) {
  if (picture.width == width && picture.height == height) return picture;
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0) return out;

  // Vertically, into f32 rows of the source width.
  const AxisTaps rows = axis_taps(picture.height, height);
  const size_t source_row = static_cast<size_t>(picture.width) * 4;
  std::vector<float> vertical(source_row * height);
  for (uint32_t y = 0; y < height; ++y) {
    float* dst = vertical.data() + source_row * y;
    for (uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[rows.offset[y] + k];
      const uint8_t* src = picture.rgba.data() + source_row * (rows.first[y] + k);
      for (size_t c = 0; c < source_row; ++c) dst[c] += static_cast<float>(src[c]) * w;
    }
  }

  // Horizontally, rounded and clamped to 8 bits.
  const AxisTaps columns = axis_taps(picture.width, width);
  for (uint32_t y = 0; y < height; ++y) {
    const float* src_row = vertical.data() + source_row * y;
    uint8_t* dst_row = out.rgba.data() + static_cast<size_t>(width) * 4 * y;
    for (uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t k = 0; k < columns.count[x]; ++k) {
        const float w = columns.weights[columns.offset[x] + k];
        const float* src = src_row + static_cast<size_t>(columns.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += src[c] * w;
      }
      for (int c = 0; c < 4; ++c)
        dst_row[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] =
            static_cast<uint8_t>(std::round(std::clamp(sum[c], 0.0f, 255.0f)));
    }
  }
  return out;
}

Difference compare_pixels(std::span<const uint8_t> capture_rgba, std::span<const uint8_t> reference_rgba,
                          double tolerance, std::vector<uint8_t>* difference_picture) {
  const size_t n = std::min(capture_rgba.size(), reference_rgba.size()) / 4;
  // Which pixel differences count as over the tolerance, decided once.
  std::array<uint8_t, 256> over_tolerance{};
  for (uint32_t m = 0; m < 256; ++m) over_tolerance[m] = static_cast<double>(m) > tolerance ? 1 : 0;
  if (difference_picture) difference_picture->resize(n * 4);
  uint8_t* difference = difference_picture ? difference_picture->data() : nullptr;

  // Runs of pixels, one per thread for a large picture; their figures add up
  // in a fixed order, so the result does not depend on the split.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t parts = std::clamp<size_t>(n / kPixelsPerThread, 1, cores);
  std::vector<PartialDifference> partial(parts);
  {
    std::vector<std::thread> helpers;
    const size_t per = (n + parts - 1) / parts;
    auto run = [&](size_t p) {
      compare_run(capture_rgba.data(), reference_rgba.data(), p * per, std::min(n, (p + 1) * per), over_tolerance,
                  difference, partial[p]);
    };
    for (size_t p = 1; p < parts; ++p) helpers.emplace_back(run, p);
    run(0);
    for (std::thread& t : helpers) t.join();
  }
  uint64_t sum = 0, over = 0;
  uint32_t max = 0;
  for (const PartialDifference& p : partial) {
    sum += p.sum;
    over += p.over;
    max = std::max(max, p.max);
  }
  Difference d;
  d.pixels = n;
  const double count = static_cast<double>(std::max<uint64_t>(n, 1));
  d.mean = static_cast<double>(sum) / (3.0 * count);
  d.max = max;
  d.percent = 100.0 * static_cast<double>(over) / count;
  return d;
}

std::string difference_path(std::string_view capture_path) {
  size_t dot = extension_dot(capture_path);
  std::string path(dot == std::string_view::npos ? capture_path : capture_path.substr(0, dot));
  path += ".diff.png";
  return path;
}

std::string compare_line(const Difference& d, double tolerance, std::string_view diff_path) {
  std::string line = "[compare] mean ";
  append_fixed(line, d.mean, 3);
  line += " / 255, max ";
  line += std::to_string(d.max);
  line += ", ";
  append_fixed(line, d.percent, 3);
  line += "% of pixels differ by more than ";
  append_plain(line, tolerance);
  line += " | diff: ";
  line += diff_path;
  line += '\n';
  return line;
}

int compare_capture(const std::string& capture_path, const std::string& reference_path, uint32_t width, uint32_t height,
                    std::span<const uint8_t> rgba, double tolerance, std::FILE* out, std::FILE* err,
                    uint32_t max_side) {
  auto loaded = load_picture(reference_path, max_side);
  if (!loaded) {
    std::fprintf(err, "[compare] %s doesn't open\n", reference_path.c_str());
    std::fflush(err);
    return 1;
  }
  Picture reference = std::move(loaded.value());
  if (reference.width != width || reference.height != height) {
    std::fprintf(err, "[compare] the reference is (%u, %u), the capture %ux%u: resizing the reference\n",
                 reference.width, reference.height, width, height);
    std::fflush(err);
    reference = resize_picture(reference, width, height);
  }
  std::vector<uint8_t> difference;
  Difference d = compare_pixels(rgba, reference.rgba, tolerance, &difference);
  std::string path = difference_path(capture_path);
  (void)write_png(path, width, height, difference);  // a failure here is not reported
  std::string line = compare_line(d, tolerance, path);
  std::fputs(line.c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace kestro
