#include "runtime/src/images/decode.h"

#include <fcntl.h>
#include <jpeglib.h>
// After jpeglib.h, which they need; jpegint.h for the marker reader's count
// of the bytes it passes over looking for a marker.
#include <jerror.h>
#include <jpegint.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime/src/format/format.h"

namespace kestro {

uint64_t whole_picture_memory_beside(uint32_t width, uint32_t height) {
  return kWholePictureMemory + uint64_t{width} * height * 4;
}

namespace {

// Bytes read from a file at a time.
constexpr size_t kBlock = 65536;

// A JPEG of more scans than this is refused: each scan walks the whole
// picture, so a file repeating one scan over and over would take minutes.
// Encoders write about ten.
constexpr int kMaxJpegScans = 100;

// "{what}, which needs more than {whole_memory in MB} MB to decode".
std::string needs_too_much(const std::string& what, uint64_t whole_memory) {
  return what + ", which needs more than " + std::to_string(whole_memory >> 20) + " MB to decode";
}

// Deflate expands its input at most about 1032 times.
constexpr uint64_t kDeflateMaxRatio = 1032;

std::string size_text(uint64_t width, uint64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// A header's claimed size against the limits, before any pixel is allocated.
Status check_claimed_size(uint64_t width, uint64_t height, uint32_t max_side) {
  if (width == 0 || height == 0) return Failure{"the header claims " + size_text(width, height) + " pixels"};
  if (width > max_side || height > max_side)
    return Failure{size_text(width, height) + " is larger than " + std::to_string(max_side) + " a side"};
  if (width * height > kMaxPicturePixels)
    return Failure{size_text(width, height) + " is larger than " + std::to_string(kMaxPicturePixels) + " pixels"};
  return ok_status();
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// Reads from the source's file at `at` until `size` bytes or the file's end,
// then checks that the file is still as it was opened: a write to it begins by
// setting its modification time (and a truncation its size), so what was read
// before that check was read from the file as it was. 0 after a fault, which `error` names.
size_t read_file_at(ByteSource& s, uint8_t* out, size_t size, uint64_t at) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(s.fd, out + filled, size - filled, static_cast<off_t>(at + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.error = std::strerror(errno);
      return 0;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  struct stat st {};
  if (::fstat(s.fd, &st) != 0) {
    s.error = std::strerror(errno);
    return 0;
  }
  if (stamp_of(st) != s.stamp) {
    s.error = kChanged;
    return 0;
  }
  return filled;
}

uint32_t read_be32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a}), pb = std::abs(p - int{b}), pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Reverses one scanline's filter in place; `prior` is the unfiltered row above
// (zeros for the first row). False for an unknown filter type.
bool unfilter_row(uint8_t type, uint8_t* __restrict row, const uint8_t* __restrict prior, size_t bytes, size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2: {
      // Sixteen bytes at a time, then the rest.
      using Bytes16 = uint8_t __attribute__((vector_size(16)));
      size_t i = 0;
      for (; i + 16 <= bytes; i += 16) {
        Bytes16 a, b;
        std::memcpy(&a, row + i, 16);
        std::memcpy(&b, prior + i, 16);
        a += b;
        std::memcpy(row + i, &a, 16);
      }
      for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    }
    case 3:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((unsigned{row[i - bpp]} + unsigned{prior[i]}) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What the common-case paths need from a PNG's chunks.
struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bpp = 0;                              // 3 or 4
  std::vector<std::span<const uint8_t>> idat;  // the IDAT chunks' data, in order
};

// The layout of a PNG of the common kind whose chunk structure and critical
// CRCs are sound, or nothing.
std::optional<PngLayout> png_layout(std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return std::nullopt;
  PngLayout layout;
  size_t at = 8;
  bool ended = false;
  while (!ended) {
    if (size - at < 12) return std::nullopt;
    const uint32_t length = read_be32(data + at);
    if (length > size - at - 12) return std::nullopt;
    const uint8_t* type = data + at + 4;
    const uint8_t* body = data + at + 8;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && read_be32(body + length) != static_cast<uint32_t>(libdeflate_crc32(0, type, 4 + length)))
      return std::nullopt;
    if (at == 8) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return std::nullopt;
      layout.width = read_be32(body);
      layout.height = read_be32(body + 4);
      // Bit depth 8, RGB (2) or RGBA (6), deflate, adaptive filters, not interlaced.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      layout.bpp = body[9] == 6 ? 4 : 3;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      layout.idat.emplace_back(body, length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (length != 0) return std::nullopt;
      ended = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0 || (critical && std::memcmp(type, "PLTE", 4) != 0)) {
      return std::nullopt;
    }
    at += 12 + length;
  }
  if (layout.idat.empty() || layout.width == 0 || layout.height == 0) return std::nullopt;
  return layout;
}

std::optional<Picture> decode_png_direct(std::span<const uint8_t> bytes) {
  std::optional<PngLayout> layout = png_layout(bytes);
  if (!layout) return std::nullopt;
  const uint32_t width = layout->width, height = layout->height;
  const size_t bpp = layout->bpp;
  std::vector<uint8_t> joined;  // the IDAT stream when it spans several chunks
  std::span<const uint8_t> stream = layout->idat[0];
  if (layout->idat.size() > 1) {
    size_t total = 0;
    for (std::span<const uint8_t> part : layout->idat) total += part.size();
    joined.reserve(total);
    for (std::span<const uint8_t> part : layout->idat) joined.insert(joined.end(), part.begin(), part.end());
    stream = joined;
  }

  const size_t row_bytes = static_cast<size_t>(width) * bpp;
  const size_t raw_size = (row_bytes + 1) * height;
  // Nothing is allocated for more than the compressed data could hold.
  if (raw_size / kDeflateMaxRatio > stream.size() + 1024) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  Picture picture;
  picture.width = width;
  picture.height = height;
  std::vector<uint8_t> zeros(row_bytes, 0);
  const uint8_t* prior = zeros.data();
  if (bpp == 4) {
    // One buffer: the scanlines are inflated into the picture's own storage,
    // unfiltered there and closed up over their filter bytes, row by row.
    picture.rgba.resize(raw_size);
    uint8_t* raw = picture.rgba.data();
    if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw, raw_size, nullptr) !=
        LIBDEFLATE_SUCCESS)
      return std::nullopt;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* line = raw + (row_bytes + 1) * y;
      if (!unfilter_row(line[0], line + 1, prior, row_bytes, bpp)) return std::nullopt;
      uint8_t* dst = raw + row_bytes * y;
      std::memmove(dst, line + 1, row_bytes);
      prior = dst;
    }
    picture.rgba.resize(row_bytes * height);
    return picture;
  }

  // Every byte is written by the inflater before it is read.
  std::unique_ptr<uint8_t[]> raw(new uint8_t[raw_size]);
  if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw.get(), raw_size, nullptr) !=
      LIBDEFLATE_SUCCESS)
    return std::nullopt;
  picture.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = raw.get() + (row_bytes + 1) * y;
    uint8_t* row = line + 1;
    if (!unfilter_row(line[0], row, prior, row_bytes, bpp)) return std::nullopt;
    prior = row;
    uint8_t* dst = picture.rgba.data() + static_cast<size_t>(width) * 4 * y;
    for (uint32_t x = 0; x < width; ++x) {
      dst[4 * x] = row[3 * x];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  return picture;
}

