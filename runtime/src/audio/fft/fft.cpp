#include "runtime/src/audio/fft/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace kestro {

Fft make_fft(uint32_t size) {
  Fft f;
  f.size = size;
  const int bits = std::countr_zero(size);
  f.bit_reverse.resize(size);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    f.bit_reverse[i] = r;
  }
  f.twiddle_re.resize(size > 0 ? size - 1 : 0);
  f.twiddle_im.resize(size > 0 ? size - 1 : 0);
  for (uint32_t len = 2; len <= size; len *= 2) {
    const uint32_t half = len / 2;
    for (uint32_t j = 0; j < half; ++j) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(len);
      f.twiddle_re[half - 1 + j] = static_cast<float>(std::cos(angle));
      f.twiddle_im[half - 1 + j] = static_cast<float>(std::sin(angle));
    }
  }
  return f;
}

void fft_forward(const Fft& f, float* re, float* im) {
  const uint32_t n = f.size;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = f.bit_reverse[i];
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (uint32_t len = 2; len <= n; len *= 2) {
    const uint32_t half = len / 2;
    const float* wr = f.twiddle_re.data() + (half - 1);
    const float* wi = f.twiddle_im.data() + (half - 1);
    for (uint32_t start = 0; start < n; start += len) {
      float* __restrict ar = re + start;
      float* __restrict ai = im + start;
      float* __restrict br = ar + half;
      float* __restrict bi = ai + half;
      for (uint32_t j = 0; j < half; ++j) {
        const float tr = br[j] * wr[j] - bi[j] * wi[j];
        const float ti = br[j] * wi[j] + bi[j] * wr[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
      }
    }
  }
}

}  // namespace kestro
