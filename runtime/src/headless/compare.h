// Comparison of a captured picture with a reference picture: the reference is
// decoded (PNG, JPEG or WebP, known by its first bytes) a row at a time, turned
// by its orientation and resized to the capture's size as its rows arrive, and
// compared per pixel; one summary line is printed and a grey difference
// picture is written next to the capture. Memory follows the capture's size,
// not the reference's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/images/decode.h"

namespace kestro {

// Refuses a capture whose own file or difference picture would replace the
// reference it is compared with. Paths are compared as the files they reach:
// symlinks, "./" and ".." spellings and hard links are seen through.
Status check_capture_paths(const std::string& capture_path, const std::string& reference_path);

// Resizes with a separable triangle filter, vertically first, in f32; the
// filter widens when shrinking. A picture of the requested size comes back
// unchanged.
Picture resize_picture(const Picture& picture, uint32_t width, uint32_t height);

// The streamed form of resize_picture, for a picture whose stored rows arrive
// one at a time, top to bottom as stored, and which is shown turned by an EXIF
// orientation (1 to 8, as orient_picture): the result is
// resize_picture(orient_picture(stored, orientation), width, height), byte for
// byte wherever the shown picture's rows or columns arrive in increasing order
// (orientations 1, 2, 5 and 8, and any enlargement). Where they arrive in
// decreasing order (3, 4, 6, 7) and the picture shrinks along that axis, the
// f32 sums run the other way round, which can move a channel by one step.
// Only a few source rows and the result are held.
struct ResizeState;
struct ResizeStateDeleter {
  void operator()(ResizeState* state) const;
};
struct RowResize {
  uint32_t stored_width = 0;
  uint32_t stored_height = 0;
  uint8_t orientation = 1;
  uint32_t rows_pushed = 0;
  Picture out;                                             // width x height
  std::unique_ptr<ResizeState, ResizeStateDeleter> state;  // the filters' taps and the rows they wait on
};

RowResize start_row_resize(uint32_t stored_width, uint32_t stored_height, uint8_t orientation, uint32_t width,
                           uint32_t height);

// Takes the next stored row, stored_width x 4 bytes of RGBA.
void push_row(RowResize& resize, const uint8_t* rgba);

// After the last row: the shown, resized picture.
Picture finish_row_resize(RowResize& resize);

struct Difference {
  uint64_t pixels = 0;   // compared pixels
  double mean = 0.0;     // mean channel difference, 0 to 255
  uint32_t max = 0;      // largest per-pixel difference, 0 to 255
  double percent = 0.0;  // share of pixels differing by more than the tolerance
};

// Compares the first min(capture, reference) pixels in memory order; alpha does
// not take part. With `difference_picture`, fills it with one grey pixel per
// compared pixel: 8 x the pixel's largest channel difference, white from 32 up.
Difference compare_pixels(std::span<const uint8_t> capture_rgba, std::span<const uint8_t> reference_rgba,
                          double tolerance, std::vector<uint8_t>* difference_picture);

// The capture path with its extension replaced by "diff.png", or with
// ".diff.png" appended when it has none: shots/frame.png -> shots/frame.diff.png.
std::string difference_path(std::string_view capture_path);

// "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: out.diff.png",
// the path's control characters escaped; without the "| diff:" part when
// `diff_path` is empty (no difference picture was saved).
std::string compare_line(const Difference& difference, double tolerance, std::string_view diff_path);

// The whole comparison for the headless capture, after its "[capture]" line,
// reading the reference through the file open_reference opened: announces and
// performs a resize when the sizes differ, compares, writes the difference
// picture and prints the summary line to `out`. Returns the exit status the
// process ends with: 0; or 1 when the reference's data turns out not to decode
// or the file has changed since it was opened ("[compare] {path} doesn't
// open: {why}" on `err`, no difference picture), or the difference picture
// does not save (the summary line without its "| diff:" part on `out`, then
// "[kestro] the difference picture didn't save: {why}" on `err`).
int compare_reference(Reference& reference, const std::string& capture_path, uint32_t width, uint32_t height,
                      std::span<const uint8_t> rgba, double tolerance, std::FILE* out = stdout,
                      std::FILE* err = stderr);

// "[compare] {path} doesn't open: {why}\n", the path's control characters
// escaped.
std::string doesnt_open_line(std::string_view reference_path, std::string_view why);

// open_reference, then compare_reference; a reference that does not open is
// reported as compare_reference reports one whose data does not decode.
int compare_capture(const std::string& capture_path, const std::string& reference_path, uint32_t width, uint32_t height,
                    std::span<const uint8_t> rgba, double tolerance, std::FILE* out = stdout, std::FILE* err = stderr,
                    uint32_t max_side = kDefaultMaxPictureSide);

}  // namespace kestro
