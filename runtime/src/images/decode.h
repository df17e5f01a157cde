// Reading pictures: PNG, JPEG and WebP, held in memory or read from an open
// file, converted to 8-bit RGBA. The kind of a picture is decided by its first
// bytes. Pictures are read a row at a time, so a caller that consumes rows as
// they come never holds the whole picture (a progressive JPEG, an interlaced PNG
// and a WebP aside, whose decoders hold it and are refused beyond
// kWholePictureMemory), and nothing is allocated for a size a header claims
// before the data that backs it has been read. A header claiming more pixels
// than the caller allows is refused before decoding. What does not make the
// picture is not read: ancillary PNG chunks and image data past the last row
// are passed over by their lengths.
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

// By the signature at the start of a file: PNG's eight bytes, JPEG's start of
// image and a marker (FF D8 FF), WebP's RIFF container ("RIFF", size, "WEBP").
PictureKind sniff_picture_kind(std::span<const uint8_t> first_bytes);

// The largest picture side a reference may claim when the caller names no
// limit (JPEG's own is 65500): its rows are decoded and resized on the CPU, a
// few of them held at a time.
inline constexpr uint32_t kDefaultMaxPictureSide = 65535;

// The most pixels a picture may claim, whatever its sides: 16384 x 16384, a
// picture that decodes in seconds when its data backs it.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

// The most memory a decoder that holds the whole picture may take for it: a
// JPEG of several scans (its coefficients), an interlaced PNG (its rows) and a
// WebP (its pixels, and the file's data); larger ones are refused.
inline constexpr uint64_t kWholePictureMemory = uint64_t{48} << 20;

// The memory a picture held whole may take beside a frame of width x height
// pixels: kWholePictureMemory more than the frame's own 8-bit RGBA pixels, so
// that a picture as large as the frame (a reference this program captured at
// the same size) is always read.
uint64_t whole_picture_memory_beside(uint32_t width, uint32_t height);

// Why a reference no longer reads as it did when it was opened.
inline constexpr const char* kChanged = "the file changed while it was read";

// --- where the bytes come from -------------------------------------------------

