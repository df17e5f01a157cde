/*
 * Encodes RGBA pixels into a PNG file with libpng and reports failure as a Status. libpng signals
 * errors by a jump instead of a return value, so write_png owns a PngError, on_png_error fills it
 * and jumps back, and write_png then releases the encoder and the file.
 */
#include "runtime/src/headless/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestro {
namespace {

struct PngError {
  std::string text;
};

// Must not return, as libpng cannot go on after an error. The message is copied before the jump
// because write_png reads it afterwards.
void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->text = message;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print to standard error.
void on_png_warning(png_structp, png_const_charp) {}

// Compression level 3 with the Up filter keeps a 2880x1800 write well under a
// second while still compressing a smooth picture well.
constexpr int kCompressionLevel = 3;

}  // namespace

Status create_parent_directories(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "a.png" has no parent, so there is nothing to create.
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Failure{parent.string() + ": " + ec.message()};
  return ok_status();
}

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // The row pointers below rely on this size: 2x3 pixels need 24 bytes. Widening before
  // multiplying avoids 32-bit overflow.
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    return Failure{"the picture holds " + std::to_string(rgba.size()) + " bytes, expected " +
                   std::to_string(static_cast<size_t>(width) * height * 4)};
  if (auto made = create_parent_directories(path); !made) return made;

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Failure{path + ": " + std::strerror(errno)};

  PngError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return Failure{"the PNG encoder could not start"};
  }
  // Set before the first call that writes, since errors from there on land here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return Failure{path + ": " + error.text};
  }
  png_init_io(png, file);
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);

  // Read before fclose, which ends the stream. fclose stands first in the condition so that it
  // runs even after a failed write; it also flushes, so it can fail itself.
  bool write_failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || write_failed) return Failure{path + ": " + std::strerror(errno)};
  return ok_status();
}

}  // namespace kestro
