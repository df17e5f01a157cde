#include "runtime/src/headless/compare.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "runtime/src/base/file_write.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"
#include "runtime/src/images/png.h"

namespace kestro {
namespace {

// --- resizing ----------------------------------------------------------------

// The source samples and normalised weights of each destination sample along
// one axis.
struct AxisTaps {
  std::vector<uint32_t> first;   // first source sample, per destination sample
  std::vector<uint32_t> count;   // number of source samples
  std::vector<uint32_t> offset;  // start of the weights in `weights`
  std::vector<float> weights;
};

AxisTaps axis_taps(uint32_t source_size, uint32_t destination_size) {
  AxisTaps taps;
  taps.first.resize(destination_size);
  taps.count.resize(destination_size);
  taps.offset.resize(destination_size);
  const float ratio = static_cast<float>(source_size) / static_cast<float>(destination_size);
  const float scale = std::max(ratio, 1.0f);
  for (uint32_t i = 0; i < destination_size; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    int64_t left = static_cast<int64_t>(std::floor(centre - scale));
    left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(source_size) - 1);
    int64_t right = static_cast<int64_t>(std::ceil(centre + scale));
    right = std::clamp<int64_t>(right, left + 1, source_size);
    taps.first[i] = static_cast<uint32_t>(left);
    taps.count[i] = static_cast<uint32_t>(right - left);
    taps.offset[i] = static_cast<uint32_t>(taps.weights.size());
    float sum = 0.0f;
    for (int64_t j = left; j < right; ++j) {
      float distance = std::fabs(static_cast<float>(j) + 0.5f - centre) / scale;
      float w = std::max(0.0f, 1.0f - distance);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0f)
      for (uint32_t k = 0; k < taps.count[i]; ++k) taps.weights[taps.offset[i] + k] /= sum;
  }
  return taps;
}

// One output sample of the horizontal pass of resize_picture: the taps of
// destination sample x over a row of f32 RGBA samples, rounded and clamped.
inline void resample_pixel(const float* src_row, const AxisTaps& columns, uint32_t x, uint8_t* dst) {
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t k = 0; k < columns.count[x]; ++k) {
    const float w = columns.weights[columns.offset[x] + k];
    const float* src = src_row + static_cast<size_t>(columns.first[x] + k) * 4;
    for (int c = 0; c < 4; ++c) sum[c] += src[c] * w;
  }
  for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>(std::round(std::clamp(sum[c], 0.0f, 255.0f)));
}

}  // namespace

// One axis of the resize, fed its source samples one at a time (each a vector
// of `floats` values: a whole row or column of RGBA), in increasing or
// decreasing order. Each destination sample is handed on as soon as its last
// source sample has come. Enlarging (a destination sample takes at most three
// source samples): the last few source samples are kept and each destination
// sample is summed from them in increasing order. Shrinking: each source
// sample is added at once to the few destination samples it falls in.
struct AxisStream {
  AxisTaps taps;
  std::vector<uint32_t> last;  // per destination sample: its last source sample
  size_t floats = 0;
  bool decreasing = false;
  bool window = false;
  uint32_t capacity = 0;                 // window: source samples kept
  std::vector<float> kept;               // window: capacity x floats
  std::vector<float> sum;                // window: the destination sample being summed
  std::vector<std::vector<float>> sums;  // shrinking: per slot, a destination sample's running sum
  std::vector<int32_t> slot_of;          // shrinking: per destination sample, its slot or -1
  std::vector<int32_t> free_slots;
};

struct ResizeState {
  bool same_size = false;   // the shown picture has the capture's size: pixels are placed
  bool turned = false;      // orientations 5 to 8: stored rows are shown as columns
  AxisStream first;         // along the shown picture's rows (not turned) or columns (turned)
  AxisTaps across;          // not turned: the horizontal taps; turned: the vertical taps within a stored row
  std::vector<float> item;  // the current stored row or column's values, f32
};

void ResizeStateDeleter::operator()(ResizeState* state) const { delete state; }

