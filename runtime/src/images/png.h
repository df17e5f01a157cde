// PNG encoding of 8-bit RGBA pictures: exactly the IHDR, sRGB, IDAT and IEND
// chunks. Missing parent directories are created; an existing file is replaced
// only once the new one is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runtime/src/base/result.h"

namespace kestro {

// The PNG file's bytes for `rgba`, which holds width x height pixels, 4 bytes
// each, rows top to bottom.
Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// The PNG file's bytes for a picture whose rows come one at a time from `row`:
// it fills row y (width x 4 bytes) and returns false to abandon the picture.
// The rows are asked for in order, so the whole picture is never held. The
// compressor suits pictures of large uniform areas, such as a difference
// picture.
Result<std::vector<uint8_t>> encode_png_rows(uint32_t width, uint32_t height,
                                             const std::function<bool(uint32_t y, uint8_t* rgba)>& row);

// Writes encoded bytes to `path` as write_file_atomically does: through a
// temporary file renamed over the target, parent directories created first.
Status write_file_bytes(const std::string& path, std::span<const uint8_t> bytes);

// Encodes `rgba` as encode_png does and writes it to `path`.
Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Creates the parent directories of `path`, all levels.
Status create_parent_directories(const std::string& path);

}  // namespace kestro
