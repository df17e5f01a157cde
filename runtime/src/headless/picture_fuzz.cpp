// Fuzz target: reference pictures as --compare reads them. The first byte
// picks the decoder (as the file's extension does), the rest is the file. A
// picture that decodes is resized and compared like a reference. A PNG is also
// read row by row, as a same-size reference is: rows read to a sound end must
// be the picture the whole decoder reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "runtime/src/headless/compare.h"
#include "runtime/src/images/decode.h"

namespace {

// Small enough that every accepted picture decodes well inside the fuzzer's
// memory limit.
constexpr uint32_t kMaxSide = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr kestro::PictureKind kinds[] = {kestro::PictureKind::Png, kestro::PictureKind::Jpeg,
                                           kestro::PictureKind::Webp, kestro::PictureKind::Unknown};
  const kestro::PictureKind kind = kinds[data[0] % 4];
  const std::span<const uint8_t> file(data + 1, size - 1);
  auto decoded = kestro::decode_picture(file, kind, kMaxSide);
  if (kind == kestro::PictureKind::Png) {
    if (std::optional<kestro::PngRows> rows = kestro::open_png_rows(file, kMaxSide)) {
      std::vector<uint8_t> read;
      while (const uint8_t* row = kestro::read_png_row(*rows)) read.insert(read.end(), row, row + rows->width * 4);
      if (kestro::png_rows_end(*rows) && (!decoded || decoded.value().rgba != read)) std::abort();
    }
  }
  if (!decoded) return 0;
  const kestro::Picture& picture = decoded.value();
  if (picture.width == 0 || picture.height == 0 || picture.width > kMaxSide || picture.height > kMaxSide ||
      picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
    std::abort();
  const kestro::Picture small = kestro::resize_picture(picture, 7, 5);
  if (small.rgba.size() != 7 * 5 * 4) std::abort();
  const std::vector<uint8_t> capture(small.rgba.size(), 128);
  std::vector<uint8_t> difference;
  kestro::Difference d = kestro::compare_pixels(capture, small.rgba, 2.0, &difference);
  if (d.pixels != 35 || difference.size() != 35 * 4 || d.max > 255) std::abort();
  return 0;
}