namespace {

AxisStream make_axis(uint32_t source_size, uint32_t destination_size, size_t floats, bool decreasing) {
  AxisStream a;
  a.taps = axis_taps(source_size, destination_size);
  a.last.resize(destination_size);
  uint32_t widest = 1;
  for (uint32_t i = 0; i < destination_size; ++i) {
    a.last[i] = a.taps.first[i] + a.taps.count[i] - 1;
    widest = std::max(widest, a.taps.count[i]);
  }
  a.floats = floats;
  a.decreasing = decreasing;
  a.window = source_size <= destination_size;
  if (a.window) {
    a.capacity = widest;
    a.kept.resize(static_cast<size_t>(widest) * floats);
    a.sum.resize(floats);
  } else {
    a.slot_of.assign(destination_size, -1);
  }
  return a;
}

// Source sample `index` arrives; `emit(i, values)` receives each destination
// sample it completes.
template <typename Emit>
void axis_push(AxisStream& a, uint32_t index, const float* item, Emit&& emit) {
  const AxisTaps& t = a.taps;
  const size_t n = a.floats;
  if (a.window) {
    std::copy(item, item + n, a.kept.begin() + static_cast<ptrdiff_t>((index % a.capacity) * n));
    // Complete: increasing, the destination samples whose last source sample
    // this is; decreasing, those whose first it is.
    const std::vector<uint32_t>& key = a.decreasing ? t.first : a.last;
    auto [begin, end] = std::equal_range(key.begin(), key.end(), index);
    for (auto at = begin; at != end; ++at) {
      const auto i = static_cast<uint32_t>(at - key.begin());
      std::fill(a.sum.begin(), a.sum.end(), 0.0f);
      for (uint32_t k = 0; k < t.count[i]; ++k) {
        const float w = t.weights[t.offset[i] + k];
        const float* src = a.kept.data() + static_cast<size_t>((t.first[i] + k) % a.capacity) * n;
        float* dst = a.sum.data();
        for (size_t c = 0; c < n; ++c) dst[c] += src[c] * w;
      }
      emit(i, a.sum.data());
    }
    return;
  }
  // The destination samples this source sample falls in: first <= index <= last.
  const auto lo = static_cast<uint32_t>(std::lower_bound(a.last.begin(), a.last.end(), index) - a.last.begin());
  const auto hi = static_cast<uint32_t>(std::upper_bound(t.first.begin(), t.first.end(), index) - t.first.begin());
  for (uint32_t i = lo; i < hi; ++i) {
    int32_t& slot = a.slot_of[i];
    if (slot < 0) {
      if (a.free_slots.empty()) {
        a.free_slots.push_back(static_cast<int32_t>(a.sums.size()));
        a.sums.emplace_back(n);
      }
      slot = a.free_slots.back();
      a.free_slots.pop_back();
      std::fill(a.sums[static_cast<size_t>(slot)].begin(), a.sums[static_cast<size_t>(slot)].end(), 0.0f);
    }
    float* dst = a.sums[static_cast<size_t>(slot)].data();
    const float w = t.weights[t.offset[i] + (index - t.first[i])];
    for (size_t c = 0; c < n; ++c) dst[c] += item[c] * w;
    if (index == (a.decreasing ? t.first[i] : a.last[i])) {
      emit(i, dst);
      a.free_slots.push_back(slot);
      slot = -1;
    }
  }
}

// --- comparing ---------------------------------------------------------------

// Pixels compared per thread at the least.
constexpr size_t kPixelsPerThread = size_t{1} << 20;

struct PartialDifference {
  uint64_t sum = 0;
  uint64_t over = 0;
  uint32_t max = 0;
};

// The smallest pixel difference that counts as over the tolerance (256: none
// does); a NaN tolerance counts none.
uint32_t over_tolerance_from(double tolerance) {
  uint32_t m = 0;
  while (m < 256 && !(static_cast<double>(m) > tolerance)) ++m;
  return m;
}

// Compares `count` pixels; writes their grey difference pixels when
// `difference` is not null.
void compare_run(const uint8_t* __restrict capture, const uint8_t* __restrict reference, size_t count,
                 uint32_t over_from, uint8_t* __restrict difference, PartialDifference& out) {
  uint64_t sum = 0, over = 0;
  uint32_t max = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time: per-byte differences, alpha masked off; their sum;
  // m in the low byte of each pixel's lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_set1_epi32(0x00ffffff);
  const __m128i low_byte = _mm_set1_epi32(0xff);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i white = _mm_set1_epi32(255);
  const __m128i over_above = _mm_set1_epi32(static_cast<int>(over_from) - 1);
  __m128i sums = zero, maxima = zero, counts = zero;
  for (size_t block = 0; i + 4 <= count; i += 4, ++block) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(capture + i * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + i * 4));
    const __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), colour);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(d, zero));
    __m128i m = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
    m = _mm_and_si128(_mm_max_epu8(m, _mm_srli_epi32(d, 16)), low_byte);
    maxima = _mm_max_epu8(maxima, m);
    counts = _mm_sub_epi32(counts, _mm_cmpgt_epi32(m, over_above));
    if (difference) {
      // 8 x m for m up to 31, 255 from 32 up, in all three colour bytes.
      const __m128i v = _mm_min_epi16(_mm_slli_epi32(m, 3), white);
      const __m128i grey =
          _mm_or_si128(_mm_or_si128(v, _mm_slli_epi32(v, 8)), _mm_or_si128(_mm_slli_epi32(v, 16), opaque));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(difference + i * 4), grey);
    }
    if (block % (size_t{1} << 30) == (size_t{1} << 30) - 1 || i + 8 > count) {
      // Emptied before a lane's count could overflow, and at the end.
      alignas(16) uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
      over += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
      counts = zero;
    }
  }
  alignas(16) uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
  sum = halves[0] + halves[1];
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), maxima);
  for (uint8_t v : bytes) max = std::max<uint32_t>(max, v);
