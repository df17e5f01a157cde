// PNG encoding of 8-bit RGBA pictures: exactly the IHDR, sRGB, IDAT and IEND
// chunks. Missing parent directories are created; an existing file is replaced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/src/base/result.h"

namespace kestro {

// The PNG file's bytes for `rgba`, which holds width x height pixels, 4 bytes
// each, rows top to bottom.
Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Encodes `rgba` as encode_png does and writes it to `path`.
Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Creates the parent directories of `path`, all levels.
Status create_parent_directories(const std::string& path);

}  // namespace kestro
