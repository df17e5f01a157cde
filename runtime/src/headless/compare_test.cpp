/*
 * Checks the comparison of a captured picture with its reference, from path names through resizing
 * and per-pixel figures to the printed lines and the difference picture on disk. The earlier tests
 * call one function at a time, against hand-worked tables or a plain recomputation. The later ones
 * write real files into a temporary directory, run the comparison with temporary streams standing
 * in for its output, and load the difference picture back. Random data comes from fixed seeds, so
 * a failure repeats. PNG bytes are assembled by hand where a case needs a file that an ordinary
 * encoder would not make, such as one lacking its last row.
 */
#include "runtime/src/headless/compare.h"

#include "runtime/src/base/test_files.h"
#include "runtime/src/images/test_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/src/images/png.h"

namespace kestro {
namespace {

using testing::encode_jpeg;
using testing::flat;
using testing::TempDir;
using testing::text_bytes;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- building reference files --------------------------------------------------

// --- names -------------------------------------------------------------------

TEST(Compare, ExtensionsAndKinds) {
  struct Case {
    const char* path;
    const char* extension;
    PictureKind kind;
    // The path of the difference picture: the capture's path with its extension, if it has one,
    // replaced by .diff.png.
    const char* difference;
  };
  // The extension follows the last dot of the last path component, so dir.v2/frame has none and
  // a.b.apng gives apng. A dot that begins the name starts no extension: .png keeps its whole name
  // and becomes .png.diff.png. A dot at the end goes with the empty extension, so frame. and frame
  // share frame.diff.png. The extension keeps its letter case, while the kind ignores it.
  const Case cases[] = {
      {"shots/frame.png", "png", PictureKind::Png, "shots/frame.diff.png"},
      {"frame", "", PictureKind::Unknown, "frame.diff.png"},
      {"ref.PNG", "PNG", PictureKind::Png, "ref.diff.png"},
      {"a.b.apng", "apng", PictureKind::Png, "a.b.diff.png"},
      {"ref.jpg", "jpg", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.JPEG", "JPEG", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.Jfif", "Jfif", PictureKind::Jpeg, "ref.diff.png"},
      {"ref.webp", "webp", PictureKind::Webp, "ref.diff.png"},
      {"ref.bmp", "bmp", PictureKind::Unknown, "ref.diff.png"},
      {"ref.pngx", "pngx", PictureKind::Unknown, "ref.diff.png"},
      {".png", "", PictureKind::Unknown, ".png.diff.png"},
      {"dir/.png", "", PictureKind::Unknown, "dir/.png.diff.png"},
      {"dir.v2/frame", "", PictureKind::Unknown, "dir.v2/frame.diff.png"},
      {"frame.", "", PictureKind::Unknown, "frame.diff.png"},
      {"/abs/out.png", "png", PictureKind::Png, "/abs/out.diff.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(picture_kind(c.path), c.kind) << c.path;
    EXPECT_EQ(difference_path(c.path), c.difference) << c.path;
  }
}

// A capture must not replace its reference, nor its difference picture; the
// paths are compared as the files they reach.
TEST(Compare, CapturePathsThatWouldReplaceTheReference) {
  TempDir dir;
  const std::string ref = dir.write("ref.png", text_bytes("reference"));
  // The folder must exist for sub/../ref.png to resolve: the system looks up sub before it steps
  // back out of it.
  fs::create_directory(dir.path / "sub");
  fs::create_symlink(dir.path / "ref.png", dir.path / "link.png");
  fs::create_hard_link(dir.path / "ref.png", dir.path / "hard.png");
  // This is the path derived for a capture named shot.png. It holds the same bytes as ref.png on
  // purpose: the "different files" row pairs shot.png with ref.png and must pass, so equal
  // contents alone don't make a clash.
  const std::string diff = dir.write("shot.diff.png", text_bytes("reference"));
  fs::create_symlink(dir.path / "shot.diff.png", dir.path / "diff-link.png");
  struct Case {
    const char* what;
    std::string capture;
    std::string reference;
    bool refused;
  };
  // Rows naming new.png or new.diff.png have no file on disk to identify, so the clash has to be
  // found from the paths themselves once sub/.. is folded away. The other refused rows reach an
  // existing file by two names.
  const Case cases[] = {
      {"the same spelling", ref, ref, true},
      {"through ./ and ..", dir.file("sub/../ref.png"), dir.file("./ref.png"), true},
      {"through a symlink", ref, dir.file("link.png"), true},
      {"a hard link", dir.file("hard.png"), ref, true},
      {"the difference picture", dir.file("shot.png"), diff, true},
      {"the difference picture through a symlink", dir.file("shot.png"), dir.file("diff-link.png"), true},
      {"the difference picture not yet written", dir.file("new.png"), dir.file("sub/../new.diff.png"), true},
      {"a capture not yet written", dir.file("new.png"), dir.file("sub/../new.png"), true},
      {"different files", dir.file("shot.png"), ref, false},
      {"a capture next to the reference", dir.file("ref2.png"), ref, false},
  };
  for (const Case& c : cases) {
    Status checked = check_capture_paths(c.capture, c.reference);
    // A Status is true on success, so !checked means the pair was refused.
    EXPECT_EQ(!checked, c.refused) << c.what;
  }
  // The message quotes both paths as they were given: link.png stays link.png instead of turning
  // into the file it leads to, so a user recognises the arguments.
  Status same = check_capture_paths(ref, dir.file("link.png"));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "--capture " + ref + " and --compare " + dir.file("link.png") +
                              " are the same file: the capture would replace its reference");
  // Here the derived path and the --compare path are spelled alike, which is why diff appears
  // twice in the expected text.
  Status difference = check_capture_paths(dir.file("shot.png"), diff);
  ASSERT_FALSE(difference);
  EXPECT_EQ(difference.error(), "the difference picture of --capture " + dir.file("shot.png") + " is " + diff +
                                    ", the --compare file " + diff + ": it would replace its reference");
}

// --- resizing ----------------------------------------------------------------

// A picture whose red channel carries the values and the others stay 0.
Picture red_values(uint32_t width, uint32_t height, std::vector<uint8_t> values) {
  // values needs one byte per pixel, row by row, so width * height of them; a shorter list would
  // make a Picture whose buffer doesn't match its sides.
  Picture p{width, height, {}};
  for (uint8_t v : values) p.rgba.insert(p.rgba.end(), {v, 0, 0, 255});
  return p;
}

// The inverse of red_values: the first byte of each four-byte pixel, in the same row order.
std::vector<uint8_t> reds(const Picture& p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < p.rgba.size(); i += 4) out.push_back(p.rgba[i]);
  return out;
}

// The expected values follow from pixel centres. Doubling 2 pixels puts output 1 at (1 + 0.5) / 2
// - 0.5 = 0.25, which is 0.25 from pixel 0 and 0.75 from pixel 1: weights 3/4 and 1/4, so {0, 100}
// gives 25. Halving 4 pixels puts output 0 at 0.5 under a tent of radius 2, with weights 3/4, 3/4,
// 1/4, or (3, 3, 1) / 7 once normalized: (3 * 0 + 3 * 70 + 140) / 7 = 50.
TEST(Compare, TentResize) {
  struct Case {
    const char* what;
    Picture source;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> expected_red;
  };
  // In the row of halves, {0, 2} gives 0.5 and 1.5 in the middle, which become 1 and 2. In the row
  // for both axes, the second output line mixes 3/4 of 0, 25, 75, 100 with 1/4 of 100, 125, 175,
  // 200, giving 25, 50, 100, 125.
  const Case cases[] = {
      // Upscaling by 2: weights (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
      {"row doubled", red_values(2, 1, {0, 100}), 4, 1, {0, 25, 75, 100}},
      {"column doubled", red_values(1, 2, {0, 100}), 1, 4, {0, 25, 75, 100}},
      {"halves round away from zero", red_values(2, 1, {0, 2}), 4, 1, {0, 1, 2, 2}},
      // Shrinking by 2 widens the tent: weights (3, 3, 1) / 7 and (1, 3, 3) / 7.
      {"row halved", red_values(4, 1, {0, 70, 140, 210}), 2, 1, {50, 160}},
      {"column halved", red_values(1, 4, {0, 70, 140, 210}), 1, 2, {50, 160}},
      {"both axes",
       red_values(2, 2, {0, 100, 100, 200}),
       4,
       4,
       {0, 25, 75, 100, 25, 50, 100, 125, 75, 100, 150, 175, 100, 125, 175, 200}},
      {"one pixel spread", red_values(1, 1, {77}), 3, 2, {77, 77, 77, 77, 77, 77}},
      {"same size untouched", red_values(3, 1, {1, 2, 3}), 3, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Picture out = resize_picture(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width) << c.what;
    EXPECT_EQ(out.height, c.height) << c.what;
    EXPECT_EQ(reds(out), c.expected_red) << c.what;
    // Constant channels must come through unchanged. Weights that didn't sum to 1, at the edges
    // above all, would pull alpha below 255.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      EXPECT_EQ(out.rgba[i + 1], 0) << c.what;
      EXPECT_EQ(out.rgba[i + 3], 255) << c.what;
    }
  }
}

// Rows streamed into the resize, as a reference's rows arrive, give the whole
// picture turned and resized: byte for byte where the shown rows and columns
// arrive in increasing order or the picture is enlarged along the axis where
// they arrive in decreasing order; within one step otherwise (the f32 sums
// then run the other way round).
TEST(Compare, StreamedResizeMatchesTheWholeResize) {
  std::mt19937 random(17);
  struct Size {
    uint32_t width, height;
  };
  // The second size is that of the picture as shown, after turning, and is not swapped for the
  // turned orientations. So 7x5 to 7x5 is a plain copy when upright, but a real resize from 5x7
  // when turned.
  const std::pair<Size, Size> pairs[] = {
      {{7, 5}, {7, 5}},     {{2, 1}, {4, 1}},   {{1, 2}, {1, 4}},      {{4, 4}, {2, 2}},    {{37, 23}, {64, 40}},
      {{64, 40}, {37, 23}}, {{16, 1}, {4, 64}}, {{1, 30}, {64, 1}},    {{100, 3}, {9, 50}}, {{3, 100}, {50, 9}},
      {{33, 33}, {32, 34}}, {{5, 80}, {5, 7}},  {{255, 61}, {40, 17}}, {{1, 1}, {3, 2}},
  };
  for (const auto& [source, target] : pairs) {
    Picture stored{source.width, source.height, Bytes(size_t{source.width} * source.height * 4)};
    // Alpha is random too, and is resized and compared like the colours.
    for (uint8_t& b : stored.rgba) b = static_cast<uint8_t>(random());
    for (uint8_t orientation = 1; orientation <= 8; ++orientation) {
      // The resize is told the stored size, the orientation and the shown target size before the
      // first row. It then takes each stored row once, from the top down, and is finished after
      // the last.
      RowResize resize = start_row_resize(stored.width, stored.height, orientation, target.width, target.height);
      for (uint32_t y = 0; y < stored.height; ++y) push_row(resize, stored.rgba.data() + size_t{y} * stored.width * 4);
      const Picture streamed = finish_row_resize(resize);
      const Picture shown = orient_picture(stored, orientation);
      const Picture expected = resize_picture(shown, target.width, target.height);
      // These stop the test on a mismatch, because the loop below indexes both buffers by the
      // expected length.
      ASSERT_EQ(streamed.width, target.width);
      ASSERT_EQ(streamed.height, target.height);
      ASSERT_EQ(streamed.rgba.size(), expected.rgba.size());
      // The axis along which the shown rows or columns arrive last to first.
      const bool decreasing = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
      // From orientation 5 on, a stored row becomes a shown column, so the axis along which the
      // rows arrive is the shown width instead of the height.
      const bool turned = orientation >= 5;
      const bool shrunk = turned ? shown.width > target.width : shown.height > target.height;
      // With 64x40 to 37x23, orientation 3 brings the rows bottom first and shrinks 40 to 23, so a
      // step of 1 is allowed. With 37x23 to 64x40, the same orientation enlarges 23 to 40 and must
      // match exactly.
      const int slack = decreasing && shrunk ? 1 : 0;
      // The worst byte is gathered first, so a bad resize fails with one line per picture instead
      // of one per byte.
      int worst = 0;
      for (size_t i = 0; i < expected.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int{streamed.rgba[i]} - int{expected.rgba[i]}));
      EXPECT_LE(worst, slack) << source.width << "x" << source.height << " to " << target.width << "x" << target.height
                              << ", orientation " << int{orientation};
    }
  }
}

