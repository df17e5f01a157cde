#include "runtime/src/images/png.h"

#include "runtime/src/base/file_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kestro {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Level 1 of libdeflate compresses a capture about as well as zlib's level 3
// at a fraction of its time.
constexpr int kCompressionLevel = 1;
// IDAT chunks hold at most this many bytes each.
constexpr size_t kIdatBytes = size_t{1} << 20;
// Rows filtered per thread at the least, so a small picture stays on one.
constexpr uint32_t kRowsPerThread = 256;

void put_be32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Appends one chunk: length, type, data, CRC of type and data.
void append_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
  const size_t at = out.size();
  out.resize(at + 12 + size);
  uint8_t* p = out.data() + at;
  put_be32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  put_be32(p + 8 + size, static_cast<uint32_t>(libdeflate_crc32(0, p + 4, 4 + size)));
}

// out[i] = row[i] - above[i], sixteen bytes at a time, then the rest.
void subtract_row(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    Bytes16 a, b;
    std::memcpy(&a, row + i, 16);
    std::memcpy(&b, above + i, 16);
    a -= b;
    std::memcpy(out + i, &a, 16);
  }
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

// The Up filter: each scanline is a filter byte (2) followed by the row minus
// the row above (the row above the first is zero).
void filter_rows(std::span<const uint8_t> rgba, size_t row_bytes, uint32_t first, uint32_t end, uint8_t* out) {
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* row = rgba.data() + row_bytes * y;
    uint8_t* dst = out + (row_bytes + 1) * y;
    dst[0] = 2;
    if (y == 0) {
      std::memcpy(dst + 1, row, row_bytes);
    } else {
      subtract_row(row, row - row_bytes, row_bytes, dst + 1);
    }
  }
}

// The chunks before the image data: signature, IHDR and sRGB.
std::vector<uint8_t> png_head(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(sizeof kSignature);
  std::memcpy(out.data(), kSignature, sizeof kSignature);
  uint8_t ihdr[13] = {};
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA; compression, filter and interlace methods 0
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
  const uint8_t intent = 0;  // perceptual
  append_chunk(out, "sRGB", &intent, 1);
  return out;
}

Status check_picture(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
    return Failure{"a PNG can't be " + std::to_string(width) + "x" + std::to_string(height) + " pixels"};
  return ok_status();
}

struct DeflaterDeleter {
  void operator()(z_stream* deflater) const {
    deflateEnd(deflater);
    delete deflater;
  }
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Status create_parent_directories(const std::string& path) { return create_parent_folders(path); }

Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (rgba.size() != row_bytes * height)
    return Failure{"the picture holds " + std::to_string(rgba.size()) + " bytes, expected " +
                   std::to_string(row_bytes * height)};
  if (auto fits = check_picture(width, height); !fits) return Failure{fits.error()};

  // 1. The filtered scanlines, in stripes over the cores.
  // Buffers that are written before they are read are left uninitialised: a
  // fresh page costs its first touch, and the stream's bound is rarely reached.
  const size_t filtered_size = (row_bytes + 1) * height;
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[filtered_size]);
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  const uint32_t stripes = std::clamp(height / kRowsPerThread, 1u, cores);
  {
    std::vector<std::thread> helpers;
    const uint32_t per = (height + stripes - 1) / stripes;
    for (uint32_t s = 1; s < stripes; ++s)
      helpers.emplace_back(filter_rows, rgba, row_bytes, s * per, std::min(height, (s + 1) * per), filtered.get());
    filter_rows(rgba, row_bytes, 0, std::min(height, per), filtered.get());
    for (std::thread& t : helpers) t.join();
  }

  // 2. One zlib stream.
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return Failure{"the PNG encoder could not start"};
  const size_t stream_bound = libdeflate_zlib_compress_bound(compressor.get(), filtered_size);
  std::unique_ptr<uint8_t[]> stream(new uint8_t[stream_bound]);
  const size_t stream_size =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), filtered_size, stream.get(), stream_bound);
  if (stream_size == 0) return Failure{"the PNG encoder could not compress the picture"};

  // 3. The chunks: IHDR, sRGB, IDAT..., IEND.
  std::vector<uint8_t> out = png_head(width, height);
  out.reserve(out.size() + stream_size + 12 * (stream_size / kIdatBytes + 1) + 12);
  for (size_t at = 0; at < stream_size; at += kIdatBytes)
    append_chunk(out, "IDAT", stream.get() + at, std::min(kIdatBytes, stream_size - at));
  append_chunk(out, "IEND", nullptr, 0);
  return out;
}