// --- PNG of the common kind, row by row --------------------------------------------
// The zlib stream is inflated by zlib as raw deflate a row at a time; its
// header and Adler-32 trailer are checked here, and so are the chunks' CRCs.

bool is_type(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }
bool is_critical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

// A chunk's length and type; false at the end of the data or for a length
// over 2^31 - 1.
bool read_chunk_header(ByteSource& s, uint32_t& length, uint8_t (&type)[4]) {
  uint8_t header[8];
  if (read_source(s, header, 8) != 8) return false;
  length = read_be32(header);
  std::memcpy(type, header + 4, 4);
  return length <= 0x7fffffffu;
}

bool read_crc_matches(ByteSource& s, uint32_t crc) {
  uint8_t stored[4];
  return read_source(s, stored, 4) == 4 && read_be32(stored) == crc;
}

// Reads past a chunk's data and CRC, the CRC checked when the chunk is
// critical.
bool pass_chunk(ByteSource& s, uint32_t length, const uint8_t (&type)[4]) {
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, type, 4));
  if (!is_critical(type)) {
    // Ancillary chunks are skipped unread, as far as the file reaches.
    s.offset += length;
    uint8_t stored[4];
    return read_source(s, stored, 4) == 4;
  }
  uint8_t block[4096];
  while (length > 0) {
    const size_t n = read_source(s, block, std::min<size_t>(length, sizeof block));
    if (n == 0) return false;
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, block, n));
    length -= static_cast<uint32_t>(n);
  }
  return read_crc_matches(s, crc);
}

// Hands the inflater the next piece of image data; false when the IDAT chunks
// have ended or are at fault.
bool feed_input(PngRows& r) {
  ByteSource& s = r.source;
  while (r.idat_left == 0) {
    if (r.idat_over) return false;
    // The current chunk ends: its CRC, then the next chunk.
    if (!read_crc_matches(s, r.idat_crc)) return false;
    uint32_t length = 0;
    uint8_t type[4];
    if (!read_chunk_header(s, length, type)) return false;
    if (!is_type(type, "IDAT")) {
      s.offset -= 8;  // png_rows_end reads the chunk again
      r.idat_over = true;
      return false;
    }
    r.idat_left = length;
    r.idat_crc = static_cast<uint32_t>(libdeflate_crc32(0, type, 4));
  }
  const size_t n = read_source(s, r.input.data(), std::min<size_t>(r.idat_left, r.input.size()));
  if (n == 0) return false;
  r.idat_left -= static_cast<uint32_t>(n);
  r.idat_crc = static_cast<uint32_t>(libdeflate_crc32(r.idat_crc, r.input.data(), n));
  r.inflater->next_in = r.input.data();
  r.inflater->avail_in = static_cast<uInt>(n);
  return true;
}

// One byte of the image data outside the deflate data (header, trailer).
bool take_byte(PngRows& r, uint8_t& out) {
  if (r.inflater->avail_in == 0 && !feed_input(r)) return false;
  out = *r.inflater->next_in++;
  --r.inflater->avail_in;
  return true;
}

// Inflates exactly `size` bytes, which the deflate data must still hold.
bool inflate_exactly(PngRows& r, uint8_t* out, size_t size) {
  z_stream& z = *r.inflater;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  while (z.avail_out > 0) {
    if (r.ended || (z.avail_in == 0 && !feed_input(r))) return false;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END)
      r.ended = true;
    else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0))
      return false;
  }
  r.adler = static_cast<uint32_t>(libdeflate_adler32(r.adler, out, size));
  return true;
}

// After the last row: the file's chunks followed by their headers alone to
// IEND. Image data and ancillary chunks are passed over by their lengths.
Status png_walk_to_end(ByteSource& s) {
  static constexpr uint8_t kIend[4] = {'I', 'E', 'N', 'D'};
  for (;;) {
    uint8_t header[8];
    if (read_source(s, header, 8) != 8) return Failure{s.error.empty() ? std::string(kEndsEarly) : s.error};
    const uint32_t length = read_be32(header);
    const uint8_t* type = header + 4;
    if (length > 0x7fffffffu) return Failure{"corrupt PNG data (a chunk length out of range)"};
    if (is_type(type, "IEND")) {
      if (length != 0) return Failure{"corrupt PNG data (IEND: invalid)"};
      uint8_t stored[4];
      if (read_source(s, stored, 4) != 4) return Failure{s.error.empty() ? std::string(kEndsEarly) : s.error};
      if (read_be32(stored) != static_cast<uint32_t>(libdeflate_crc32(0, kIend, 4)))
        return Failure{"corrupt PNG data (IEND: CRC error)"};
      return ok_status();
    }
    if (is_critical(type) && !is_type(type, "IDAT"))
      return Failure{"corrupt PNG data (a critical chunk after the image data)"};
    s.offset += uint64_t{length} + 4;
  }
}

// --- PNG of any kind, through libpng ---------------------------------------------
// libpng is handed the signature and the chunks it needs (IHDR, PLTE, tRNS,
// IDAT, IEND); every other ancillary chunk is passed over by its length,
// unread, and an unknown critical one refused before its data is read. Once
// the last row that carries image data is decoded, libpng is handed nothing
// more: it would inflate whatever follows to the end of the image data.

