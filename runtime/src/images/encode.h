// Writing a captured picture in the format its file name's extension names,
// compared without regard to case: "png" gives PNG (png.h), "jpg", "jpeg" and
// "jfif" give JPEG (quality 95, full-resolution colour), "webp" gives lossless
// WebP; a name without an extension gives PNG. The extension is the part of
// the file name after its last dot; a name whose only dot is its first
// character has none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"

namespace kestro {

enum class PictureFormat { Png, Jpeg, Webp };

// The format `path` names: nothing for an extension other than those above
// (an empty one, "name.", included).
std::optional<PictureFormat> picture_format_named(std::string_view path);

// The format a picture written to `path` takes: the one it names, else PNG.
PictureFormat picture_format_for(std::string_view path);

// The JPEG file's bytes for `rgba` (width x height pixels, 4 bytes each, rows
// top to bottom; alpha is dropped), at `quality` 1 to 100 without chroma
// subsampling.
Result<std::vector<uint8_t>> encode_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                         int quality = 95);

// The lossless WebP file's bytes for `rgba`: every pixel comes back exactly.
Result<std::vector<uint8_t>> encode_webp_lossless(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Encodes `rgba` in the format `path` names and writes it there as
// write_file_bytes does.
Status write_picture(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace kestro
