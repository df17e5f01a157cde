#include "runtime/src/headless/compare.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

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

// --- PNG ---------------------------------------------------------------------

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
  uint64_t sum = 0;
  uint32_t max = 0;
  uint64_t over = 0;
  if (difference_picture) {
    difference_picture->clear();
    difference_picture->reserve(n * 4);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* a = capture_rgba.data() + i * 4;
    const uint8_t* b = reference_rgba.data() + i * 4;
    uint32_t m = 0;
    for (int c = 0; c < 3; ++c) {
      uint32_t d = static_cast<uint32_t>(std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c])));
      sum += d;
      m = std::max(m, d);
    }
    max = std::max(max, m);
    if (static_cast<double>(m) > tolerance) ++over;
    if (difference_picture) {
      uint8_t v = m >= 32 ? 255 : static_cast<uint8_t>(8 * m);
      difference_picture->insert(difference_picture->end(), {v, v, v, 255});
    }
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