struct PngDecoder {
  ByteSource* source = nullptr;
  uint32_t max_side = kDefaultMaxPictureSide;
  uint32_t width = 0;  // as the header read at the opening claims
  uint32_t height = 0;
  uint8_t color_type = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  bool ended_early = false;
  bool source_failed = false;  // `error` is the source's own
  bool begun = false;
  bool interlaced = false;
  uint64_t chunk_left = 8;  // bytes of the current chunk (data and CRC) not yet handed over; first the signature's
  uint8_t header[8] = {};   // the current chunk's header,
  size_t header_left = 0;   // of which these last bytes are not yet handed over
  uint64_t data_rows = 0;   // rows (of all passes) that carry image data
  uint64_t rows_decoded = 0;
  bool complete = false;       // every such row is decoded
  bool cut_off = false;        // libpng asked for more after that and was stopped (its state is left as it stood)
  std::vector<uint8_t> row;    // one row, when not interlaced; otherwise where rows without data are read
  std::vector<uint8_t> whole;  // interlaced: the rows, grown as the passes reach rows with data
  ~PngDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
  if (d->error.empty()) d->error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

[[noreturn]] void png_source_fault(png_structp png, PngDecoder& d) {
  if (!d.source->error.empty()) {
    d.error = d.source->error;
    d.source_failed = true;
  } else {
    d.ended_early = true;
    d.error = kEndsEarly;
  }
  png_error(png, d.error.c_str());
}

enum class ChunkFate : uint8_t { Pass, Skip, Refuse };

ChunkFate png_chunk_fate(const uint8_t* type, uint32_t length, uint8_t color_type) {
  if (length > 0x7fffffffu) return ChunkFate::Pass;  // libpng refuses the length itself
  if (is_type(type, "IHDR") || is_type(type, "IDAT") || is_type(type, "IEND")) return ChunkFate::Pass;
  // Lengths libpng would read in full before finding them at fault.
  if (is_type(type, "PLTE"))
    return length <= 3 * 256 ? ChunkFate::Pass : color_type == 3 ? ChunkFate::Refuse : ChunkFate::Skip;
  if (is_type(type, "tRNS")) return length <= 256 ? ChunkFate::Pass : ChunkFate::Skip;
  return is_critical(type) ? ChunkFate::Refuse : ChunkFate::Skip;
}

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
  if (d->complete) {
    d->cut_off = true;
    png_error(png, "the rows are complete");
  }
  ByteSource& s = *d->source;
  while (length > 0) {
    if (d->header_left > 0) {
      const size_t n = std::min<size_t>(length, d->header_left);
      std::memcpy(out, d->header + (8 - d->header_left), n);
      d->header_left -= n;
      out += n;
      length -= n;
      continue;
    }
    if (d->chunk_left > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(length, d->chunk_left));
      if (read_source(s, out, n) != n) png_source_fault(png, *d);
      d->chunk_left -= n;
      out += n;
      length -= n;
      continue;
    }
    uint8_t header[8];
    if (read_source(s, header, 8) != 8) png_source_fault(png, *d);
    const uint32_t chunk_length = read_be32(header);
    switch (png_chunk_fate(header + 4, chunk_length, d->color_type)) {
      case ChunkFate::Pass:
        std::memcpy(d->header, header, 8);
        d->header_left = 8;
        d->chunk_left = uint64_t{chunk_length} + 4;
        break;
      case ChunkFate::Skip: s.offset += uint64_t{chunk_length} + 4; break;
      case ChunkFate::Refuse:
        d->error = is_type(header + 4, "PLTE") ? "PLTE: invalid" : "an unknown critical chunk";
        png_error(png, d->error.c_str());
    }
  }
}

// libpng's last step on each row that carries image data, which counts them.
void count_png_row(png_structp png, png_row_infop, png_bytep) {
  auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
  if (++d->rows_decoded == d->data_rows) d->complete = true;
}

// Everything that must survive a longjmp lives in `d`.
bool png_begin(PngDecoder& d) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_set_read_fn(d.png, &d, read_png_bytes);
  png_set_user_limits(d.png, d.max_side, d.max_side);
  png_read_info(d.png, d.info);
  const png_uint_32 width = png_get_image_width(d.png, d.info), height = png_get_image_height(d.png, d.info);
  if (width != d.width || height != d.height) {
    d.error = kChanged;
    d.source_failed = true;
    return false;
  }
  if (png_get_interlace_type(d.png, d.info) == PNG_INTERLACE_NONE) {
    d.data_rows = height;
  } else {
    for (int pass = 0; pass < 7; ++pass)
      if (PNG_PASS_COLS(width, pass) > 0) d.data_rows += PNG_PASS_ROWS(height, pass);
  }
  png_set_read_user_transform_fn(d.png, count_png_row);
  const png_byte color_type = png_get_color_type(d.png, d.info);
  const png_byte bit_depth = png_get_bit_depth(d.png, d.info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
  if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png);
  if (bit_depth == 16) png_set_scale_16(d.png);  // rounds v / 257
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d.png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(d.png, d.info, PNG_INFO_tRNS))
    png_set_filler(d.png, 0xff, PNG_FILLER_AFTER);
  d.interlaced = png_set_interlace_handling(d.png) > 1;
  png_read_update_info(d.png, d.info);
  const size_t row_bytes = static_cast<size_t>(png_get_image_width(d.png, d.info)) * 4;
  if (png_get_rowbytes(d.png, d.info) != row_bytes) png_error(d.png, "unexpected row layout");
  d.row.assign(row_bytes, 0);
  return true;
}

// The next row; libpng stopped once the picture was complete has still
// written it.
bool png_next_row(PngDecoder& d) {
  if (setjmp(png_jmpbuf(d.png))) return d.cut_off;
  png_read_row(d.png, d.row.data(), nullptr);
  return true;
}

// All seven passes of an interlaced picture. The rows are reserved at once
// but each is only written, and so takes memory, when a pass reaches it with
// image data.
bool png_read_interlaced(PngDecoder& d, uint32_t width, uint32_t height) {
  const size_t row_bytes = d.row.size();
  if (setjmp(png_jmpbuf(d.png))) {
    if (!d.cut_off) return false;
    d.whole.resize(row_bytes * height);
    return true;
  }
  d.whole.reserve(row_bytes * height);
  for (int pass = 0; pass < 7; ++pass) {
    const bool columns = PNG_PASS_COLS(width, pass) > 0;
    for (uint32_t y = 0; y < height; ++y) {
      const size_t end = row_bytes * (size_t{y} + 1);
      if (columns && PNG_ROW_IN_INTERLACE_PASS(y, pass) && d.whole.size() < end) d.whole.resize(end);
      png_read_row(d.png, d.whole.size() >= end ? d.whole.data() + (end - row_bytes) : d.row.data(), nullptr);
    }
  }
  d.whole.resize(row_bytes * height);
  return true;
}

