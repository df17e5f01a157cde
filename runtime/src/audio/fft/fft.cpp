#include "runtime/src/audio/fft/fft.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTRO_FFT_AVX2 1
#endif

namespace kestro {

namespace {

// exp(-2 pi i k / n) in double precision, rounded once.
std::pair<float, float> unit_root(uint64_t k, uint64_t n) {
  const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

bool odd_log2(uint32_t n) { return std::countr_zero(n) % 2 == 1; }

// The quarter length of the first radix-4 pass that uses factors: the first
// pass (radix-2 or radix-4 with all factors 1) has already combined blocks of
// 2 or 4.
uint32_t first_quarter(uint32_t n) { return odd_log2(n) ? 2 : 4; }

// The first pass, on values in bit-reversed order that `load(k, re, im)`
// fetches: radix-2 butterflies where log2(n) is odd, else radix-4 ones; every
// factor is 1.
template <typename Load>
void first_pass(uint32_t n, float* re, float* im, Load load) {
  if (n < 2) {
    if (n == 1) load(0, re[0], im[0]);
    return;
  }
  if (odd_log2(n)) {
    for (uint32_t i = 0; i < n; i += 2) {
      float ar, ai, br, bi;
      load(i, ar, ai);
      load(i + 1, br, bi);
      re[i] = ar + br;
      im[i] = ai + bi;
      re[i + 1] = ar - br;
      im[i + 1] = ai - bi;
    }
    return;
  }
  for (uint32_t i = 0; i < n; i += 4) {
    float r0, i0, r1, i1, r2, i2, r3, i3;
    load(i, r0, i0);
    load(i + 1, r1, i1);
    load(i + 2, r2, i2);
    load(i + 3, r3, i3);
    const float ar = r0 + r1, ai = i0 + i1, br = r0 - r1, bi = i0 - i1;
    const float cr = r2 + r3, ci = i2 + i3, dr = r2 - r3, di = i2 - i3;
    re[i] = ar + cr;
    im[i] = ai + ci;
    re[i + 2] = ar - cr;
    im[i + 2] = ai - ci;
    re[i + 1] = br + di;  // b - i d
    im[i + 1] = bi - dr;
    re[i + 3] = br - di;  // b + i d
    im[i + 3] = bi + dr;
  }
}

// One radix-4 pass with quarter length h: in each block of 4h, the quarters
// x0 .. x3 (bit-reversed halves of halves) become
//   a = x0 + w^2j x1, b = x0 - w^2j x1, c = w^j x2 + w^3j x3, d = w^j x2 - w^3j x3,
//   X0 = a + c, X1 = b - i d, X2 = a - c, X3 = b + i d.
void radix4_pass_scalar(uint32_t n, uint32_t h, const float* tw, float* re, float* im) {
  const float *w1r = tw, *w1i = tw + h, *w2r = tw + 2 * h, *w2i = tw + 3 * h, *w3r = tw + 4 * h, *w3i = tw + 5 * h;
  for (uint32_t start = 0; start < n; start += 4 * h) {
    float* r = re + start;
    float* m = im + start;
    for (uint32_t j = 0; j < h; ++j) {
      const float x0r = r[j], x0i = m[j];
      const float x1r = r[j + h] * w1r[j] - m[j + h] * w1i[j], x1i = r[j + h] * w1i[j] + m[j + h] * w1r[j];
      const float x2r = r[j + 2 * h] * w2r[j] - m[j + 2 * h] * w2i[j];
      const float x2i = r[j + 2 * h] * w2i[j] + m[j + 2 * h] * w2r[j];
      const float x3r = r[j + 3 * h] * w3r[j] - m[j + 3 * h] * w3i[j];
      const float x3i = r[j + 3 * h] * w3i[j] + m[j + 3 * h] * w3r[j];
      const float ar = x0r + x1r, ai = x0i + x1i, br = x0r - x1r, bi = x0i - x1i;
      const float cr = x2r + x3r, ci = x2i + x3i, dr = x2r - x3r, di = x2i - x3i;
      r[j] = ar + cr;
      m[j] = ai + ci;
      r[j + 2 * h] = ar - cr;
      m[j + 2 * h] = ai - ci;
      r[j + h] = br + di;
      m[j + h] = bi - dr;
      r[j + 3 * h] = br - di;
      m[j + 3 * h] = bi + dr;
    }
  }
}

#if defined(__SSE2__)
// The same pass four butterflies at a time; h is a multiple of 4.
void radix4_pass_sse(uint32_t n, uint32_t h, const float* tw, float* re, float* im) {
  const float *w1r = tw, *w1i = tw + h, *w2r = tw + 2 * h, *w2i = tw + 3 * h, *w3r = tw + 4 * h, *w3i = tw + 5 * h;
  for (uint32_t start = 0; start < n; start += 4 * h) {
    float* r = re + start;
    float* m = im + start;
    for (uint32_t j = 0; j < h; j += 4) {
      const __m128 x0r = _mm_loadu_ps(r + j), x0i = _mm_loadu_ps(m + j);
      const __m128 y1r = _mm_loadu_ps(r + j + h), y1i = _mm_loadu_ps(m + j + h);
      const __m128 y2r = _mm_loadu_ps(r + j + 2 * h), y2i = _mm_loadu_ps(m + j + 2 * h);
      const __m128 y3r = _mm_loadu_ps(r + j + 3 * h), y3i = _mm_loadu_ps(m + j + 3 * h);
      const __m128 a1r = _mm_loadu_ps(w1r + j), a1i = _mm_loadu_ps(w1i + j);
      const __m128 a2r = _mm_loadu_ps(w2r + j), a2i = _mm_loadu_ps(w2i + j);
      const __m128 a3r = _mm_loadu_ps(w3r + j), a3i = _mm_loadu_ps(w3i + j);
      const __m128 x1r = _mm_sub_ps(_mm_mul_ps(y1r, a1r), _mm_mul_ps(y1i, a1i));
      const __m128 x1i = _mm_add_ps(_mm_mul_ps(y1r, a1i), _mm_mul_ps(y1i, a1r));
      const __m128 x2r = _mm_sub_ps(_mm_mul_ps(y2r, a2r), _mm_mul_ps(y2i, a2i));
      const __m128 x2i = _mm_add_ps(_mm_mul_ps(y2r, a2i), _mm_mul_ps(y2i, a2r));
      const __m128 x3r = _mm_sub_ps(_mm_mul_ps(y3r, a3r), _mm_mul_ps(y3i, a3i));
      const __m128 x3i = _mm_add_ps(_mm_mul_ps(y3r, a3i), _mm_mul_ps(y3i, a3r));
      const __m128 ar = _mm_add_ps(x0r, x1r), ai = _mm_add_ps(x0i, x1i);
      const __m128 br = _mm_sub_ps(x0r, x1r), bi = _mm_sub_ps(x0i, x1i);
      const __m128 cr = _mm_add_ps(x2r, x3r), ci = _mm_add_ps(x2i, x3i);
      const __m128 dr = _mm_sub_ps(x2r, x3r), di = _mm_sub_ps(x2i, x3i);
      _mm_storeu_ps(r + j, _mm_add_ps(ar, cr));
      _mm_storeu_ps(m + j, _mm_add_ps(ai, ci));
      _mm_storeu_ps(r + j + 2 * h, _mm_sub_ps(ar, cr));
      _mm_storeu_ps(m + j + 2 * h, _mm_sub_ps(ai, ci));
      _mm_storeu_ps(r + j + h, _mm_add_ps(br, di));
      _mm_storeu_ps(m + j + h, _mm_sub_ps(bi, dr));
      _mm_storeu_ps(r + j + 3 * h, _mm_sub_ps(br, di));
      _mm_storeu_ps(m + j + 3 * h, _mm_add_ps(bi, dr));
    }
  }
}
#endif

#if defined(__SSE2__)
// The first radix-4 pass of the real transform (m = 4^k, at least 16), read
// straight from the interleaved input: block i of the bit-reversed sequence
// holds z[j], z[j + m/2], z[j + m/4], z[j + 3m/4] with j the bit reversal of
// i in log2(m) - 2 bits, and starts at bit_reverse[j]. Four consecutive j are
// four blocks at once; a 4x4 transpose turns them into the blocks' values.
void first_pass_real_sse(uint32_t m, const uint32_t* bit_reverse, const float* input, float* re, float* im) {
  const uint32_t quarter = m / 4;
  auto load = [&](uint32_t j, __m128& r, __m128& i) {
    const __m128 lo = _mm_loadu_ps(input + 2 * j), hi = _mm_loadu_ps(input + 2 * j + 4);
    r = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    i = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  };
  for (uint32_t j = 0; j < quarter; j += 4) {
    __m128 r0, i0, r1, i1, r2, i2, r3, i3;
    load(j, r0, i0);
    load(j + 2 * quarter, r1, i1);
    load(j + quarter, r2, i2);
    load(j + 3 * quarter, r3, i3);
    const __m128 ar = _mm_add_ps(r0, r1), ai = _mm_add_ps(i0, i1), br = _mm_sub_ps(r0, r1), bi = _mm_sub_ps(i0, i1);
    const __m128 cr = _mm_add_ps(r2, r3), ci = _mm_add_ps(i2, i3), dr = _mm_sub_ps(r2, r3), di = _mm_sub_ps(i2, i3);
    __m128 x0r = _mm_add_ps(ar, cr), x1r = _mm_add_ps(br, di), x2r = _mm_sub_ps(ar, cr), x3r = _mm_sub_ps(br, di);
    __m128 x0i = _mm_add_ps(ai, ci), x1i = _mm_sub_ps(bi, dr), x2i = _mm_sub_ps(ai, ci), x3i = _mm_add_ps(bi, dr);
    _MM_TRANSPOSE4_PS(x0r, x1r, x2r, x3r);
    _MM_TRANSPOSE4_PS(x0i, x1i, x2i, x3i);
    const __m128 rows_r[4] = {x0r, x1r, x2r, x3r}, rows_i[4] = {x0i, x1i, x2i, x3i};
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t at = bit_reverse[j + l];
      _mm_storeu_ps(re + at, rows_r[l]);
      _mm_storeu_ps(im + at, rows_i[l]);
    }
  }
}
#endif

#if KESTRO_FFT_AVX2
// The radix-4 pass eight butterflies at a time with fused multiply-adds, for
// processors that have them (chosen when the record is made); h is a multiple
// of 8.
__attribute__((target("avx2,fma"))) void radix4_pass_avx2(uint32_t n, uint32_t h, const float* tw, float* re,
                                                          float* im) {
  const float *w1r = tw, *w1i = tw + h, *w2r = tw + 2 * h, *w2i = tw + 3 * h, *w3r = tw + 4 * h, *w3i = tw + 5 * h;
  for (uint32_t start = 0; start < n; start += 4 * h) {
    float* r = re + start;
    float* m = im + start;
    for (uint32_t j = 0; j < h; j += 8) {
      const __m256 x0r = _mm256_loadu_ps(r + j), x0i = _mm256_loadu_ps(m + j);
      const __m256 y1r = _mm256_loadu_ps(r + j + h), y1i = _mm256_loadu_ps(m + j + h);
      const __m256 y2r = _mm256_loadu_ps(r + j + 2 * h), y2i = _mm256_loadu_ps(m + j + 2 * h);
      const __m256 y3r = _mm256_loadu_ps(r + j + 3 * h), y3i = _mm256_loadu_ps(m + j + 3 * h);
      const __m256 a1r = _mm256_loadu_ps(w1r + j), a1i = _mm256_loadu_ps(w1i + j);
      const __m256 a2r = _mm256_loadu_ps(w2r + j), a2i = _mm256_loadu_ps(w2i + j);
      const __m256 a3r = _mm256_loadu_ps(w3r + j), a3i = _mm256_loadu_ps(w3i + j);
      const __m256 x1r = _mm256_fmsub_ps(y1r, a1r, _mm256_mul_ps(y1i, a1i));
      const __m256 x1i = _mm256_fmadd_ps(y1r, a1i, _mm256_mul_ps(y1i, a1r));
      const __m256 x2r = _mm256_fmsub_ps(y2r, a2r, _mm256_mul_ps(y2i, a2i));
      const __m256 x2i = _mm256_fmadd_ps(y2r, a2i, _mm256_mul_ps(y2i, a2r));
      const __m256 x3r = _mm256_fmsub_ps(y3r, a3r, _mm256_mul_ps(y3i, a3i));
      const __m256 x3i = _mm256_fmadd_ps(y3r, a3i, _mm256_mul_ps(y3i, a3r));
      const __m256 ar = _mm256_add_ps(x0r, x1r), ai = _mm256_add_ps(x0i, x1i);
      const __m256 br = _mm256_sub_ps(x0r, x1r), bi = _mm256_sub_ps(x0i, x1i);
      const __m256 cr = _mm256_add_ps(x2r, x3r), ci = _mm256_add_ps(x2i, x3i);
      const __m256 dr = _mm256_sub_ps(x2r, x3r), di = _mm256_sub_ps(x2i, x3i);
      _mm256_storeu_ps(r + j, _mm256_add_ps(ar, cr));
      _mm256_storeu_ps(m + j, _mm256_add_ps(ai, ci));
      _mm256_storeu_ps(r + j + 2 * h, _mm256_sub_ps(ar, cr));
      _mm256_storeu_ps(m + j + 2 * h, _mm256_sub_ps(ai, ci));
      _mm256_storeu_ps(r + j + h, _mm256_add_ps(br, di));
      _mm256_storeu_ps(m + j + h, _mm256_sub_ps(bi, dr));
      _mm256_storeu_ps(r + j + 3 * h, _mm256_sub_ps(br, di));
      _mm256_storeu_ps(m + j + 3 * h, _mm256_add_ps(bi, dr));
    }
  }
}
#endif

bool cpu_has_avx2_fma() {
#if KESTRO_FFT_AVX2
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// Every radix-4 pass after the first.
void radix4_passes(const Fft& f, float* re, float* im) {
  const uint32_t n = f.size;
  const float* tw = f.twiddles.data();
  for (uint32_t h = first_quarter(n); 4 * h <= n; h *= 4) {
#if KESTRO_FFT_AVX2
    if (f.avx2 && h % 8 == 0) {
      radix4_pass_avx2(n, h, tw, re, im);
      tw += 6 * h;
      continue;
    }
#endif
#if defined(__SSE2__)
    if (h % 4 == 0) {
      radix4_pass_sse(n, h, tw, re, im);
    } else {
      radix4_pass_scalar(n, h, tw, re, im);
    }
#else
    radix4_pass_scalar(n, h, tw, re, im);
#endif
    tw += 6 * h;
  }
}

}  // namespace

Fft make_fft(uint32_t size) {
  Fft f;
  f.size = size;
  f.avx2 = cpu_has_avx2_fma();
  const int bits = std::countr_zero(size);
  f.bit_reverse.resize(size);
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    f.bit_reverse[i] = r;
  }
  for (uint32_t h = first_quarter(size); 4 * h <= size; h *= 4) {
    const size_t at = f.twiddles.size();
    f.twiddles.resize(at + 6 * static_cast<size_t>(h));
    float* tw = f.twiddles.data() + at;
    for (uint32_t j = 0; j < h; ++j) {
      const uint32_t exponents[3] = {2 * j, j, 3 * j};
      for (int q = 0; q < 3; ++q) {
        const auto [c, s] = unit_root(exponents[q], 4 * static_cast<uint64_t>(h));
        tw[(2 * q) * h + j] = c;
        tw[(2 * q + 1) * h + j] = s;
      }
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
  first_pass(n, re, im, [&](uint32_t k, float& r, float& m) {
    r = re[k];
    m = im[k];
  });
  radix4_passes(f, re, im);
}

RealFft make_real_fft(uint32_t size) {
  RealFft f;
  f.size = size;
  const uint32_t half = size / 2;
  f.half = make_fft(half);
  f.split_re.resize(size / 4 + 1);
  f.split_im.resize(size / 4 + 1);
  for (uint32_t k = 0; k <= size / 4; ++k) std::tie(f.split_re[k], f.split_im[k]) = unit_root(k, size);
  f.re.assign(half + 1, 0.0f);
  f.im.assign(half + 1, 0.0f);
  return f;
}

// With z[n] = x[2n] + i x[2n+1] and Z its M-point transform (M = N/2), the
// even and odd samples' spectra are E[k] = (Z[k] + conj Z[M-k]) / 2 and
// O[k] = (Z[k] - conj Z[M-k]) / 2i, and X[k] = E[k] + w^k O[k] with
// w = exp(-2 pi i / N); X[M-k] = conj(E[k] - w^k O[k]).
void real_fft_forward(RealFft& f, const float* input) {
  const uint32_t m = f.half.size;
  float* re = f.re.data();
  float* im = f.im.data();
  const uint32_t* order = f.half.bit_reverse.data();
#if defined(__SSE2__)
  if (!odd_log2(m) && m >= 16) {
    first_pass_real_sse(m, order, input, re, im);
  } else
#endif
  {
    first_pass(m, re, im, [&](uint32_t k, float& r, float& i) {
      const uint32_t at = 2 * order[k];
      r = input[at];
      i = input[at + 1];
    });
  }
  radix4_passes(f.half, re, im);

  const float z0r = re[0], z0i = im[0];
  re[0] = z0r + z0i;
  im[0] = 0.0f;
  re[m] = z0r - z0i;
  im[m] = 0.0f;
  const float* wr = f.split_re.data();
  const float* wi = f.split_im.data();
  uint32_t k = 1;
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  for (; 2 * k + 6 < m; k += 4) {
    // Bins k .. k+3 and, reversed, M-k .. M-k-3.
    const uint32_t mirror = m - k - 3;
    const __m128 ar = _mm_loadu_ps(re + k), ai = _mm_loadu_ps(im + k);
    const __m128 br = _mm_shuffle_ps(_mm_loadu_ps(re + mirror), _mm_loadu_ps(re + mirror), _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 bi = _mm_shuffle_ps(_mm_loadu_ps(im + mirror), _mm_loadu_ps(im + mirror), _MM_SHUFFLE(0, 1, 2, 3));
    // E = (a + conj b) / 2; O = -i (a - conj b) / 2.
    const __m128 er = _mm_mul_ps(_mm_add_ps(ar, br), half), ei = _mm_mul_ps(_mm_sub_ps(ai, bi), half);
    const __m128 or_ = _mm_mul_ps(_mm_add_ps(ai, bi), half), oi = _mm_mul_ps(_mm_sub_ps(br, ar), half);
    const __m128 cr = _mm_loadu_ps(wr + k), ci = _mm_loadu_ps(wi + k);
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(or_, cr), _mm_mul_ps(oi, ci));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(or_, ci), _mm_mul_ps(oi, cr));
    _mm_storeu_ps(re + k, _mm_add_ps(er, tr));
    _mm_storeu_ps(im + k, _mm_add_ps(ei, ti));
    const __m128 xr = _mm_sub_ps(er, tr), xi = _mm_sub_ps(ti, ei);
    _mm_storeu_ps(re + mirror, _mm_shuffle_ps(xr, xr, _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_storeu_ps(im + mirror, _mm_shuffle_ps(xi, xi, _MM_SHUFFLE(0, 1, 2, 3)));
  }
#endif
  for (; 2 * k <= m; ++k) {
    const float ar = re[k], ai = im[k], br = re[m - k], bi = im[m - k];
    const float er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    const float or_ = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
    const float tr = or_ * wr[k] - oi * wi[k], ti = or_ * wi[k] + oi * wr[k];
    re[k] = er + tr;
    im[k] = ei + ti;
    re[m - k] = er - tr;
    im[m - k] = ti - ei;
  }
}

}  // namespace kestro
