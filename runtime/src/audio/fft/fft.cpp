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

// The lowest `bits` bits of i in reverse order.
uint32_t reverse_bits(uint32_t i, int bits) {
  uint32_t r = 0;
  for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
  return r;
}

// The first pass combines blocks of 8 where log2(n) is odd and of 16 where it
// is even (of n itself below that); the radix-4 passes that follow, with
// factors, start at this quarter length.
uint32_t first_quarter(uint32_t n) { return odd_log2(n) ? 8 : 16; }

// The first pass's block length: 1, 2, 4, 8 or 16.
uint32_t first_radix(uint32_t n) {
  if (n < 8) return n;
  return odd_log2(n) ? 8 : 16;
}

// The transforms of the first pass on split parts `r` and `i`, written once
// for V = float and for the SSE and AVX2 vector types (each lane its own
// sequence) through the compilers' vector operators; always inlined, so that
// the AVX2 callers compile them for AVX2.

// The 4-point transform of the elements at a, b, c, d in place.
template <typename V>
[[gnu::always_inline]] inline void dft4(V* r, V* i, int a, int b, int c, int d) {
  // p = x0 + x2, q = x0 - x2, u = x1 + x3, v = x1 - x3:
  // X0 = p + u, X1 = q - i v, X2 = p - u, X3 = q + i v.
  const V pr = r[a] + r[c], pi = i[a] + i[c], qr = r[a] - r[c], qi = i[a] - i[c];
  const V ur = r[b] + r[d], ui = i[b] + i[d], vr = r[b] - r[d], vi = i[b] - i[d];
  r[a] = pr + ur, i[a] = pi + ui, r[c] = pr - ur, i[c] = pi - ui;
  r[b] = qr + vi, i[b] = qi - vr, r[d] = qr - vi, i[d] = qi + vr;
}

// The element at a times c + i s.
template <typename V>
[[gnu::always_inline]] inline void rotate(V* r, V* i, int a, float c, float s) {
  const V x = r[a], y = i[a];
  r[a] = x * c - y * s;
  i[a] = x * s + y * c;
}

constexpr float kSqrtHalf = 0.70710678118654752f;
constexpr float kCos16 = 0.92387953251128674f;  // cos(pi / 8)
constexpr float kSin16 = 0.38268343236508977f;  // sin(pi / 8)

// The 8-point transform of x[0..7], natural order in and out: the 4-point
// transforms of the even and the odd x, combined with exp(-2 pi i k / 8).
template <typename V>
[[gnu::always_inline]] inline void dft8(V* r, V* i) {
  dft4(r, i, 0, 2, 4, 6);
  dft4(r, i, 1, 3, 5, 7);
  // The odd ones times (1 - i) / sqrt 2, -i and -(1 + i) / sqrt 2.
  const V o1r = (r[3] + i[3]) * kSqrtHalf, o1i = (i[3] - r[3]) * kSqrtHalf;
  const V o2r = i[5], o2i = -r[5];
  const V o3r = (i[7] - r[7]) * kSqrtHalf, o3i = -(r[7] + i[7]) * kSqrtHalf;
  const V e0r = r[0], e0i = i[0], e1r = r[2], e1i = i[2], e2r = r[4], e2i = i[4], e3r = r[6], e3i = i[6];
  const V o0r = r[1], o0i = i[1];
  r[0] = e0r + o0r, i[0] = e0i + o0i, r[4] = e0r - o0r, i[4] = e0i - o0i;
  r[1] = e1r + o1r, i[1] = e1i + o1i, r[5] = e1r - o1r, i[5] = e1i - o1i;
  r[2] = e2r + o2r, i[2] = e2i + o2i, r[6] = e2r - o2r, i[6] = e2i - o2i;
  r[3] = e3r + o3r, i[3] = e3i + o3i, r[7] = e3r - o3r, i[7] = e3i - o3i;
}