Failure png_failure(const PngDecoder& d) {
  if (d.source_failed) return Failure{d.error};
  // libpng's word for image data that stops before the last row.
  if (d.ended_early || d.error == "Not enough image data") return Failure{kEndsEarly};
  return Failure{"corrupt PNG data (" + d.error + ")"};
}

// --- JPEG ---------------------------------------------------------------------

struct JpegDecoder;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  JpegDecoder* owner = nullptr;
};

struct JpegSource {
  jpeg_source_mgr manager;
  ByteSource* source = nullptr;
  JpegDecoder* owner = nullptr;
  std::vector<uint8_t> buffer;
};

struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  JpegSource source;
  jpeg_progress_mgr progress{};
  bool created = false;
  // The most memory the decoder may take for itself: a progressive or
  // multi-scan JPEG holds all its coefficients (2 bytes a sample) until its
  // last scan, so 48 MB caps such pictures at about 16 million pixels (4:2:0).
  uint64_t whole_memory = kWholePictureMemory;
  bool started = false;
  bool cmyk = false;      // rows come as CMYK and are converted here
  bool inverted = false;  // Adobe's CMYK, stored inverted (255 is no ink)
  std::string error;
  bool ended_early = false;
  std::vector<uint8_t> exif;  // the first EXIF block's TIFF data (at most 64 KiB, reserved up front)
  bool exif_seen = false;
  std::vector<uint8_t> row;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Keeps the first fault's text. A separate call from the jump below, so that no
// text is alive in a frame the jump leaves.
void note_jpeg_fault(j_common_ptr cinfo, const std::string& text) {
  JpegDecoder* owner = reinterpret_cast<JpegErrors*>(cinfo->err)->owner;
  if (owner->error.empty()) owner->error = text;
}

[[noreturn]] void jpeg_jump(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

void note_jpeg_message(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegDecoder* owner = reinterpret_cast<JpegErrors*>(cinfo->err)->owner;
    note_jpeg_fault(cinfo, needs_too_much("a " + size_text(d->image_width, d->image_height) + " JPEG of several scans",
                                          owner->whole_memory));
    return;
  }
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  note_jpeg_fault(cinfo, std::string("corrupt JPEG data (") + text + ")");
}

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  note_jpeg_message(cinfo);
  jpeg_jump(cinfo);
}

// Warnings are faults: libjpeg warns of data cut short or damaged and goes on
// with made-up data. Only the harmless notes about version numbers and ICC
// markers pass.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
  if (code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(cinfo->err)->owner->ended_early = true;
  note_jpeg_message(cinfo);
  jpeg_jump(cinfo);
}

void note_too_many_scans(j_common_ptr cinfo) {
  note_jpeg_fault(cinfo, "a JPEG of more than " + std::to_string(kMaxJpegScans) + " scans");
}

void on_jpeg_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    note_too_many_scans(cinfo);
    jpeg_jump(cinfo);
  }
}

void jpeg_source_start(j_decompress_ptr) {}

boolean jpeg_source_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  // Bytes that are no marker where one should be are a fault, which libjpeg
  // would report only once it found the marker, however far away: a run of
  // them that empties a block is refused then.
  if (cinfo->marker && cinfo->marker->discarded_bytes > 0) {
    note_jpeg_fault(reinterpret_cast<j_common_ptr>(cinfo), "corrupt JPEG data (" +
                                                               std::to_string(cinfo->marker->discarded_bytes) +
                                                               " extraneous bytes and more where a marker should be)");
    jpeg_jump(reinterpret_cast<j_common_ptr>(cinfo));
  }
  const size_t n = read_source(*src->source, src->buffer.data(), src->buffer.size());
  if (n == 0) {
    if (src->source->error.empty()) src->owner->ended_early = true;
    note_jpeg_fault(reinterpret_cast<j_common_ptr>(cinfo),
                    src->source->error.empty() ? kEndsEarly : src->source->error);
    jpeg_jump(reinterpret_cast<j_common_ptr>(cinfo));
  }
  src->manager.next_input_byte = src->buffer.data();
  src->manager.bytes_in_buffer = n;
  return TRUE;
}

void jpeg_source_skip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  auto left = static_cast<size_t>(count);
  if (left <= src->manager.bytes_in_buffer) {
    src->manager.next_input_byte += left;
    src->manager.bytes_in_buffer -= left;
    return;
  }
  left -= src->manager.bytes_in_buffer;
  src->manager.bytes_in_buffer = 0;
  src->source->offset += left;  // skipped unread
}

void jpeg_source_term(j_decompress_ptr) {}

// An APP1 segment: the first that holds an EXIF block is kept (its bytes go
// into storage reserved beforehand, so nothing allocates here); the rest are
// read past. libjpeg's own marker saving would keep every one of them.
boolean on_jpeg_app1(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  auto next_byte = [&]() -> unsigned {
    if (src->bytes_in_buffer == 0) (*src->fill_input_buffer)(cinfo);  // never suspends: it jumps at the end
    --src->bytes_in_buffer;
    return *src->next_input_byte++;
  };
  const unsigned high = next_byte();
  const unsigned length = (high << 8) | next_byte();
  if (length < 2) return TRUE;
  JpegDecoder* d = reinterpret_cast<JpegErrors*>(cinfo->err)->owner;
  const bool keep = !d->exif_seen;
  size_t size = length - 2;
  if (keep) d->exif.clear();
  for (; size > 0 && keep && d->exif.size() < 6 + 65535; --size) d->exif.push_back(static_cast<uint8_t>(next_byte()));
  if (keep && d->exif.size() >= 6 && std::memcmp(d->exif.data(), "Exif\0\0", 6) == 0) d->exif_seen = true;
  if (size > 0) (*src->skip_input_data)(cinfo, static_cast<long>(size));
  return TRUE;
}

// Creates the decompressor and reads the header (with its EXIF block).
bool jpeg_begin(JpegDecoder& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  d.cinfo.mem->max_memory_to_use = static_cast<long>(d.whole_memory);
  d.cinfo.src = &d.source.manager;
  d.cinfo.progress = &d.progress;
  jpeg_set_marker_processor(&d.cinfo, JPEG_APP0 + 1, on_jpeg_app1);
  if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) {
    d.error = kNotAPicture;
    return false;
  }
  return true;
}