// --- figures -----------------------------------------------------------------

TEST(Compare, Figures) {
  struct Case {
    const char* what;
    Bytes capture;
    Bytes reference;
    // A pixel counts towards percent when its largest channel difference is strictly greater than
    // this; a difference equal to it doesn't count.
    double tolerance;
    Difference expected;  // pixels, mean, max, percent
    Bytes grey;           // the grey level of each pixel of the difference picture
  };
  // In the mean row, the differences 10, 20 and 30 sum to 60 over 2 pixels of 3 channels, so the
  // mean is 10; the largest is 30, and 1 pixel of 2 gives 50%. The grey is 8 times the pixel's
  // largest difference, here 240, and stops at 255: 31 gives 248, while 32 would give 256. With no
  // pixels, the mean and percent are 0, not the NaN of 0 / 0.
  const Case cases[] = {
      {"identical", {1, 2, 3, 255, 4, 5, 6, 255}, {1, 2, 3, 255, 4, 5, 6, 255}, 2.0, {2, 0.0, 0, 0.0}, {0, 0}},
      {"one channel off by 3",
       {10, 10, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255},
       {10, 13, 10, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255},
       2.0,
       {4, 0.25, 3, 25.0},
       {24, 0, 0, 0}},
      {"off by 3 is not more than 3", {10, 10, 10, 255}, {10, 13, 10, 255}, 3.0, {1, 1.0, 3, 0.0}, {24}},
      {"alpha never counts", {10, 20, 30, 255}, {10, 20, 30, 0}, 2.0, {1, 0.0, 0, 0.0}, {0}},
      {"mean over all channels",
       {0, 0, 0, 255, 5, 5, 5, 255},
       {10, 20, 30, 255, 5, 5, 5, 255},
       2.0,
       {2, 10.0, 30, 50.0},
       {240, 0}},
      {"grey levels",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0, 31, 0, 0, 0, 0, 32, 0, 255, 255, 255, 0},
       0.5,
       {4, (1 + 31 + 32 + 765) / 12.0, 255, 100.0},
       {8, 248, 255, 255}},
      {"capture larger: the smaller count", {9, 9, 9, 255, 7, 7, 7, 255}, {9, 9, 9, 255}, 2.0, {1, 0.0, 0, 0.0}, {0}},
      {"nothing to compare", {}, {}, 2.0, {0, 0.0, 0, 0.0}, {}},
      {"negative tolerance counts every pixel", {1, 1, 1, 255}, {1, 1, 1, 255}, -1.0, {1, 0.0, 0, 100.0}, {0}},
  };
  for (const Case& c : cases) {
    Bytes picture = {99};  // replaced, not appended to
    Difference d = compare_pixels(c.capture, c.reference, c.tolerance, &picture);
    EXPECT_EQ(d.pixels, c.expected.pixels) << c.what;
    EXPECT_DOUBLE_EQ(d.mean, c.expected.mean) << c.what;
    EXPECT_EQ(d.max, c.expected.max) << c.what;
    EXPECT_DOUBLE_EQ(d.percent, c.expected.percent) << c.what;
    Bytes expected_picture;
    // The difference picture is opaque whatever the alphas compared, and its three colour channels
    // are equal.
    for (uint8_t v : c.grey) expected_picture.insert(expected_picture.end(), {v, v, v, 255});
    EXPECT_EQ(picture, expected_picture) << c.what;
    // The picture is optional: a null pointer asks for the figures alone, and the maximum must not
    // depend on that choice.
    Difference without_picture = compare_pixels(c.capture, c.reference, c.tolerance, nullptr);
    EXPECT_EQ(without_picture.max, d.max) << c.what;
  }
}