// The 16-point transform of x[0..15], natural order in and out: with
// s = q + 4p and k = k1 + 4 k2, 4-point transforms over p, the factors
// exp(-2 pi i q k1 / 16), then 4-point transforms over q.
template <typename V>
[[gnu::always_inline]] inline void dft16(V* r, V* i) {
  dft4(r, i, 0, 4, 8, 12);
  dft4(r, i, 1, 5, 9, 13);
  dft4(r, i, 2, 6, 10, 14);
  dft4(r, i, 3, 7, 11, 15);
  // Element q + 4 k1 times exp(-2 pi i q k1 / 16).
  rotate(r, i, 5, kCos16, -kSin16);          // 1
  rotate(r, i, 9, kSqrtHalf, -kSqrtHalf);    // 2
  rotate(r, i, 13, kSin16, -kCos16);         // 3
  rotate(r, i, 6, kSqrtHalf, -kSqrtHalf);    // 2
  rotate(r, i, 10, 0.0f, -1.0f);             // 4
  rotate(r, i, 14, -kSqrtHalf, -kSqrtHalf);  // 6
  rotate(r, i, 7, kSin16, -kCos16);          // 3
  rotate(r, i, 11, -kSqrtHalf, -kSqrtHalf);  // 6
  rotate(r, i, 15, -kCos16, kSin16);         // 9
  dft4(r, i, 0, 1, 2, 3);
  dft4(r, i, 4, 5, 6, 7);
  dft4(r, i, 8, 9, 10, 11);
  dft4(r, i, 12, 13, 14, 15);
  // X[k1 + 4 k2] is at 4 k1 + k2: a 4x4 transpose of the places.
  V tr[16], ti[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    tr[k] = r[4 * (k % 4) + k / 4];
    ti[k] = i[4 * (k % 4) + k / 4];
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    r[k] = tr[k];
    i[k] = ti[k];
  }
}

// The transform of x[0 .. radix - 1], radix 8 or 16.
template <uint32_t radix, typename V>
[[gnu::always_inline]] inline void first_dft(V* r, V* i) {
  if constexpr (radix == 8) {
    dft8(r, i);
  } else {
    dft16(r, i);
  }
}