bool jpeg_start(JpegDecoder& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool jpeg_next_row(JpegDecoder& d) {
  if (setjmp(d.errors.jump)) return false;
  JSAMPROW row = d.row.data();
  if (jpeg_read_scanlines(&d.cinfo, &row, 1) == 1) return true;
  d.ended_early = true;
  return false;
}

bool jpeg_finish(JpegDecoder& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

Failure jpeg_failure(const JpegDecoder& d) {
  if (d.ended_early) return Failure{kEndsEarly};
  return Failure{d.error.empty() ? std::string("corrupt JPEG data") : d.error};
}

// CMYK to RGB in place, 4 bytes a pixel: each colour is its ink's complement
// times the black's, rounded to nearest.
void cmyk_to_rgba(uint8_t* row, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* p = row + size_t{x} * 4;
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    p[0] = static_cast<uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<uint8_t>((y * k + 127) / 255);
    p[3] = 255;
  }
}

// --- WebP --------------------------------------------------------------------

// The file bytes the WebP decoder may be handed before its first row (it keeps
// what it is handed until it finds the picture's data), and beyond that per
// pixel of the picture (lossless data at its worst takes about 4 bytes a pixel).
constexpr uint64_t kWebpHeadBytes = uint64_t{16} << 20;
constexpr uint64_t kWebpBytesPerPixel = 8;

struct WebpDecoder {
  ByteSource* source = nullptr;
  uint64_t pixels = 0;
  uint64_t fed = 0;
  WebPIDecoder* decoder = nullptr;
  std::vector<uint8_t> block;
  int ready = 0;  // rows decoded so far
  bool done = false;
  ~WebpDecoder() {
    if (decoder) WebPIDelete(decoder);
  }
};

// Feeds the decoder one more block of the file.
Status webp_feed(WebpDecoder& d) {
  if (d.done) return Failure{"corrupt WebP data"};
  if (d.fed >= (d.ready == 0 ? kWebpHeadBytes : kWebpHeadBytes + kWebpBytesPerPixel * d.pixels))
    return Failure{"corrupt WebP data (more data than such a picture takes)"};
  const size_t n = read_source(*d.source, d.block.data(), d.block.size());
  d.fed += n;
  if (n == 0) return Failure{d.source->error.empty() ? std::string(kEndsEarly) : d.source->error};
  const VP8StatusCode status = WebPIAppend(d.decoder, d.block.data(), n);
  if (status == VP8_STATUS_OK)
    d.done = true;
  else if (status != VP8_STATUS_SUSPENDED)
    return Failure{"corrupt WebP data"};
  int last_y = 0;
  if (WebPIDecGetRGB(d.decoder, &last_y, nullptr, nullptr, nullptr)) d.ready = last_y;
  return ok_status();
}

}  // namespace

struct RowDecoder {
  std::unique_ptr<PngDecoder> png;
  std::unique_ptr<JpegDecoder> jpeg;
  std::unique_ptr<WebpDecoder> webp;
};

void RowDecoderDeleter::operator()(RowDecoder* decoder) const { delete decoder; }

ByteSource memory_source(std::span<const uint8_t> bytes) {
  ByteSource s;
  s.memory = bytes;
  return s;
}

size_t read_source(ByteSource& s, uint8_t* out, size_t size) {
  if (!s.error.empty()) return 0;
  size_t filled = 0;
  if (s.offset < s.memory.size()) {
    filled = std::min<size_t>(size, s.memory.size() - static_cast<size_t>(s.offset));
    std::memcpy(out, s.memory.data() + s.offset, filled);
    s.offset += filled;
  }
  if (s.fd < 0) return filled;
  while (filled < size) {
    // From the block kept, where it holds the offset.
    if (s.offset >= s.block_at && s.offset - s.block_at < s.block.size()) {
      const size_t n = std::min<size_t>(size - filled, static_cast<size_t>(s.block_at + s.block.size() - s.offset));
      std::memcpy(out + filled, s.block.data() + (s.offset - s.block_at), n);
      s.offset += n;
      filled += n;
      continue;
    }
    // A large read goes straight to the file; a small one reads a block.
    if (size - filled >= kBlock) {
      const size_t n = read_file_at(s, out + filled, size - filled, s.offset);
      s.offset += n;
      filled += n;
      break;
    }
    s.block.resize(kBlock);
    const size_t n = read_file_at(s, s.block.data(), kBlock, s.offset);
    s.block.resize(n);
    s.block_at = s.offset;
    if (n == 0) break;
  }
  return filled;
}

uint64_t source_size(const ByteSource& s) { return s.fd >= 0 ? s.stamp.size : s.memory.size(); }

void PngRows::InflaterDeleter::operator()(z_stream_s* inflater) const {
  inflateEnd(inflater);
  delete inflater;
}