// Random pictures of many lengths (whole blocks of pixels and remainders)
// against the definitions computed plainly, per pixel.
TEST(Compare, FiguresMatchThePlainDefinitions) {
  std::mt19937 random(9);
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{8}, size_t{13},
                   size_t{1001}, size_t{70000}}) {
    Bytes capture(n * 4), reference(n * 4);
    for (size_t i = 0; i < n * 4; ++i) {
      capture[i] = static_cast<uint8_t>(random());
      // The low two bits of r choose between a large and a small difference, and the bits from 8
      // up give its size, so one draw serves both. For r >> 8 equal to 7, the small branch gives 7
      // % 9 - 4 = 3.
      const uint32_t r = random();
      // Mostly small differences, some large, either sign.
      const int delta = r % 4 == 0 ? static_cast<int>(r >> 8) % 256 : static_cast<int>((r >> 8) % 9) - 4;
      // Clamped, so that a sum past either end stays at that end instead of wrapping: 250 + 200
      // gives 255, a difference of 5. Alpha gets differences as well, which the figures must
      // ignore.
      reference[i] = static_cast<uint8_t>(std::clamp(int{capture[i]} + delta, 0, 255));
    }
    // The edges of the strict test. -1 counts each pixel, even an identical one; 0.5 separates
    // differences of 0 and 1; 254.5 counts only a difference of 255, and 255 counts none. A
    // comparison with NaN is false, so NaN counts none either.
    for (double tolerance : {-1.0, 0.0, 0.5, 2.0, 3.0, 31.0, 254.5, 255.0, std::nan("")}) {
      uint64_t sum = 0, over = 0;
      uint32_t max = 0;
      Bytes grey;
      for (size_t p = 0; p < n; ++p) {
        // The largest difference among the three colour channels decides for the pixel, so a pixel
        // off in several channels is counted once, though each channel adds to the sum.
        uint32_t m = 0;
        for (size_t c = 0; c < 3; ++c) {
          const uint32_t d = static_cast<uint32_t>(std::abs(int{capture[p * 4 + c]} - int{reference[p * 4 + c]}));
          sum += d;
          m = std::max(m, d);
        }
        max = std::max(max, m);
        if (static_cast<double>(m) > tolerance) ++over;
        // The limit is tested before multiplying: 8 * 32 is 256, which would wrap to 0 in a byte
        // and draw a large difference as black.
        const uint8_t v = m <= 31 ? static_cast<uint8_t>(8 * m) : 255;
        grey.insert(grey.end(), {v, v, v, 255});
      }
      // At least 1, so that the empty picture expects a mean and percent of 0 instead of dividing
      // by zero.
      const double count = static_cast<double>(std::max<size_t>(n, 1));
      Bytes picture;
      const Difference d = compare_pixels(capture, reference, tolerance, &picture);
      EXPECT_EQ(d.pixels, n);
      EXPECT_DOUBLE_EQ(d.mean, static_cast<double>(sum) / (3.0 * count)) << n << " pixels";
      EXPECT_EQ(d.max, max) << n << " pixels";
      EXPECT_DOUBLE_EQ(d.percent, 100.0 * static_cast<double>(over) / count) << n << " pixels, tolerance " << tolerance;
      EXPECT_EQ(picture, grey) << n << " pixels";
    }
  }
}

