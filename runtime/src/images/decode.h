// Reading pictures: PNG, JPEG and WebP, held in memory or read from a file
// (the decoder chosen by its extension), converted to 8-bit RGBA. A header
// claiming more pixels than the caller allows is refused before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"

struct z_stream_s;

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

// Reads a regular file whole. Opening does not block (a named pipe without a
// writer would), and anything but a regular file is refused once open.
Result<std::vector<uint8_t>> read_regular_file(const std::string& path);

// The rows of a PNG of the common kind (8-bit RGB or RGBA, not interlaced, no
// transparency chunk, sound chunk structure and critical CRCs), decoded one at
// a time to 8-bit RGBA, so the whole picture is never held. It reads from the
// file's bytes, which must outlive it.
struct PngRows {
  struct InflaterDeleter {
    void operator()(z_stream_s* inflater) const;
  };
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows_read = 0;
  size_t channels = 0;                                    // 3 or 4
  std::vector<std::span<const uint8_t>> idat;             // the IDAT chunks' data, in order
  size_t next_idat = 0;                                   // the chunk the inflater takes next
  std::unique_ptr<z_stream_s, InflaterDeleter> inflater;  // raw deflate; none after a fault
  bool ended = false;                                     // the deflate data has ended
  uint32_t adler = 1;                                     // Adler-32 of the bytes inflated so far
  std::vector<uint8_t> lines[2];                          // filter byte and row: this row's and the one above's
  std::vector<uint8_t> rgba;                              // the row widened to RGBA (3 channels)
};

// The rows of `bytes`, or nothing for a PNG of another kind, a structural
// fault or a side longer than `max_side` (decode_picture reads or refuses it).
std::optional<PngRows> open_png_rows(std::span<const uint8_t> bytes, uint32_t max_side = kDefaultMaxPictureSide);

// The next row as width x 4 bytes of RGBA, valid until the next call; null
// after the last row or when the image data is at fault (then for good).
const uint8_t* read_png_row(PngRows& rows);

// After the last row: whether the image data ends exactly there and its
// checksum holds. Only then are the rows read the file's picture.
bool png_rows_end(PngRows& rows);

}  // namespace kestro