std::optional<PngRows> open_png_rows(ByteSource source, uint32_t max_side) {
  PngRows r;
  r.source = std::move(source);
  ByteSource& s = r.source;
  uint8_t head[33];
  if (read_source(s, head, sizeof head) != sizeof head || png_sig_cmp(head, 0, 8) != 0) return std::nullopt;
  const uint8_t* ihdr = head + 16;
  if (read_be32(head + 8) != 13 || !is_type(head + 12, "IHDR") ||
      read_be32(head + 29) != static_cast<uint32_t>(libdeflate_crc32(0, head + 12, 17)))
    return std::nullopt;
  r.width = read_be32(ihdr);
  r.height = read_be32(ihdr + 4);
  // Bit depth 8, RGB (2) or RGBA (6), deflate, adaptive filters, not interlaced.
  if (ihdr[8] != 8 || (ihdr[9] != 2 && ihdr[9] != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
    return std::nullopt;
  if (!check_claimed_size(r.width, r.height, max_side)) return std::nullopt;
  r.channels = ihdr[9] == 6 ? 4 : 3;
  // The chunks before the image data: no transparency, no critical chunk but
  // the palette.
  for (;;) {
    uint32_t length = 0;
    uint8_t type[4];
    if (!read_chunk_header(s, length, type)) return std::nullopt;
    if (is_type(type, "IDAT")) {
      r.idat_left = length;
      r.idat_crc = static_cast<uint32_t>(libdeflate_crc32(0, type, 4));
      break;
    }
    if (is_type(type, "tRNS") || (is_critical(type) && !is_type(type, "PLTE"))) return std::nullopt;
    // A palette longer than any is not read (the general reader passes over it).
    if (is_type(type, "PLTE") && length > 3 * 256) return std::nullopt;
    if (!pass_chunk(s, length, type)) return std::nullopt;
  }
  r.input.resize(kBlock);
  auto* inflater = new z_stream{};
  if (inflateInit2(inflater, -15) != Z_OK) {
    delete inflater;
    return std::nullopt;
  }
  r.inflater.reset(inflater);
  // The zlib header: deflate, a window of at most 32 KiB, no preset dictionary.
  uint8_t cmf = 0, flg = 0;
  if (!take_byte(r, cmf) || !take_byte(r, flg)) return std::nullopt;
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || ((unsigned{cmf} << 8) | flg) % 31 != 0)
    return std::nullopt;
  const size_t row_bytes = static_cast<size_t>(r.width) * r.channels;
  r.lines[0].assign(row_bytes + 1, 0);
  r.lines[1].assign(row_bytes + 1, 0);  // the row above the first: zeros
  if (r.channels == 3) r.rgba.assign(static_cast<size_t>(r.width) * 4, 255);
  return r;
}

std::optional<PngRows> open_png_rows(std::span<const uint8_t> bytes, uint32_t max_side) {
  return open_png_rows(memory_source(bytes), max_side);
}

const uint8_t* read_png_row(PngRows& r) {
  if (!r.inflater || r.rows_read >= r.height) return nullptr;
  uint8_t* line = r.lines[r.rows_read & 1].data();
  const uint8_t* above = r.lines[(r.rows_read + 1) & 1].data();
  const size_t row_bytes = r.lines[0].size() - 1;
  if (!inflate_exactly(r, line, row_bytes + 1) || !unfilter_row(line[0], line + 1, above + 1, row_bytes, r.channels)) {
    r.inflater.reset();
    return nullptr;
  }
  ++r.rows_read;
  if (r.channels == 4) return line + 1;
  const uint8_t* row = line + 1;
  for (uint32_t x = 0; x < r.width; ++x) {
    r.rgba[4 * x] = row[3 * x];
    r.rgba[4 * x + 1] = row[3 * x + 1];
    r.rgba[4 * x + 2] = row[3 * x + 2];
  }
  return r.rgba.data();
}

bool png_rows_end(PngRows& r) {
  if (!r.inflater || r.rows_read != r.height) return false;
  z_stream& z = *r.inflater;
  // The deflate data must end without a byte more.
  uint8_t extra = 0;
  while (!r.ended) {
    z.next_out = &extra;
    z.avail_out = 1;
    if (z.avail_in == 0 && !feed_input(r)) return false;
    const int status = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) return false;
    if (status == Z_STREAM_END)
      r.ended = true;
    else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0))
      return false;
  }
  uint8_t trailer[4];
  for (uint8_t& b : trailer)
    if (!take_byte(r, b)) return false;
  if (read_be32(trailer) != r.adler) return false;
  // What is left of the image data is passed over unread (the whole decoder
  // ignores it too), then the chunks up to IEND.
  if (!r.idat_over) r.source.offset += uint64_t{r.idat_left} + 4;
  r.inflater.reset();
  return png_walk_to_end(r.source).ok();
}