#endif
  for (; i < count; ++i) {
    const uint8_t* a = capture + i * 4;
    const uint8_t* b = reference + i * 4;
    const uint32_t d0 = static_cast<uint32_t>(std::abs(int{a[0]} - int{b[0]}));
    const uint32_t d1 = static_cast<uint32_t>(std::abs(int{a[1]} - int{b[1]}));
    const uint32_t d2 = static_cast<uint32_t>(std::abs(int{a[2]} - int{b[2]}));
    const uint32_t m = std::max(d0, std::max(d1, d2));
    sum += d0 + d1 + d2;
    max = std::max(max, m);
    over += m >= over_from ? 1u : 0u;
    if (difference) {
      const uint8_t v = m >= 32 ? 255 : static_cast<uint8_t>(8 * m);
      uint8_t* g = difference + i * 4;
      g[0] = v;
      g[1] = v;
      g[2] = v;
      g[3] = 255;
    }
  }
  out = PartialDifference{sum, over, max};
}

void add_partial(PartialDifference& total, const PartialDifference& part) {
  total.sum += part.sum;
  total.over += part.over;
  total.max = std::max(total.max, part.max);
}

Difference figures(const PartialDifference& total, uint64_t pixels) {
  Difference d;
  d.pixels = pixels;
  const double count = static_cast<double>(std::max<uint64_t>(pixels, 1));
  d.mean = static_cast<double>(total.sum) / (3.0 * count);
  d.max = total.max;
  d.percent = 100.0 * static_cast<double>(total.over) / count;
  return d;
}

struct StreamedComparison {
  Difference difference;
  std::vector<uint8_t> png;  // the difference picture's file
};

// The comparison with a same-size PNG reference read a row at a time, each
// difference row compressed as it is made: neither the reference nor the
// difference picture is ever held whole. Nothing when the reference's image
// data turns out faulty (the caller then decodes it the usual way, which
// decides whether it opens).
std::optional<StreamedComparison> compare_streamed(PngRows& reference, std::span<const uint8_t> capture,
                                                   double tolerance) {
  const uint32_t width = reference.width, height = reference.height;
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const uint32_t over_from = over_tolerance_from(tolerance);
  PartialDifference total;
  auto png = encode_png_rows(width, height, [&](uint32_t y, uint8_t* difference_row) {
    const uint8_t* reference_row = read_png_row(reference);
    if (!reference_row) return false;
    PartialDifference part;
    compare_run(capture.data() + row_bytes * y, reference_row, width, over_from, difference_row, part);
    add_partial(total, part);
    return true;
  });
  if (!png || !png_rows_end(reference)) return std::nullopt;
  return StreamedComparison{figures(total, static_cast<uint64_t>(width) * height), std::move(png.value())};
}

}  // namespace

Status check_capture_paths(const std::string& capture_path, const std::string& reference_path) {
  if (same_file(capture_path, reference_path))
    return Failure{"--capture " + escaped(capture_path) + " and --compare " + escaped(reference_path) +
                   " are the same file: the capture would replace its reference"};
  const std::string diff = difference_path(capture_path);
  if (same_file(diff, reference_path))
    return Failure{"the difference picture of --capture " + escaped(capture_path) + " is " + escaped(diff) +
                   ", the --compare file " + escaped(reference_path) + ": it would replace its reference"};
  return ok_status();
}

