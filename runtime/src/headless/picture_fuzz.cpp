// Fuzz target: reference pictures as --compare reads them. The first byte
// picks the orientation the rows are shown by and the second the size they are
// resized to; the rest is the file, whose kind its own first bytes decide. The
// rows are streamed into the resize as a reference's are: what comes out must
// be the whole picture turned and resized. A PNG is also read by the row
// reader of the common kind: rows read to a sound end must be the picture the
// whole decoder reads.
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
  if (size < 2) return 0;
  const auto orientation = static_cast<uint8_t>(1 + data[0] % 8);
  const uint32_t width = 1 + data[1] % 16, height = 1 + data[1] / 16;
  const std::span<const uint8_t> file(data + 2, size - 2);

  auto decoded = kestro::decode_picture(file, kestro::PictureKind::Unknown, kMaxSide);
  if (decoded) {
    const kestro::Picture& p = decoded.value();
    if (p.width == 0 || p.height == 0 || p.width > kMaxSide || p.height > kMaxSide ||
        p.rgba.size() != static_cast<size_t>(p.width) * p.height * 4)
      std::abort();
  }
  if (std::optional<kestro::PngRows> rows = kestro::open_png_rows(file, kMaxSide)) {
    std::vector<uint8_t> read;
    while (const uint8_t* row = kestro::read_png_row(*rows)) read.insert(read.end(), row, row + rows->width * 4);
    if (kestro::png_rows_end(*rows) && (!decoded || decoded.value().rgba != read)) std::abort();
  }

  // Streamed: rows into the resize, and kept for the check.
  kestro::ByteSource source = kestro::memory_source(file);
  auto rows = kestro::open_picture_rows(source, kMaxSide);
  if (!rows) return 0;
  kestro::PictureRows& r = rows.value();
  kestro::RowResize resize = kestro::start_row_resize(r.width, r.height, orientation, width, height);
  kestro::Picture stored{r.width, r.height, {}};
  for (uint32_t y = 0; y < r.height; ++y) {
    auto row = kestro::read_picture_row(r);
    if (!row) return 0;
    kestro::push_row(resize, row.value());
    stored.rgba.insert(stored.rgba.end(), row.value(), row.value() + size_t{r.width} * 4);
  }
  const bool sound = kestro::finish_picture_rows(r).ok();
  // What decodes row by row decodes whole, at the same size.
  uint32_t shown_width = 0, shown_height = 0;
  kestro::oriented_size(r.width, r.height, r.orientation, shown_width, shown_height);
  if (sound && (!decoded || decoded.value().width != shown_width || decoded.value().height != shown_height))
    std::abort();
  const kestro::Picture streamed = kestro::finish_row_resize(resize);
  const kestro::Picture expected = kestro::resize_picture(kestro::orient_picture(stored, orientation), width, height);
  if (streamed.rgba.size() != expected.rgba.size()) std::abort();
  // Rows or columns arriving in decreasing order may sum the other way round.
  const bool exact = orientation == 1 || orientation == 2 || orientation == 5 || orientation == 8;
  for (size_t i = 0; i < expected.rgba.size(); ++i) {
    const int off = std::abs(int{streamed.rgba[i]} - int{expected.rgba[i]});
    if (off > (exact ? 0 : 1)) std::abort();
  }
  std::vector<uint8_t> difference;
  const std::vector<uint8_t> capture(expected.rgba.size(), 128);
  const kestro::Difference d = kestro::compare_pixels(capture, streamed.rgba, 2.0, &difference);
  if (d.pixels != size_t{width} * height || d.max > 255) std::abort();
  return 0;
}