// The figures are rounded to three decimals (1.23456 prints as 1.235), while the tolerance is
// printed without padding, as 2 or 0.5. The pixel count, the first value of each Difference,
// doesn't appear. The line carries its own newline.
TEST(Compare, SummaryLine) {
  struct Case {
    Difference difference;
    double tolerance;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {{4, 0.0, 0, 0.0},
       2.0,
       "out.diff.png",
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: out.diff.png\n"},
      {{4, 1.23456, 37, 12.3456},
       0.5,
       "shots/frame.diff.png",
       "[compare] mean 1.235 / 255, max 37, 12.346% of pixels differ by more than 0.5 | diff: shots/frame.diff.png\n"},
      {{9, 255.0, 255, 100.0},
       0.0,
       "f.diff.png",
       "[compare] mean 255.000 / 255, max 255, 100.000% of pixels differ by more than 0 | diff: f.diff.png\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_line(c.difference, c.tolerance, c.path), c.expected);
}

// --- the whole comparison ------------------------------------------------------

std::string read_all(std::FILE* file) {
  // The stream has just been written and stands at its end. Rewinding goes back to the start, and
  // is also the repositioning C requires between writing and reading one stream.
  std::rewind(file);
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

struct CompareRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the whole comparison with temporary files as its two output streams, so the tests can check
// the exact text. Both are read back before they are closed, since a temporary file disappears
// with its stream.
CompareRun run_compare(const std::string& capture_path, const std::string& reference_path, const Picture& capture,
                       double tolerance) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status =
      compare_capture(capture_path, reference_path, capture.width, capture.height, capture.rgba, tolerance, out, err);
  CompareRun run{status, read_all(out), read_all(err)};
  std::fclose(out);
  std::fclose(err);
  return run;
}

TEST(Compare, WholeComparison) {
  TempDir dir;
  const Picture capture = flat(4, 2, {200, 100, 50, 255});
  // One channel of one pixel in 8 is off by 1. The mean is 1 / (8 * 3), printed as 0.042, one
  // pixel in 8 is 12.500%, and that pixel's grey is 8 * 1.
  Picture off_by_one = capture;
  off_by_one.rgba[0] = 201;
  ASSERT_TRUE(write_png(dir.file("same.png"), 4, 2, capture.rgba));
  ASSERT_TRUE(write_png(dir.file("off.png"), 4, 2, off_by_one.rgba));
  // The flat colour of the capture, so enlarging it to 4x2 adds no difference and the figures stay
  // 0.
  ASSERT_TRUE(write_png(dir.file("half.png"), 2, 1, flat(2, 1, {200, 100, 50, 255}).rgba));
  // The row that reads this expects a maximum of 0, which relies on this flat colour surviving
  // JPEG's lossy coding; a picture with detail would need looser figures.
  dir.write("ref.jpg", encode_jpeg(capture));
  dir.write("text.png", text_bytes("hello"));
  // A regular file in the place of a folder makes any path below it impossible to create, which is
  // how the write failures are provoked.
  dir.write("blocker", text_bytes("a file where a directory would be"));
  // The messages must show this newline as a backslash and an n, so that each complaint stays on
  // one line.
  dir.write("new\nblocker", text_bytes("a file with a newline in its name where a directory would be"));

  struct Case {
    const char* what;
    std::string capture_path;
    std::string reference;
    double tolerance;
    int status;
    std::string out;
    // The whole expected text, unless it ends in ": "; then only the start is compared.
    std::string err;
    std::optional<Bytes> diff_grey;  // absent: no difference picture is written
  };
  const std::string d = dir.path.string() + "/";
  // The folder of sub/shot.png isn't made by this test, so that row also needs the comparison to
  // create it for the difference picture. The rows whose reference doesn't open expect no figures
  // at all, whereas a failed write of the picture comes after the figures and still gives status
  // 1.
  const Case cases[] = {
      {"identical", d + "shot.png", d + "same.png", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "shot.diff.png\n", "",
       Bytes(8, 0)},
      {"one pixel off", d + "sub/shot.png", d + "off.png", 0.5, 0,
       "[compare] mean 0.042 / 255, max 1, 12.500% of pixels differ by more than 0.5 | diff: " + d +
           "sub/shot.diff.png\n",
       "", Bytes{8, 0, 0, 0, 0, 0, 0, 0}},
      {"half-size reference", d + "frame", d + "half.png", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "frame.diff.png\n",
       "[compare] the reference is (2, 1), the capture 4x2: resizing the reference\n", Bytes(8, 0)},
      {"jpeg reference", d + "j.png", d + "ref.jpg", 2.0, 0,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2 | diff: " + d + "j.diff.png\n", "",
       Bytes(8, 0)},
      {"text named png", d + "t.png", d + "text.png", 2.0, 1, "",
       "[compare] " + d + "text.png doesn't open: not a PNG, JPEG or WebP file\n", std::nullopt},
      {"missing reference", d + "m.png", d + "nothing.webp", 2.0, 1, "",
       "[compare] " + d + "nothing.webp doesn't open: no such file\n", std::nullopt},
      {"a directory", d + "m.png", dir.path.string(), 2.0, 1, "",
       "[compare] " + dir.path.string() + " doesn't open: a directory\n", std::nullopt},
      {"inside a file", d + "m.png", d + "blocker/ref.png", 2.0, 1, "",
       "[compare] " + d + "blocker/ref.png doesn't open: no such file\n", std::nullopt},
      {"a newline in the name", d + "n.png", d + "new\nline.png", 2.0, 1, "",
       "[compare] " + d + "new\\nline.png doesn't open: no such file\n", std::nullopt},
      // The figures stand; no line claims the picture was saved.
      {"difference picture can't be written", d + "blocker/shot.png", d + "same.png", 2.0, 1,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2\n",
       "[kestro] the difference picture didn't save: ", std::nullopt},
      {"difference picture can't be written, resized reference", d + "blocker/shot.png", d + "half.png", 2.0, 1,
       "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2\n",
       "[compare] the reference is (2, 1), the capture 4x2: resizing the reference\n"
       "[kestro] the difference picture didn't save: ",
       std::nullopt},
      {"difference picture can't be written, a newline in the folder's name", d + "new\nblocker/shot.png",
       d + "same.png", 2.0, 1, "[compare] mean 0.000 / 255, max 0, 0.000% of pixels differ by more than 2\n",
       "[kestro] the difference picture didn't save: " + d + "new\\nblocker: ", std::nullopt},
  };
  for (const Case& c : cases) {
    CompareRun run = run_compare(c.capture_path, c.reference, capture, c.tolerance);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    // A failed write's reason is the writer's: only the line's start is fixed.
    if (c.err.ends_with(": "))
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.what;
    else
      EXPECT_EQ(run.err, c.err) << c.what;
    std::string diff_path = difference_path(c.capture_path);
    auto diff = load_picture(diff_path);
    // Loading is tried for the failing rows too, where it must fail: no difference picture may be
    // left behind. The assertion also guards the uses of diff below.
    ASSERT_EQ(diff.ok(), c.diff_grey.has_value()) << c.what;
    if (!c.diff_grey) continue;
    // The difference picture has the capture's size, even where the reference was 2x1.
    EXPECT_EQ(diff->width, 4u);
    EXPECT_EQ(diff->height, 2u);
    Bytes expected;
    for (uint8_t v : *c.diff_grey) expected.insert(expected.end(), {v, v, v, 255});
    EXPECT_EQ(diff->rgba, expected) << c.what;
  }
}

// --- PNG references read row by row ----------------------------------------------

void append_chunk(Bytes& out, const char* type, const Bytes& data) {
  // PNG stores its integers with the highest byte first, whatever the machine's own order.
  auto put32 = [&](uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v)});
  };
  put32(static_cast<uint32_t>(data.size()));
  // Marks where the type begins, because the checksum covers the type and the data but not the
  // length before them. It is an index, not a pointer, since the insertions below may move the
  // buffer.
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(4 + data.size()))));
}