Picture resize_picture(const Picture& picture, uint32_t width, uint32_t height) {
  if (picture.width == width && picture.height == height) return picture;
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0) return out;

  // Vertically, into f32 rows of the source width.
  const AxisTaps rows = axis_taps(picture.height, height);
  const size_t source_row = static_cast<size_t>(picture.width) * 4;
  std::vector<float> vertical(source_row * height);
  for (uint32_t y = 0; y < height; ++y) {
    float* dst = vertical.data() + source_row * y;
    for (uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[rows.offset[y] + k];
      const uint8_t* src = picture.rgba.data() + source_row * (rows.first[y] + k);
      for (size_t c = 0; c < source_row; ++c) dst[c] += static_cast<float>(src[c]) * w;
    }
  }

  // Horizontally, rounded and clamped to 8 bits.
  const AxisTaps columns = axis_taps(picture.width, width);
  for (uint32_t y = 0; y < height; ++y) {
    const float* src_row = vertical.data() + source_row * y;
    uint8_t* dst_row = out.rgba.data() + static_cast<size_t>(width) * 4 * y;
    for (uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t k = 0; k < columns.count[x]; ++k) {
        const float w = columns.weights[columns.offset[x] + k];
        const float* src = src_row + static_cast<size_t>(columns.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += src[c] * w;
      }
      for (int c = 0; c < 4; ++c)
        dst_row[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] =
            static_cast<uint8_t>(std::round(std::clamp(sum[c], 0.0f, 255.0f)));
    }
  }
  return out;
}

RowResize start_row_resize(uint32_t stored_width, uint32_t stored_height, uint8_t orientation, uint32_t width,
                           uint32_t height) {
  RowResize r;
  r.stored_width = stored_width;
  r.stored_height = stored_height;
  r.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  r.out.width = width;
  r.out.height = height;
  r.out.rgba.resize(static_cast<size_t>(width) * height * 4);
  r.state.reset(new ResizeState);
  ResizeState& s = *r.state;
  uint32_t shown_width = 0, shown_height = 0;
  oriented_size(stored_width, stored_height, r.orientation, shown_width, shown_height);
  s.turned = r.orientation >= 5;
  s.same_size = shown_width == width && shown_height == height;
  if (s.same_size || width == 0 || height == 0 || stored_width == 0 || stored_height == 0) return r;
  const bool decreasing = r.orientation == 3 || r.orientation == 4 || r.orientation == 6 || r.orientation == 7;
  if (!s.turned) {
    // Stored rows are shown rows: vertically as they come, then horizontally.
    s.first = make_axis(shown_height, height, size_t{shown_width} * 4, decreasing);
    s.across = axis_taps(shown_width, width);
    s.item.resize(size_t{shown_width} * 4);
  } else {
    // Stored rows are shown columns: each is filtered vertically at once
    // (down the shown column), then the columns horizontally as they come.
    s.across = axis_taps(shown_height, height);
    s.first = make_axis(shown_width, width, size_t{height} * 4, decreasing);
    s.item.resize(size_t{height} * 4);
  }
  return r;
}

