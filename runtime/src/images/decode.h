// Reading pictures: PNG, JPEG and WebP, held in memory or read from a file
// (the decoder chosen by its extension), converted to 8-bit RGBA. A header
// claiming more pixels than the caller allows is refused before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"

namespace kestro {

// An 8-bit RGBA picture, rows top to bottom, no padding.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

enum class PictureKind : uint8_t { Unknown, Png, Jpeg, Webp };

// Position of the dot that starts the extension within `path`, or npos: the
// last dot of the file name, unless it is the name's first character.
size_t extension_dot(std::string_view path);

// The part of the file name after its last dot; empty when the name has no dot
// or its only dot is its first character.
std::string_view file_extension(std::string_view path);

// By extension, without regard to case: jpg, jpeg, jfif; png, apng; webp.
PictureKind picture_kind(std::string_view path);

// The largest picture side a reference may claim when the caller names no
// limit: the largest texture side of common desktop GPUs, so the largest
// capture there is.
inline constexpr uint32_t kDefaultMaxPictureSide = 16384;

// Decodes a picture held in memory as `kind`, converted to 8-bit RGBA
// (missing alpha becomes 255, 16-bit channels are scaled to 8 bits). A header
// that claims a side longer than `max_side` is refused before anything is
// allocated for the pixels.
Result<Picture> decode_picture(std::span<const uint8_t> bytes, PictureKind kind,
                               uint32_t max_side = kDefaultMaxPictureSide);

// Reads and decodes the file, the decoder chosen by its extension. Only regular
// files are read: a directory, a named pipe or a device does not open (and a
// pipe never blocks the reader).
Result<Picture> load_picture(const std::string& path, uint32_t max_side = kDefaultMaxPictureSide);

}  // namespace kestro
