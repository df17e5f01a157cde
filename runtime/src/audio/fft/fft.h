// Fast Fourier transforms of one fixed power-of-two size, every table (the
// bit-reversal permutation and the twiddle factors) computed once when the
// record is made: X[k] = sum over n of x[n] * exp(-2 pi i k n / N).
//
// The complex transform is a decimation-in-time FFT on split real and
// imaginary arrays: bit-reversed order, a first pass of 8-point transforms
// where log2(N) is odd and of 16-point ones where it is even (one N-point
// transform below 8), then radix-4 passes (SSE2 on x86-64, AVX2 where the
// processor has it). The real transform packs the even and odd samples of its
// N real inputs as the real and imaginary parts of an N/2-point complex
// sequence, transforms that (its first pass in vectors, reading the samples
// in bit-reversed order as it goes), and separates the two halves' spectra
// with one more pass of precomputed factors.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro {

struct Fft {
  uint32_t size = 0;
  std::vector<uint32_t> bit_reverse;  // size entries
  // One run per radix-4 pass with quarter length h (block length 4h), in pass
  // order: six arrays of h floats, the real and imaginary parts of w^(2j),
  // w^j and w^(3j), j = 0 .. h-1, w = exp(-2 pi i / (4h)): the factors of the
  // block's second, third and fourth quarters.
  std::vector<float> twiddles;
  // The real transform's vector first pass and last pass, and the radix-4
  // passes, use AVX2 and FMA: set where the processor has them (cleared, the
  // SSE2 and scalar passes do the same work).
  bool avx2 = false;
};

// `size` must be a power of two, at least 1.
Fft make_fft(uint32_t size);
// Transforms in place; `re` and `im` hold `fft.size` values each.
void fft_forward(const Fft& fft, float* re, float* im);

struct RealFft {
  uint32_t size = 0;  // N, the number of real inputs
  Fft half;           // the N/2-point complex transform
  // exp(-2 pi i k / N), k = 0 .. N/4.
  std::vector<float> split_re;
  std::vector<float> split_im;
  // The result, N/2 + 1 bins: X[0] .. X[N/2] (the rest are their conjugates).
  // The transform works in these; a call allocates nothing.
  std::vector<float> re;
  std::vector<float> im;
};

// `size` must be a power of two, at least 2.
RealFft make_real_fft(uint32_t size);
// Transforms the `fft.size` real values at `input` (left as they are) into
// `fft.re` and `fft.im`.
void real_fft_forward(RealFft& fft, const float* input);

}  // namespace kestro
