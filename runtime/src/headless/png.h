// PNG encoding of 8-bit RGBA pictures: exactly the IHDR, sRGB, IDAT and IEND
// chunks. Missing parent directories are created; an existing file is replaced.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/src/base/result.h"

namespace kestro {

// `rgba` holds width x height pixels, 4 bytes each, rows top to bottom.
Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Creates the parent directories of `path`, all levels.
Status create_parent_directories(const std::string& path);

}  // namespace kestro