Result<std::vector<uint8_t>> encode_png_rows(uint32_t width, uint32_t height,
                                             const std::function<bool(uint32_t y, uint8_t* rgba)>& row) {
  if (auto fits = check_picture(width, height); !fits) return Failure{fits.error()};
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (row_bytes + 1 > std::numeric_limits<uInt>::max()) return Failure{"the PNG's rows are too long"};

  // Raw deflate in zlib's wrapping, written here: header, data, Adler-32 of
  // the scanlines (libdeflate's is much the faster). Matches are runs of one
  // byte: the Up-filtered rows of a picture of large uniform areas are mostly
  // zero.
  std::unique_ptr<z_stream, DeflaterDeleter> deflater(new z_stream{});
  if (deflateInit2(deflater.get(), 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
    delete deflater.release();
    return Failure{"the PNG encoder could not start"};
  }
  z_stream& z = *deflater;

  std::vector<uint8_t> out = png_head(width, height);
  // The image data is gathered a chunk's worth at a time (uninitialised: only
  // the part used is touched).
  std::unique_ptr<uint8_t[]> idat(new uint8_t[kIdatBytes]);
  size_t idat_used = 0;
  auto put = [&](const uint8_t* data, size_t size) {
    while (size > 0) {
      const size_t n = std::min(size, kIdatBytes - idat_used);
      std::memcpy(idat.get() + idat_used, data, n);
      idat_used += n;
      data += n;
      size -= n;
      if (idat_used == kIdatBytes) {
        append_chunk(out, "IDAT", idat.get(), idat_used);
        idat_used = 0;
      }
    }
  };
  // Deflates the pending input into the chunk buffer, a full buffer becoming
  // an IDAT chunk; with Z_FINISH, to the end of the data. False on a fault.
  auto deflate_into_idat = [&](int flush) {
    for (;;) {
      z.next_out = idat.get() + idat_used;
      z.avail_out = static_cast<uInt>(kIdatBytes - idat_used);
      const int status = deflate(&z, flush);
      idat_used = kIdatBytes - z.avail_out;
      const bool full = idat_used == kIdatBytes;
      if (full) {
        append_chunk(out, "IDAT", idat.get(), idat_used);
        idat_used = 0;
      }
      if (status == Z_STREAM_END) return true;
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      // Room left: all input was taken, or (finishing) the data is stuck.
      if (!full) return flush == Z_NO_FLUSH;
    }
  };

  const uint8_t header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
  put(header, sizeof header);
  uint32_t adler = 1;
  // This row and the one above (zeros above the first), and the filtered line.
  std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(row_bytes, 0), std::vector<uint8_t>(row_bytes, 0)};
  std::vector<uint8_t> line(row_bytes + 1);
  line[0] = 2;  // Up
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* current = rows[y & 1].data();
    const uint8_t* above = rows[(y + 1) & 1].data();
    if (!row(y, current)) return Failure{"the picture's rows stopped at row " + std::to_string(y)};
    subtract_row(current, above, row_bytes, line.data() + 1);
    adler = static_cast<uint32_t>(libdeflate_adler32(adler, line.data(), line.size()));
    z.next_in = line.data();
    z.avail_in = static_cast<uInt>(line.size());
    if (!deflate_into_idat(Z_NO_FLUSH)) return Failure{"the PNG encoder could not compress the picture"};
  }
  if (!deflate_into_idat(Z_FINISH)) return Failure{"the PNG encoder could not compress the picture"};
  uint8_t trailer[4];
  put_be32(trailer, adler);
  put(trailer, sizeof trailer);
  if (idat_used > 0) append_chunk(out, "IDAT", idat.get(), idat_used);
  append_chunk(out, "IEND", nullptr, 0);
  return out;
}

Status write_file_bytes(const std::string& path, std::span<const uint8_t> bytes) {
  return write_file_atomically(path, bytes);
}

Status write_png(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  auto encoded = encode_png(width, height, rgba);
  if (!encoded) return Failure{encoded.error()};
  return write_file_bytes(path, encoded.value());
}

}  // namespace kestro
