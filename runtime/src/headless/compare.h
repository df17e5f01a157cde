// Comparison of a captured picture with a reference picture: the reference is
// decoded (PNG, JPEG or WebP, chosen by its extension), resized to the
// capture's size when the two differ, and compared per pixel; one summary line
// is printed and a grey difference picture is written next to the capture.
#pragma once

#include <cstdint>
#include <cstdio>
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

// "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: out.diff.png"
std::string compare_line(const Difference& difference, double tolerance, std::string_view diff_path);

// The whole comparison for the headless capture, after its "[capture]" line:
// loads the reference (on failure prints "[compare] {path} doesn't open" to
// `err` and returns 1), announces and performs a resize when the sizes differ,
// compares, writes the difference picture (a failure there is ignored) and
// prints the summary line to `out`. Returns the exit status the process ends
// with: 0, or 1 when the reference doesn't open. A reference claiming a side
// longer than `max_side` doesn't open.
int compare_capture(const std::string& capture_path, const std::string& reference_path, uint32_t width, uint32_t height,
                    std::span<const uint8_t> rgba, double tolerance, std::FILE* out = stdout, std::FILE* err = stderr,
                    uint32_t max_side = kDefaultMaxPictureSide);

}  // namespace kestro