// The first pass, on values in bit-reversed order that `load(k, re, im)`
// fetches: in each block of first_radix(n), the transform of its values taken
// in bit-reversed order; every factor is a constant.
template <typename Load>
void first_pass(uint32_t n, float* re, float* im, Load load) {
  const uint32_t radix = first_radix(n);
  if (radix < 8) {
    // n = 1, 2 or 4: one small block.
    float r[4], m[4];
    for (uint32_t k = 0; k < n; ++k) load(k, r[k], m[k]);
    if (n == 2) {
      re[0] = r[0] + r[1], im[0] = m[0] + m[1], re[1] = r[0] - r[1], im[1] = m[0] - m[1];
      return;
    }
    if (n == 4) {
      std::swap(r[1], r[2]);
      std::swap(m[1], m[2]);
      dft4(r, m, 0, 1, 2, 3);
    }
    for (uint32_t k = 0; k < n; ++k) re[k] = r[k], im[k] = m[k];
    return;
  }
  const int bits = std::countr_zero(radix);
  for (uint32_t start = 0; start < n; start += radix) {
    float r[16], m[16];
    for (uint32_t s = 0; s < radix; ++s) {
      // Place p of the block holds x[s] with s the bit reversal of p.
      load(start + reverse_bits(s, bits), r[s], m[s]);
    }
    if (radix == 8) {
      dft8(r, m);
    } else {
      dft16(r, m);
    }
    for (uint32_t k = 0; k < radix; ++k) re[start + k] = r[k], im[start + k] = m[k];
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

// The first pass of the real transform reads straight from the interleaved
// input z[j] = x[2j] + i x[2j + 1]: with r = first_radix(m), block b of the
// bit-reversed sequence holds z[j + s m/r] at the bit reversal of s, j being
// the bit reversal of b in log2(m / r) bits, and starts at bit_reverse[j].
// The vector passes transform several consecutive j at once, one in each
// lane, and transpose the results into the blocks' rows.

#if defined(__SSE2__)
// Four blocks at a time (m / radix at least 4).
template <uint32_t radix>
void first_pass_real_sse(uint32_t m, const uint32_t* bit_reverse, const float* input, float* re, float* im) {
  const uint32_t stride = m / radix;
  for (uint32_t j = 0; j < stride; j += 4) {
    __m128 r[radix], i[radix];
#pragma GCC unroll 16
    for (uint32_t s = 0; s < radix; ++s) {
      const float* at = input + 2 * (j + s * stride);
      const __m128 lo = _mm_loadu_ps(at), hi = _mm_loadu_ps(at + 4);
      r[s] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      i[s] = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    first_dft<radix>(r, i);
#pragma GCC unroll 16
    for (uint32_t g = 0; g < radix; g += 4) {
      _MM_TRANSPOSE4_PS(r[g], r[g + 1], r[g + 2], r[g + 3]);
      _MM_TRANSPOSE4_PS(i[g], i[g + 1], i[g + 2], i[g + 3]);
    }
#pragma GCC unroll 16
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t at = bit_reverse[j + l];
#pragma GCC unroll 16
      for (uint32_t g = 0; g < radix; g += 4) {
        _mm_storeu_ps(re + at + g, r[g + l]);
        _mm_storeu_ps(im + at + g, i[g + l]);
      }
    }
  }
}
#endif

#if KESTRO_FFT_AVX2
// v[0..7] become their transpose: lane l of the new v[k] is lane k of the old
// v[l].
__attribute__((target("avx2,fma"))) inline void transpose8_avx2(__m256* v) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight blocks at a time (m / radix at least 8). Splitting sixteen
// interleaved values into real and imaginary parts within each 128-bit half
// leaves the blocks of j + 0, 1, 4, 5, 2, 3, 6, 7 in the lanes.
template <uint32_t radix>
__attribute__((target("avx2,fma"))) void first_pass_real_avx2(uint32_t m, const uint32_t* bit_reverse,
                                                              const float* input, float* re, float* im) {
  constexpr uint32_t lane_block[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  const uint32_t stride = m / radix;
  for (uint32_t j = 0; j < stride; j += 8) {
    __m256 r[radix], i[radix];
#pragma GCC unroll 16
    for (uint32_t s = 0; s < radix; ++s) {
      const float* at = input + 2 * (j + s * stride);
      const __m256 lo = _mm256_loadu_ps(at), hi = _mm256_loadu_ps(at + 8);
      r[s] = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      i[s] = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    first_dft<radix>(r, i);
#pragma GCC unroll 16
    for (uint32_t g = 0; g < radix; g += 8) {
      transpose8_avx2(r + g);
      transpose8_avx2(i + g);
    }
#pragma GCC unroll 16
    for (uint32_t l = 0; l < 8; ++l) {
      const uint32_t at = bit_reverse[j + lane_block[l]];
#pragma GCC unroll 16
      for (uint32_t g = 0; g < radix; g += 8) {
        _mm256_storeu_ps(re + at + g, r[g + l]);
        _mm256_storeu_ps(im + at + g, i[g + l]);
      }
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

#if KESTRO_FFT_AVX2
// The real transform's last pass (see real_fft_forward) on bins k .. k+7 and,
// reversed, M-k .. M-k-7 at a time, from k while they do not meet; returns
// the first bin left.
__attribute__((target("avx2,fma"))) uint32_t split_avx2(uint32_t m, uint32_t k, const float* wr, const float* wi,
                                                        float* re, float* im) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (; 2 * k + 14 < m; k += 8) {
    const uint32_t mirror = m - k - 7;
    const __m256 ar = _mm256_loadu_ps(re + k), ai = _mm256_loadu_ps(im + k);
    const __m256 br = _mm256_permutevar8x32_ps(_mm256_loadu_ps(re + mirror), reversed);
    const __m256 bi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(im + mirror), reversed);
    const __m256 er = _mm256_mul_ps(_mm256_add_ps(ar, br), half), ei = _mm256_mul_ps(_mm256_sub_ps(ai, bi), half);
    const __m256 or_ = _mm256_mul_ps(_mm256_add_ps(ai, bi), half), oi = _mm256_mul_ps(_mm256_sub_ps(br, ar), half);
    const __m256 cr = _mm256_loadu_ps(wr + k), ci = _mm256_loadu_ps(wi + k);
    const __m256 tr = _mm256_fmsub_ps(or_, cr, _mm256_mul_ps(oi, ci));
    const __m256 ti = _mm256_fmadd_ps(or_, ci, _mm256_mul_ps(oi, cr));
    _mm256_storeu_ps(re + k, _mm256_add_ps(er, tr));
    _mm256_storeu_ps(im + k, _mm256_add_ps(ei, ti));
    _mm256_storeu_ps(re + mirror, _mm256_permutevar8x32_ps(_mm256_sub_ps(er, tr), reversed));
    _mm256_storeu_ps(im + mirror, _mm256_permutevar8x32_ps(_mm256_sub_ps(ti, ei), reversed));
  }
  return k;
}
#endif

bool cpu_has_avx2_fma() {
#if KESTRO_FFT_AVX2
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// The radix-4 passes after the first pass.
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
  for (uint32_t i = 0; i < size; ++i) f.bit_reverse[i] = reverse_bits(i, bits);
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
  // The first pass: in vectors where there are enough blocks for their lanes.
  [[maybe_unused]] const uint32_t blocks = m / first_radix(m);
  [[maybe_unused]] const bool eight = first_radix(m) == 8;
  bool done = false;
#if KESTRO_FFT_AVX2
  if (f.half.avx2 && blocks >= 8) {
    (eight ? first_pass_real_avx2<8> : first_pass_real_avx2<16>)(m, order, input, re, im);
    done = true;
  }
#endif
#if defined(__SSE2__)
  if (!done && blocks >= 4) {
    (eight ? first_pass_real_sse<8> : first_pass_real_sse<16>)(m, order, input, re, im);
    done = true;
  }
#endif
  if (!done) {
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
#if KESTRO_FFT_AVX2
  if (f.half.avx2) k = split_avx2(m, k, wr, wi, re, im);
#endif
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
