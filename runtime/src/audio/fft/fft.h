// An iterative radix-2 decimation-in-time FFT of one fixed power-of-two size,
// with its bit-reversal permutation and every stage's twiddle factors computed
// once: X[k] = sum over n of x[n] * exp(-2 pi i k n / N).
#pragma once

#include <cstdint>
#include <vector>

namespace kestro {

struct Fft {
  uint32_t size = 0;
  std::vector<uint32_t> bit_reverse;  // size entries
  // For each stage length L = 2, 4, .., N: L/2 factors exp(-2 pi i j / L), the
  // stage's run starting at index L/2 - 1 (N - 1 factors in all).
  std::vector<float> twiddle_re;
  std::vector<float> twiddle_im;
};

// `size` must be a power of two, at least 2.
Fft make_fft(uint32_t size);
// Transforms in place; `re` and `im` hold `fft.size` values each.
void fft_forward(const Fft& fft, float* re, float* im);

}  // namespace kestro