void push_row(RowResize& r, const uint8_t* rgba) {
  if (r.rows_pushed >= r.stored_height) return;
  ResizeState& s = *r.state;
  const uint32_t sy = r.rows_pushed++;
  const uint32_t ws = r.stored_width, hs = r.stored_height;
  const uint8_t o = r.orientation;
  const bool mirrored_row = o == 2 || o == 3;     // not turned: stored columns run right to left
  const bool mirrored_column = o == 7 || o == 8;  // turned: stored columns run bottom to top
  const uint32_t width = r.out.width, height = r.out.height;
  if (width == 0 || height == 0 || ws == 0) return;
  if (s.same_size) {
    for (uint32_t sx = 0; sx < ws; ++sx) {
      uint32_t x = sx, y = sy;
      switch (o) {
        case 2: x = ws - 1 - sx; break;
        case 3: x = ws - 1 - sx, y = hs - 1 - sy; break;
        case 4: y = hs - 1 - sy; break;
        case 5: x = sy, y = sx; break;
        case 6: x = hs - 1 - sy, y = sx; break;
        case 7: x = hs - 1 - sy, y = ws - 1 - sx; break;
        case 8: x = sy, y = ws - 1 - sx; break;
        default: break;
      }
      std::memcpy(r.out.rgba.data() + (size_t{y} * width + x) * 4, rgba + size_t{sx} * 4, 4);
    }
    return;
  }
  if (!s.turned) {
    const uint32_t y = (o == 3 || o == 4) ? hs - 1 - sy : sy;
    for (uint32_t sx = 0; sx < ws; ++sx) {
      const uint32_t x = mirrored_row ? ws - 1 - sx : sx;
      for (int c = 0; c < 4; ++c) s.item[size_t{x} * 4 + c] = static_cast<float>(rgba[size_t{sx} * 4 + c]);
    }
    axis_push(s.first, y, s.item.data(), [&](uint32_t i, const float* row) {
      uint8_t* dst = r.out.rgba.data() + size_t{i} * width * 4;
      for (uint32_t x = 0; x < width; ++x) resample_pixel(row, s.across, x, dst + size_t{x} * 4);
    });
    return;
  }
  // The shown column x is this stored row; down it, shown row y is stored
  // column y (or ws - 1 - y).
  const uint32_t x = (o == 6 || o == 7) ? hs - 1 - sy : sy;
  for (uint32_t i = 0; i < height; ++i) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k < s.across.count[i]; ++k) {
      const float w = s.across.weights[s.across.offset[i] + k];
      const uint32_t y = s.across.first[i] + k;
      const uint8_t* src = rgba + size_t{mirrored_column ? ws - 1 - y : y} * 4;
      for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(src[c]) * w;
    }
    for (int c = 0; c < 4; ++c) s.item[size_t{i} * 4 + c] = sum[c];
  }
  axis_push(s.first, x, s.item.data(), [&](uint32_t j, const float* column) {
    for (uint32_t i = 0; i < height; ++i) {
      uint8_t* dst = r.out.rgba.data() + (size_t{i} * width + j) * 4;
      for (int c = 0; c < 4; ++c)
        dst[c] = static_cast<uint8_t>(std::round(std::clamp(column[size_t{i} * 4 + c], 0.0f, 255.0f)));
    }
  });
}

Picture finish_row_resize(RowResize& r) {
  r.state.reset();
  return std::move(r.out);
}

Difference compare_pixels(std::span<const uint8_t> capture_rgba, std::span<const uint8_t> reference_rgba,
                          double tolerance, std::vector<uint8_t>* difference_picture) {
  const size_t n = std::min(capture_rgba.size(), reference_rgba.size()) / 4;
  const uint32_t over_from = over_tolerance_from(tolerance);
  if (difference_picture) difference_picture->resize(n * 4);
  uint8_t* difference = difference_picture ? difference_picture->data() : nullptr;

  // Runs of pixels, one per thread for a large picture; their figures add up
  // in a fixed order, so the result does not depend on the split.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t parts = std::clamp<size_t>(n / kPixelsPerThread, 1, cores);
  std::vector<PartialDifference> partial(parts);
  {
    std::vector<std::thread> helpers;
    const size_t per = (n + parts - 1) / parts;
    auto run = [&](size_t p) {
      const size_t first = std::min(n, p * per), end = std::min(n, (p + 1) * per);
      compare_run(capture_rgba.data() + first * 4, reference_rgba.data() + first * 4, end - first, over_from,
                  difference ? difference + first * 4 : nullptr, partial[p]);
    };
    for (size_t p = 1; p < parts; ++p) helpers.emplace_back(run, p);
    run(0);
    for (std::thread& t : helpers) t.join();
  }
  PartialDifference total;
  for (const PartialDifference& p : partial) add_partial(total, p);
  return figures(total, n);
}

std::string difference_path(std::string_view capture_path) {
  size_t dot = extension_dot(capture_path);
  std::string path(dot == std::string_view::npos ? capture_path : capture_path.substr(0, dot));
  path += ".diff.png";
  return path;
}

std::string compare_line(const Difference& d, double tolerance, std::string_view diff_path) {
  std::string line = "[compare] mean ";
  append_fixed(line, d.mean, 3);
  line += " / 255, max ";
  line += std::to_string(d.max);
  line += ", ";
  append_fixed(line, d.percent, 3);
  line += "% of pixels differ by more than ";
  append_plain(line, tolerance);
  if (!diff_path.empty()) {
    line += " | diff: ";
    line += escaped(diff_path);
  }
  line += '\n';
  return line;
}