// What fstat tells of a file, as far as a change of its contents shows in it:
// a write sets the modification time, a truncation the size too. (Not the
// inode's change time, which a rename over the file's name or a chmod sets
// too.)
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Bytes held by the caller, or a regular file read at an offset (the file
// descriptor is borrowed; whoever made the source keeps it open). Of a file,
// `memory` holds the first bytes as they were read when it was opened: they
// are read from there again, so a header read twice reads the same; the rest
// comes from the file, a block at a time for small reads, and every read from
// the file checks that the file is still as `stamp` found it (else the read
// fails with kChanged).
struct ByteSource {
  int fd = -1;                      // the rest of the data is read with pread when not negative
  std::span<const uint8_t> memory;  // the data, or the file's first bytes
  uint64_t offset = 0;              // the next byte to read
  std::string error;                // a read error; nothing more is read after one
  FileStamp stamp;                  // the file as it was opened
  std::vector<uint8_t> block;       // the file's bytes from block_at, kept for small reads
  uint64_t block_at = 0;
};

ByteSource memory_source(std::span<const uint8_t> bytes);

// Reads up to `size` bytes at the offset and moves past them; fewer only at the
// end of the data or after a read error (then `error` says which).
size_t read_source(ByteSource& source, uint8_t* out, size_t size);

// The size of the data: the memory's, or the file's when it was opened.
uint64_t source_size(const ByteSource& source);

// --- PNG of the common kind, row by row ------------------------------------------

// The rows of a PNG of the common kind (8-bit RGB or RGBA, not interlaced, no
// transparency chunk), decoded one at a time to 8-bit RGBA with the zlib
// stream inflated as it is read, so neither the file nor the picture is ever
// held whole. Chunks are checked as they go by: structure, critical CRCs, the
// image data in consecutive IDAT chunks.
struct PngRows {
  struct InflaterDeleter {
    void operator()(z_stream_s* inflater) const;
  };
  ByteSource source;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows_read = 0;
  size_t channels = 0;                                    // 3 or 4
  uint32_t idat_left = 0;                                 // bytes of the current IDAT chunk still unread
  uint32_t idat_crc = 0;                                  // CRC-32 of the current chunk's type and data so far
  bool idat_over = false;                                 // the IDAT chunks have ended
  std::vector<uint8_t> input;                             // compressed bytes read from the file
  std::unique_ptr<z_stream_s, InflaterDeleter> inflater;  // raw deflate; none after a fault
  bool ended = false;                                     // the deflate data has ended
  uint32_t adler = 1;                                     // Adler-32 of the bytes inflated so far
  std::vector<uint8_t> lines[2];                          // filter byte and row: this row's and the one above's
  std::vector<uint8_t> rgba;                              // the row widened to RGBA (3 channels)
};

// The rows of the PNG `source` starts at, or nothing for a PNG of another
// kind, a structural fault before the image data or a side longer than
// `max_side` (the general reader below reads or refuses those).
std::optional<PngRows> open_png_rows(ByteSource source, uint32_t max_side = kDefaultMaxPictureSide);
std::optional<PngRows> open_png_rows(std::span<const uint8_t> bytes, uint32_t max_side = kDefaultMaxPictureSide);

// The next row as width x 4 bytes of RGBA, valid until the next call; null
// after the last row or when the image data is at fault (then for good).
const uint8_t* read_png_row(PngRows& rows);

// After the last row: whether the image data ends exactly there with its
// checksum and the file goes on soundly to its IEND chunk (what follows the
// checksum in the image data, and ancillary chunks, are passed over unread).
// Only then are the rows read the file's picture.
bool png_rows_end(PngRows& rows);

// --- any picture, row by row -----------------------------------------------------

// Why a picture does not open, in words for a console line.
inline constexpr const char* kNotAPicture = "not a PNG, JPEG or WebP file";
inline constexpr const char* kEndsEarly = "the data ends early";

// The decoder's state behind a PictureRows (one of the three kinds).
struct RowDecoder;
struct RowDecoderDeleter {
  void operator()(RowDecoder* decoder) const;
};

// A picture's rows in the order they are stored, as 8-bit RGBA. The stored
// picture is shown turned by `orientation` (the EXIF values 1 to 8; 1 is as
// stored), which orient_picture and oriented_size apply.
struct PictureRows {
  PictureKind kind = PictureKind::Unknown;
  uint32_t width = 0;  // as stored
  uint32_t height = 0;
  uint8_t orientation = 1;
  uint32_t rows_read = 0;
  std::unique_ptr<RowDecoder, RowDecoderDeleter> decoder;
};

// Reads the header of the picture `source` starts at (it must outlive the
// rows). Refused, with the reason: not a picture of the three kinds, a header
// cut short, a side longer than `max_side` or more than kMaxPicturePixels, a
// picture held whole that needs more than `whole_memory`, a corrupt header.
Result<PictureRows> open_picture_rows(ByteSource& source, uint32_t max_side = kDefaultMaxPictureSide,
                                      uint64_t whole_memory = kWholePictureMemory);

// The next stored row as width x 4 bytes of RGBA, valid until the next call.
Result<const uint8_t*> read_picture_row(PictureRows& rows);

// After the last row: the rest of the data must be sound. A PNG's is followed
// by its chunks' headers to IEND, the image data past the last row neither
// inflated nor read; a JPEG's is read to its end marker (bytes that are no
// marker are refused as soon as they fill a block).
Status finish_picture_rows(PictureRows& rows);

// The shown size of a stored picture: width and height swap for orientations 5
// to 8.
void oriented_size(uint32_t width, uint32_t height, uint8_t orientation, uint32_t& shown_width, uint32_t& shown_height);

// The picture as shown: mirrored, turned or both, by the EXIF orientation.
// 1 as stored; 2 mirrored left to right; 3 turned half a turn; 4 mirrored top
// to bottom; 5 mirrored along the main diagonal (transposed); 6 turned a
// quarter clockwise; 7 mirrored along the other diagonal; 8 turned a quarter
// anticlockwise.
Picture orient_picture(const Picture& stored, uint8_t orientation);

// The orientation an EXIF block (the APP1 segment's data after "Exif\0\0": a
// TIFF header and its first directory) records in tag 0x0112, or 1 when it
// records none or the block is malformed.
uint8_t exif_orientation(std::span<const uint8_t> tiff);

// --- whole pictures ----------------------------------------------------------------

// Decodes a picture held in memory, converted to 8-bit RGBA (missing alpha
// becomes 255, 16-bit channels are scaled to 8 bits) and shown by its
// orientation. Bytes of another kind than `kind` are refused (Unknown takes
// any of the three). A header that claims a side longer than `max_side` is
// refused before anything is allocated for the pixels.
Result<Picture> decode_picture(std::span<const uint8_t> bytes, PictureKind kind,
                               uint32_t max_side = kDefaultMaxPictureSide);

// Opens the file as open_reference does and decodes it whole.
Result<Picture> load_picture(const std::string& path, uint32_t max_side = kDefaultMaxPictureSide);

// --- a reference picture, opened once ---------------------------------------------

// An open file descriptor, closed with the record.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
};

// A picture file opened and its header read: what is read later is read
// through this open file, whatever happens to its path meanwhile. Its first
// bytes (kReferenceHeldBytes at most, so all of a small file) are read once, at
// the opening, and kept: the header is read again from there, never from the
// file; the rest is read from the file only while it is as it was opened.
struct Reference {
  std::string path;
  OwnedFd file;
  std::vector<uint8_t> head;           // the file's first bytes, as read when it was opened
  std::unique_ptr<ByteSource> source;  // reads `head`, then `file`; the rows keep a pointer to it
  PictureRows rows;                    // positioned after the header
  uint32_t width = 0;                  // as shown (orientation applied)
  uint32_t height = 0;
};

inline constexpr size_t kReferenceHeldBytes = size_t{1} << 20;

// Opens `path` for reading (regular files only; a named pipe never blocks the
// opening), decides its kind from its first bytes and reads its header. The
// failure's text is the reason, as "no such file", "a directory",
// "permission denied", "not a PNG, JPEG or WebP file", "the data ends early" or
// "20000x20000 is larger than 268435456 pixels". The picture is decoded and
// resized on the CPU, so no GPU limit applies; a decoder that holds the whole
// picture may take `whole_memory` for it.
Result<Reference> open_reference(const std::string& path, uint32_t max_side = kDefaultMaxPictureSide,
                                 uint64_t whole_memory = kWholePictureMemory);

// Whether the reference's file is still as it was opened (kChanged if not).
Status check_reference_unchanged(const Reference& reference);

// Reads a picture's rows to the end into a stored-orientation picture.
Result<Picture> read_all_rows(PictureRows& rows);

}  // namespace kestro