namespace {

// A prefix of a signature: a file cut short inside it.
bool starts_a_signature(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr uint8_t kJpeg[3] = {0xff, 0xd8, 0xff};
  if (bytes.empty()) return false;
  auto prefix_of = [&](const uint8_t* signature, size_t size) {
    return bytes.size() < size && std::memcmp(bytes.data(), signature, bytes.size()) == 0;
  };
  const bool riff = bytes.size() < 12 && std::memcmp(bytes.data(), "RIFF", std::min<size_t>(bytes.size(), 4)) == 0 &&
                    (bytes.size() <= 8 || std::memcmp(bytes.data() + 8, "WEBP", bytes.size() - 8) == 0);
  return prefix_of(kPng, 8) || prefix_of(kJpeg, 3) || riff;
}

Result<PictureRows> open_png(ByteSource& source, uint32_t max_side, uint64_t whole_memory) {
  uint8_t head[33];
  const size_t n = read_source(source, head, sizeof head);
  if (!source.error.empty()) return Failure{source.error};
  if (n != sizeof head) return Failure{kEndsEarly};
  if (read_be32(head + 8) != 13 || !is_type(head + 12, "IHDR"))
    return Failure{"corrupt PNG data (the header chunk is missing)"};
  if (read_be32(head + 29) != static_cast<uint32_t>(libdeflate_crc32(0, head + 12, 17)))
    return Failure{"corrupt PNG data (the header chunk's CRC is wrong)"};
  PictureRows rows;
  rows.kind = PictureKind::Png;
  rows.width = read_be32(head + 16);
  rows.height = read_be32(head + 20);
  // An interlaced picture is held whole: its rows come in seven passes over it.
  if (head[28] != 0 && uint64_t{rows.width} * rows.height * 4 > whole_memory)
    return Failure{needs_too_much("an interlaced " + size_text(rows.width, rows.height) + " PNG", whole_memory)};
  if (auto fits = check_claimed_size(rows.width, rows.height, max_side); !fits) return Failure{fits.error()};
  rows.decoder.reset(new RowDecoder);
  auto d = std::make_unique<PngDecoder>();
  d->source = &source;
  d->max_side = max_side;
  d->width = rows.width;
  d->height = rows.height;
  d->color_type = head[25];
  rows.decoder->png = std::move(d);
  return rows;
}

Result<PictureRows> open_jpeg(ByteSource& source, uint32_t max_side, uint64_t whole_memory) {
  auto d = std::make_unique<JpegDecoder>();
  d->whole_memory = whole_memory;
  d->errors.owner = d.get();
  jpeg_std_error(&d->errors.manager);
  d->errors.manager.error_exit = on_jpeg_error;
  d->errors.manager.emit_message = on_jpeg_message;
  d->cinfo.err = &d->errors.manager;
  d->source.source = &source;
  d->source.owner = d.get();
  d->source.buffer.resize(kBlock);
  d->exif.reserve(6 + 65535);
  d->source.manager.init_source = jpeg_source_start;
  d->source.manager.fill_input_buffer = jpeg_source_fill;
  d->source.manager.skip_input_data = jpeg_source_skip;
  d->source.manager.resync_to_restart = jpeg_resync_to_restart;
  d->source.manager.term_source = jpeg_source_term;
  d->progress.progress_monitor = on_jpeg_progress;
  if (!jpeg_begin(*d)) return jpeg_failure(*d);
  PictureRows rows;
  rows.kind = PictureKind::Jpeg;
  rows.width = d->cinfo.image_width;
  rows.height = d->cinfo.image_height;
  if (auto fits = check_claimed_size(rows.width, rows.height, max_side); !fits) return Failure{fits.error()};
  if (d->exif_seen) rows.orientation = exif_orientation(std::span<const uint8_t>(d->exif).subspan(6));
  d->cmyk = d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK;
  d->inverted = d->cinfo.saw_Adobe_marker;
  d->cinfo.out_color_space = d->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  d->cinfo.dct_method = JDCT_ISLOW;
  d->row.resize(size_t{rows.width} * 4);
  rows.decoder.reset(new RowDecoder);
  rows.decoder->jpeg = std::move(d);
  return rows;
}

Result<PictureRows> open_webp(ByteSource& source, uint32_t max_side, uint64_t whole_memory) {
  uint8_t head[64];
  const size_t n = read_source(source, head, sizeof head);
  if (!source.error.empty()) return Failure{source.error};
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(head, n, &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return Failure{kEndsEarly};
  if (status != VP8_STATUS_OK) return Failure{"corrupt WebP data"};
  if (features.has_animation) return Failure{"an animated WebP file"};
  PictureRows rows;
  rows.kind = PictureKind::Webp;
  rows.width = static_cast<uint32_t>(features.width);
  rows.height = static_cast<uint32_t>(features.height);
  // The decoder holds the whole picture: its RGBA pixels, a lossless picture's
  // (or a lossless alpha plane's) pixels again, an alpha plane, and the file's
  // data it is handed.
  const uint64_t pixels = uint64_t{rows.width} * rows.height;
  const uint64_t per_pixel = features.format == 2 ? 8 : (features.format == 1 && !features.has_alpha) ? 4 : 9;
  if (per_pixel * pixels + source_size(source) > whole_memory)
    return Failure{needs_too_much("a " + size_text(rows.width, rows.height) + " WebP picture", whole_memory)};
  if (auto fits = check_claimed_size(rows.width, rows.height, max_side); !fits) return Failure{fits.error()};
  auto d = std::make_unique<WebpDecoder>();
  d->source = &source;
  d->pixels = pixels;
  rows.decoder.reset(new RowDecoder);
  rows.decoder->webp = std::move(d);
  return rows;
}

std::string errno_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "a directory";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

}  // namespace

PictureKind sniff_picture_kind(std::span<const uint8_t> b) {
  if (b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0) return PictureKind::Png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return PictureKind::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return PictureKind::Webp;
  return PictureKind::Unknown;
}

Result<PictureRows> open_picture_rows(ByteSource& source, uint32_t max_side, uint64_t whole_memory) {
  const uint64_t start = source.offset;
  uint8_t first[12];
  const size_t n = read_source(source, first, sizeof first);
  if (!source.error.empty()) return Failure{source.error};
  const std::span<const uint8_t> bytes(first, n);
  source.offset = start;
  switch (sniff_picture_kind(bytes)) {
    case PictureKind::Png: return open_png(source, max_side, whole_memory);
    case PictureKind::Jpeg: return open_jpeg(source, max_side, whole_memory);
    case PictureKind::Webp: return open_webp(source, max_side, whole_memory);
    case PictureKind::Unknown: break;
  }
  return Failure{starts_a_signature(bytes) ? kEndsEarly : kNotAPicture};
}

Result<const uint8_t*> read_picture_row(PictureRows& rows) {
  if (!rows.decoder || rows.rows_read >= rows.height) return Failure{"no rows are left"};
  RowDecoder& decoder = *rows.decoder;
  const uint32_t y = rows.rows_read;
  if (PngDecoder* d = decoder.png.get()) {
    if (!d->begun) {
      d->begun = true;
      d->source->offset = 0;
      d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, on_png_error, on_png_warning);
      d->info = d->png ? png_create_info_struct(d->png) : nullptr;
      if (!d->info) return Failure{"the PNG decoder could not start"};
      if (!png_begin(*d) || (d->interlaced && !png_read_interlaced(*d, rows.width, rows.height))) {
        Failure failure = png_failure(*d);
        rows.decoder.reset();
        return failure;
      }
    }
    if (d->interlaced) {
      ++rows.rows_read;
      return static_cast<const uint8_t*>(d->whole.data() + d->row.size() * y);
    }
    if (!png_next_row(*d)) {
      Failure failure = png_failure(*d);
      rows.decoder.reset();
      return failure;
    }
    ++rows.rows_read;
    return static_cast<const uint8_t*>(d->row.data());
  }
  if (JpegDecoder* d = decoder.jpeg.get()) {
    if (!d->started) {
      d->started = true;
      if (!jpeg_start(*d)) {
        Failure failure = jpeg_failure(*d);
        rows.decoder.reset();
        return failure;
      }
    }
    if (!jpeg_next_row(*d)) {
      Failure failure = jpeg_failure(*d);
      rows.decoder.reset();
      return failure;
    }
    if (d->cmyk) cmyk_to_rgba(d->row.data(), rows.width, d->inverted);
    ++rows.rows_read;
    return static_cast<const uint8_t*>(d->row.data());
  }
  WebpDecoder& d = *decoder.webp;
  if (!d.decoder) {
    d.source->offset = 0;
    d.block.resize(kBlock);
    d.decoder = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
    if (!d.decoder) return Failure{"the WebP decoder could not start"};
  }
  while (static_cast<int>(y) >= d.ready) {
    if (auto fed = webp_feed(d); !fed) {
      rows.decoder.reset();
      return Failure{fed.error()};
    }
  }
  int width = 0, height = 0, stride = 0;
  const uint8_t* pixels = WebPIDecGetRGB(d.decoder, nullptr, &width, &height, &stride);
  if (!pixels || static_cast<uint32_t>(width) != rows.width || static_cast<uint32_t>(height) != rows.height) {
    rows.decoder.reset();
    return Failure{"corrupt WebP data"};
  }
  ++rows.rows_read;
  return pixels + static_cast<size_t>(stride) * y;
}