std::string doesnt_open_line(std::string_view reference_path, std::string_view why) {
  std::string line = "[compare] " + escaped(reference_path) + " doesn't open: ";
  line += why;
  line += '\n';
  return line;
}

namespace {

void print(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// The summary line, after the difference picture has been written (or not).
int report(const Difference& d, double tolerance, const std::string& diff_path, const Status& written, std::FILE* out,
           std::FILE* err) {
  if (written) {
    print(out, compare_line(d, tolerance, diff_path));
    return 0;
  }
  // The figures stand; only the picture is missing.
  print(out, compare_line(d, tolerance, ""));
  print(err, "[kestro] the difference picture didn't save: " + escaped(written.error()) + "\n");
  return 1;
}

}  // namespace

int compare_reference(Reference& reference, const std::string& capture_path, uint32_t width, uint32_t height,
                      std::span<const uint8_t> rgba, double tolerance, std::FILE* out, std::FILE* err) {
  const std::string diff_path = difference_path(capture_path);
  const bool whole_capture = rgba.size() == static_cast<size_t>(width) * height * 4;

  // The common case, a PNG of the capture's size, row by row; a file this
  // reader finds fault with is read again by the general one, which decides.
  // Its header is read again from the bytes kept at the opening, so it claims
  // the size it claimed then; rows of any other size are never compared.
  if (reference.rows.kind == PictureKind::Png && whole_capture && reference.width == width &&
      reference.height == height) {
    ByteSource source;
    source.fd = reference.file.fd;
    source.memory = reference.source->memory;
    source.stamp = reference.source->stamp;
    std::optional<PngRows> rows = open_png_rows(source);
    if (rows && rows->width == width && rows->height == height) {
      if (std::optional<StreamedComparison> streamed = compare_streamed(*rows, rgba, tolerance)) {
        if (auto same = check_reference_unchanged(reference); !same) {
          print(err, doesnt_open_line(reference.path, same.error()));
          return 1;
        }
        return report(streamed->difference, tolerance, diff_path, write_file_bytes(diff_path, streamed->png), out, err);
      }
    }
  }

  // Any picture: rows as they are decoded, turned and resized to the
  // capture's size as they come.
  Picture shown;
  try {
    RowResize resize =
        start_row_resize(reference.rows.width, reference.rows.height, reference.rows.orientation, width, height);
    for (uint32_t y = 0; y < reference.rows.height; ++y) {
      auto row = read_picture_row(reference.rows);
      if (!row) {
        print(err, doesnt_open_line(reference.path, row.error()));
        return 1;
      }
      push_row(resize, row.value());
    }
    if (auto end = finish_picture_rows(reference.rows); !end) {
      print(err, doesnt_open_line(reference.path, end.error()));
      return 1;
    }
    // What was compared is the file as it was opened, or nothing is reported.
    if (auto same = check_reference_unchanged(reference); !same) {
      print(err, doesnt_open_line(reference.path, same.error()));
      return 1;
    }
    shown = finish_row_resize(resize);
  } catch (const std::bad_alloc&) {
    print(err, doesnt_open_line(reference.path, "out of memory"));
    return 1;
  }
  if (reference.width != width || reference.height != height) {
    print(err, "[compare] the reference is (" + std::to_string(reference.width) + ", " +
                   std::to_string(reference.height) + "), the capture " + std::to_string(width) + "x" +
                   std::to_string(height) + ": resizing the reference\n");
  }
  std::vector<uint8_t> difference;
  const Difference d = compare_pixels(rgba, shown.rgba, tolerance, &difference);
  return report(d, tolerance, diff_path, write_png(diff_path, width, height, difference), out, err);
}

int compare_capture(const std::string& capture_path, const std::string& reference_path, uint32_t width, uint32_t height,
                    std::span<const uint8_t> rgba, double tolerance, std::FILE* out, std::FILE* err,
                    uint32_t max_side) {
  auto reference = open_reference(reference_path, max_side, whole_picture_memory_beside(width, height));
  if (!reference) {
    print(err, doesnt_open_line(reference_path, reference.error()));
    return 1;
  }
  return compare_reference(reference.value(), capture_path, width, height, rgba, tolerance, out, err);
}

}  // namespace kestro