// An 8-bit PNG of `channels` (3 or 4) per pixel holding the first `rows` rows
// of `picture` (filter byte 0), with a tRNS chunk when `trns`.
Bytes png_of(const Picture& picture, size_t channels, uint32_t rows, bool trns) {
  // The uncompressed image data: each row is preceded by its filter byte, so a row takes 1 + width
  // * channels bytes.
  Bytes lines;
  for (uint32_t y = 0; y < rows; ++y) {
    lines.push_back(0);
    for (uint32_t x = 0; x < picture.width; ++x)
      for (size_t c = 0; c < channels; ++c) lines.push_back(picture.rgba[(size_t{y} * picture.width + x) * 4 + c]);
  }
  // Room for the worst case, so compression can't run out of space. compress2 then sets size to
  // the bytes used, and the resize drops the rest.
  uLongf size = compressBound(static_cast<uLong>(lines.size()));
  Bytes stream(size);
  EXPECT_EQ(compress2(stream.data(), &size, lines.data(), static_cast<uLong>(lines.size()), 6), Z_OK);
  stream.resize(size);
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr(13, 0);
  // The header states the picture's full height even when fewer rows were stored. Passing height -
  // 1 rows thus makes a file whose header reads well and whose data ends one row early.
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(picture.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(picture.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = channels == 4 ? 6 : 2;
  append_chunk(out, "IHDR", ihdr);
  // Placed before the image data, as PNG orders it. With 4 channels the pixels already carry
  // alpha, so the chunk doesn't belong there, and that is what makes it stray.
  if (trns) append_chunk(out, "tRNS", Bytes{0, 1, 0, 2, 0, 3});
  append_chunk(out, "IDAT", stream);
  append_chunk(out, "IEND", {});
  return out;
}

// A same-size PNG reference is read row by row and its difference picture
// written as it is made; what comes out is what the whole-picture comparison
// gives, and a reference the row reader refuses is decoded whole instead.
TEST(Compare, RowByRowReferencesGiveTheWholeComparisonsResult) {
  TempDir dir;
  const uint32_t width = 300, height = 200;
  std::mt19937 random(5);
  Picture capture{width, height, Bytes(size_t{width} * height * 4)};
  // A row is 300 * 4 = 1200 bytes, so i / 1200 is the row number, 0 to 199. With noise of 0 to 7 a
  // colour reaches at most 206 and doesn't wrap, and each row differs enough that reading the
  // wrong one would show.
  for (size_t i = 0; i < capture.rgba.size(); ++i)
    capture.rgba[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (i / 1200) + (random() & 7));
  Picture reference = capture;
  // About one byte in 7 moves by 0 to 4, and about one in 301 is replaced outright. As 301 is a
  // multiple of 7, a replaced byte was stepped first and the step is overwritten. Alpha changes as
  // well.
  for (size_t i = 0; i < reference.rgba.size(); ++i) {
    const uint32_t r = random();
    if (r % 7 == 0) reference.rgba[i] = static_cast<uint8_t>(reference.rgba[i] + (r >> 8) % 5);
    if (r % 301 == 0) reference.rgba[i] = static_cast<uint8_t>(r >> 16);
  }
  // An RGB file can't hold the reference's alpha, so its case is built from an opaque copy. The
  // figures ignore alpha, so both versions share the same expected result.
  Picture opaque = reference;
  for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  Bytes ours;
  ASSERT_TRUE(write_png(dir.file("ours.png"), width, height, reference.rgba));
  {
    std::string text = testing::read_file(dir.file("ours.png"));
    ours.assign(text.begin(), text.end());
  }

  struct Case {
    const char* what;
    Bytes file;
    bool opens;
  };
  const Case cases[] = {
      {"the runtime's own PNG", ours, true},
      {"RGB", png_of(opaque, 3, height, false), true},
      {"a stray tRNS chunk: decoded whole", png_of(reference, 4, height, true), true},
      {"data a row short", png_of(reference, 4, height - 1, false), false},
      {"data cut short",
       [&] {
         Bytes file = png_of(reference, 4, height, false);
         // Cuts away the 12-byte end chunk and the last 188 bytes of the image data chunk. The
         // header stays whole, so the fault appears only once rows are being read.
         file.resize(file.size() - 200);
         return file;
       }(),
       false},
  };
  // Counts on across the tolerances, so each run has its own reference and capture names and can't
  // find a difference picture left by an earlier run.
  int n = 0;
  for (double tolerance : {2.0, 0.5, 40.0}) {
    Bytes difference;
    // The reference result, made from the two whole pictures in memory; the file cases that open
    // must reproduce its figures and its picture byte for byte.
    const Difference expected = compare_pixels(capture.rgba, reference.rgba, tolerance, &difference);
    for (const Case& c : cases) {
      const std::string reference_path = dir.write("ref" + std::to_string(n) + ".png", c.file);
      const std::string capture_path = dir.file("shot" + std::to_string(n++) + ".png");
      const std::string diff_path = difference_path(capture_path);
      CompareRun run = run_compare(capture_path, reference_path, capture, tolerance);
      EXPECT_EQ(run.status, c.opens ? 0 : 1) << c.what;
      // Rows may have been compared before a short file gives itself away, yet no figures may be
      // printed for it.
      EXPECT_EQ(run.out, c.opens ? compare_line(expected, tolerance, diff_path) : "") << c.what;
      const std::string refused = "[compare] " + reference_path + " doesn't open: ";
      if (c.opens)
        EXPECT_EQ(run.err, "") << c.what;
      else
        EXPECT_EQ(run.err.substr(0, refused.size()), refused) << c.what;
      auto diff = load_picture(diff_path);
      ASSERT_EQ(diff.ok(), c.opens) << c.what;
      if (!c.opens) continue;
      EXPECT_EQ(diff->width, width);
      EXPECT_EQ(diff->height, height);
      EXPECT_EQ(diff->rgba, difference) << c.what << ", tolerance " << tolerance;
    }
  }
}

// A reference rewritten in place after it was opened (the same file, as
// `cp new.png ref.png` leaves it), whatever it then holds, does not open: the
// comparison reads no row past the capture's and reports no figures of
// another picture, nor of a mix of the two.
TEST(Compare, AReferenceRewrittenAfterItWasOpenedDoesNotOpen) {
  TempDir dir;
  const uint32_t width = 32, height = 20;
  const Picture capture = flat(width, height, {200, 100, 50, 255});
  const Picture other = flat(width, height, {10, 20, 30, 255});
  // With a chunk of 2 MB before its image data, which lies past the bytes held
  // from the opening.
  auto padded = [](Bytes png) {
    // The 8-byte signature, then the header chunk: 4 bytes of length, 4 of type, 13 of data and 4
    // of checksum.
    const size_t after_ihdr = 8 + 25;
    Bytes chunk;
    // The lower-case first letter marks the chunk as ancillary, so a PNG decoder that doesn't know
    // the type skips it and still opens the picture.
    append_chunk(chunk, "zzZz", Bytes(2 << 20, 7));
    png.insert(png.begin() + static_cast<ptrdiff_t>(after_ihdr), chunk.begin(), chunk.end());
    return png;
  };
  const Bytes same = png_of(capture, 4, height, false);
  const Bytes changed = png_of(other, 4, height, false);
  // If its header were believed after the rewrite, a row would be 4000 * 4 = 16000 bytes of RGBA
  // against the capture's 32 * 4 = 128.
  const Bytes huge = png_of(flat(4000, 4000, {1, 2, 3, 255}), 3, 4000, false);
  // Its size differs from the capture's, so this reference goes through the resize instead of the
  // same-size comparison.
  const Bytes half = png_of(flat(width / 2, height / 2, {200, 100, 50, 255}), 4, height / 2, false);
  struct Case {
    const char* what;
    Bytes before;
    Bytes after;
  };
  const Case cases[] = {
      {"the same size, other pixels", same, changed},
      {"a picture of 4000x4000", same, huge},
      {"an empty file", same, {}},
      {"image data past the bytes held, other pixels", padded(same), padded(changed)},
      {"image data past the bytes held, a picture of 4000x4000", padded(same), huge},
      {"a half-size picture, resized, then one of 4000x4000", half, huge},
      {"a JPEG, then a PNG of 4000x4000", encode_jpeg(capture), huge},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The name ends in .png even for the case that starts as a JPEG, which must still open: the
    // contents decide, not the name.
    const std::string reference_path = dir.write("ref" + std::to_string(n) + ".png", c.before);
    const std::string capture_path = dir.file("shot" + std::to_string(n++) + ".png");
    // Written a while ago, as references are.
    fs::last_write_time(reference_path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The reference stays open across the rewrite below. Its modification time was set an hour
    // back, so the rewrite moves that time clearly, even on a file system with coarse timestamps.
    auto reference = open_reference(reference_path);
    ASSERT_TRUE(reference) << c.what << ": " << reference.error();
    struct stat opened {};
    ASSERT_EQ(::stat(reference_path.c_str(), &opened), 0);
    {
      // Truncating keeps the same file under the open reference. The stream closes at the end of
      // this block, so its bytes are written out before the comparison starts.
      std::ofstream rewrite(reference_path, std::ios::binary | std::ios::trunc);
      rewrite.write(reinterpret_cast<const char*>(c.after.data()), static_cast<std::streamsize>(c.after.size()));
    }
    struct stat rewritten {};
    ASSERT_EQ(::stat(reference_path.c_str(), &rewritten), 0);
    // Were the rewrite to make a new file, the open reference would go on seeing the old one and
    // the case would test nothing.
    ASSERT_EQ(rewritten.st_ino, opened.st_ino) << c.what << ": the rewrite made another file";
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The capture equals the picture first stored in several cases, so a comparison made from
    // bytes kept since the opening would report a perfect match. The change must be noticed even
    // then.
    const int status = compare_reference(reference.value(), capture_path, width, height, capture.rgba, 2.0, out, err);
    const std::string printed = read_all(out), complaint = read_all(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(printed, "") << c.what;
    EXPECT_EQ(complaint, "[compare] " + reference_path + " doesn't open: the file changed while it was read\n")
        << c.what;
    // Nothing may remain at the difference picture's path, even if writing it had begun before the
    // change was found.
    EXPECT_FALSE(fs::exists(difference_path(capture_path))) << c.what;
  }
}

}  // namespace
}  // namespace kestro
