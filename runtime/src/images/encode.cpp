/*
 * Turns a tightly packed RGBA picture into PNG, JPEG or WebP, choosing the format from the path's
 * extension. write_picture is the dispatcher: PNG goes straight to write_png, while the other two
 * are encoded in memory and passed to write_file_bytes once encoding has succeeded. Both in-memory
 * encoders run check_rgba before calling their library, then copy the library's buffer into a
 * vector while a unique_ptr owns the original.
 */
#include "runtime/src/images/encode.h"

#include <turbojpeg.h>
#include <webp/encode.h>

#include <cctype>
#include <climits>
#include <memory>

#include "runtime/src/base/file_write.h"
#include "runtime/src/format/format.h"
#include "runtime/src/images/png.h"

namespace kestro {
namespace {

Status check_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, uint32_t max_side,
                  const char* format) {
  // Bounding the sides first also keeps the encoders' int casts in range: a JPEG row is at most
  // 65500 * 4 = 262000 bytes.
  if (width == 0 || height == 0 || width > max_side || height > max_side)
    return Failure{std::string("a ") + format + " can't be " + std::to_string(width) + "x" + std::to_string(height) +
                   " pixels"};
  // Widened before multiplying, because 65500 x 65500 x 4 is about 17.2 billion and would wrap in
  // 32 bits.
  const size_t expected = static_cast<size_t>(width) * 4 * height;
  if (rgba.size() != expected)
    return Failure{"the picture holds " + std::to_string(rgba.size()) + " bytes, expected " + std::to_string(expected)};
  return ok_status();
}

struct TurboDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// libjpeg-turbo allocates the JPEG output itself, so the buffer has to go back through tjFree
// rather than delete.
struct TurboBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

struct WebpBufferDeleter {
  void operator()(uint8_t* buffer) const { WebPFree(buffer); }
};

// The largest side of a JPEG and of a WebP picture.
constexpr uint32_t kJpegMaxSide = 65500;
constexpr uint32_t kWebpMaxSide = WEBP_MAX_DIMENSION;

}  // namespace

std::optional<PictureFormat> picture_format_named(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a directory name from counting: "dir.jpg/a" has
  // no extension.
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return PictureFormat::Png;
  const std::string_view extension = name.substr(dot + 1);
  if (equals_ignoring_case(extension, "png")) return PictureFormat::Png;
  if (equals_ignoring_case(extension, "jpg") || equals_ignoring_case(extension, "jpeg") ||
      equals_ignoring_case(extension, "jfif"))
    return PictureFormat::Jpeg;
  if (equals_ignoring_case(extension, "webp")) return PictureFormat::Webp;
  return std::nullopt;
}

PictureFormat picture_format_for(std::string_view path) {
  return picture_format_named(path).value_or(PictureFormat::Png);
}

Result<std::vector<uint8_t>> encode_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, int quality) {
  if (auto fits = check_rgba(width, height, rgba, kJpegMaxSide, "JPEG"); !fits) return Failure{fits.error()};
  std::unique_ptr<void, TurboDeleter> handle(tjInitCompress());
  if (!handle) return Failure{"the JPEG encoder could not start"};
  // A null pointer and a zero size leave it to tjCompress2 to allocate the output.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(handle.get(), rgba.data(), static_cast<int>(width), static_cast<int>(width) * 4,
                  static_cast<int>(height), TJPF_RGBA, &out, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
  // Ownership is taken before the result is checked, so a buffer left behind by a failed call is
  // freed too.
  std::unique_ptr<unsigned char, TurboBufferDeleter> owned(out);
  // The message is read from the handle, which must still be alive here.
  if (failed != 0 || !out) return Failure{std::string("the JPEG encoder failed: ") + tjGetErrorStr2(handle.get())};
  return std::vector<uint8_t>(out, out + size);
}

Result<std::vector<uint8_t>> encode_webp_lossless(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  if (auto fits = check_rgba(width, height, rgba, kWebpMaxSide, "WebP"); !fits) return Failure{fits.error()};
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                             static_cast<int>(width) * 4, &out);
  std::unique_ptr<uint8_t, WebpBufferDeleter> owned(out);
  // WebPEncodeLosslessRGBA reports failure by returning a size of 0.
  if (size == 0 || !out) return Failure{"the WebP encoder failed"};
  return std::vector<uint8_t>(out, out + size);
}

Status write_picture(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // Starts as a failure; each case that breaks out of the switch replaces it.
  Result<std::vector<uint8_t>> encoded = Failure{""};
  switch (picture_format_for(path)) {
    case PictureFormat::Png: return write_png(path, width, height, rgba);
    case PictureFormat::Jpeg: encoded = encode_jpeg(width, height, rgba); break;
    case PictureFormat::Webp: encoded = encode_webp_lossless(width, height, rgba); break;
  }
  if (!encoded) return Failure{encoded.error()};
  return write_file_bytes(path, encoded.value());
}

}  // namespace kestro