Status finish_picture_rows(PictureRows& rows) {
  if (!rows.decoder || rows.rows_read != rows.height) return Failure{"the rows were not all read"};
  RowDecoder& decoder = *rows.decoder;
  if (PngDecoder* d = decoder.png.get()) {
    // Past the rest of the chunk libpng was in, unread, then the chunks that
    // follow.
    d->source->offset += d->chunk_left;
    d->chunk_left = 0;
    d->header_left = 0;
    return png_walk_to_end(*d->source);
  }
  if (JpegDecoder* d = decoder.jpeg.get()) {
    if (!jpeg_finish(*d)) return jpeg_failure(*d);
    return ok_status();
  }
  WebpDecoder& d = *decoder.webp;
  while (!d.done)
    if (auto fed = webp_feed(d); !fed) return fed;
  return ok_status();
}

Result<Picture> read_all_rows(PictureRows& rows) {
  Picture picture;
  picture.width = rows.width;
  picture.height = rows.height;
  const size_t row_bytes = size_t{rows.width} * 4;
  // Grown as rows arrive, never from the header's claim alone.
  for (uint32_t y = 0; y < rows.height; ++y) {
    auto row = read_picture_row(rows);
    if (!row) return Failure{row.error()};
    picture.rgba.insert(picture.rgba.end(), row.value(), row.value() + row_bytes);
  }
  if (auto end = finish_picture_rows(rows); !end) return Failure{end.error()};
  return picture;
}

void oriented_size(uint32_t width, uint32_t height, uint8_t orientation, uint32_t& shown_width,
                   uint32_t& shown_height) {
  const bool turned = orientation >= 5 && orientation <= 8;
  shown_width = turned ? height : width;
  shown_height = turned ? width : height;
}

Picture orient_picture(const Picture& stored, uint8_t orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const uint32_t w = stored.width, h = stored.height;
  Picture out;
  oriented_size(w, h, orientation, out.width, out.height);
  out.rgba.resize(stored.rgba.size());
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(out.rgba.data() + (size_t{y} * out.width + x) * 4, stored.rgba.data() + (size_t{sy} * w + sx) * 4, 4);
    }
  }
  return out;
}

uint8_t exif_orientation(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? (uint32_t{tiff[at]} | uint32_t{tiff[at + 1]} << 8) : (uint32_t{tiff[at]} << 8 | tiff[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  if (u16(2) != 42) return 1;
  const size_t directory = u32(4);
  if (directory > tiff.size() - 2) return 1;
  const size_t entries = u16(directory);
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = directory + 2 + 12 * i;
    if (at + 12 > tiff.size()) return 1;
    // Tag 0x0112, type SHORT (3), one value, held in the entry itself.
    if (u16(at) != 0x0112) continue;
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
    const uint32_t value = u16(at + 8);
    return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
  }
  return 1;
}

size_t extension_dot(std::string_view path) {
  size_t name_start = path.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string_view::npos;
  return dot;
}

std::string_view file_extension(std::string_view path) {
  size_t dot = extension_dot(path);
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

PictureKind picture_kind(std::string_view path) {
  std::string_view ext = file_extension(path);
  for (const char* e : {"jpg", "jpeg", "jfif"})
    if (equals_ignoring_case(ext, e)) return PictureKind::Jpeg;
  for (const char* e : {"png", "apng"})
    if (equals_ignoring_case(ext, e)) return PictureKind::Png;
  if (equals_ignoring_case(ext, "webp")) return PictureKind::Webp;
  return PictureKind::Unknown;
}

Result<Picture> decode_picture(std::span<const uint8_t> bytes, PictureKind kind, uint32_t max_side) {
  const PictureKind found = sniff_picture_kind(bytes);
  if (kind != PictureKind::Unknown && found != kind) {
    static constexpr const char* kNames[] = {"", "PNG", "JPEG", "WebP"};
    return Failure{std::string("not a ") + kNames[static_cast<int>(kind)] + " file"};
  }
  try {
    ByteSource source = memory_source(bytes);
    auto rows = open_picture_rows(source, max_side);
    if (!rows) return Failure{rows.error()};
    if (found == PictureKind::Png)
      if (std::optional<Picture> direct = decode_png_direct(bytes)) return std::move(*direct);
    auto picture = read_all_rows(rows.value());
    if (!picture) return picture;
    return orient_picture(picture.value(), rows->orientation);
  } catch (const std::bad_alloc&) {
    return Failure{"the picture is too large"};
  }
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

Result<Reference> open_reference(const std::string& path, uint32_t max_side, uint64_t whole_memory) {
  Reference reference;
  reference.path = path;
  // Opening does not block (a named pipe without a writer would); anything
  // but a regular file is refused once open.
  reference.file = OwnedFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (reference.file.fd < 0) return Failure{errno_reason(errno)};
  struct stat st {};
  if (::fstat(reference.file.fd, &st) != 0) return Failure{errno_reason(errno)};
  if (S_ISDIR(st.st_mode)) return Failure{"a directory"};
  if (!S_ISREG(st.st_mode)) return Failure{"not a regular file"};
  reference.source = std::make_unique<ByteSource>();
  ByteSource& source = *reference.source;
  source.fd = reference.file.fd;
  source.stamp = stamp_of(st);
  try {
    // The first bytes, read once and kept.
    reference.head.resize(static_cast<size_t>(std::min<uint64_t>(source.stamp.size, kReferenceHeldBytes)));
    reference.head.resize(read_file_at(source, reference.head.data(), reference.head.size(), 0));
    if (!source.error.empty()) return Failure{source.error};
    source.memory = reference.head;
    auto rows = open_picture_rows(source, max_side, whole_memory);
    if (!rows) return Failure{rows.error()};
    reference.rows = std::move(rows.value());
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  }
  oriented_size(reference.rows.width, reference.rows.height, reference.rows.orientation, reference.width,
                reference.height);
  return reference;
}

Status check_reference_unchanged(const Reference& reference) {
  struct stat st {};
  if (::fstat(reference.file.fd, &st) != 0) return Failure{errno_reason(errno)};
  if (stamp_of(st) != reference.source->stamp) return Failure{kChanged};
  return ok_status();
}

Result<Picture> load_picture(const std::string& path, uint32_t max_side) {
  auto reference = open_reference(path, max_side);
  if (!reference) return Failure{reference.error()};
  try {
    auto picture = read_all_rows(reference->rows);
    if (!picture) return picture;
    if (auto same = check_reference_unchanged(reference.value()); !same) return Failure{same.error()};
    return orient_picture(picture.value(), reference->rows.orientation);
  } catch (const std::bad_alloc&) {
    return Failure{"the picture is too large"};
  }
}

}  // namespace kestro
