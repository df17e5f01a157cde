#include "runtime/src/audio/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace kestro {
namespace {

// The definition, in double precision.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& re, const std::vector<float>& im) {
  const size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t t = 0; t < n; ++t) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
      sum += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

TEST(Fft, MatchesTheDirectTransformOnRandomInput) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (uint32_t n : {2u, 4u, 8u, 32u, 256u, 2048u}) {
    SCOPED_TRACE(n);
    std::vector<float> re(n), im(n);
    for (uint32_t i = 0; i < n; ++i) {
      re[i] = dist(rng);
      im[i] = dist(rng);
    }
    const std::vector<std::complex<double>> expected = direct_dft(re, im);
    const Fft fft = make_fft(n);
    fft_forward(fft, re.data(), im.data());
    // Single-precision error grows with log2(n); the values reach about sqrt(n).
    const double tolerance = 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n) * 2);
    double worst = 0.0;
    for (uint32_t k = 0; k < n; ++k)
      worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected[k]));
    EXPECT_LT(worst, tolerance);
  }
}

TEST(Fft, KnownVectors) {
  constexpr uint32_t n = 16;
  const Fft fft = make_fft(n);
  struct Case {
    const char* what;
    std::vector<float> input;  // real input
    std::vector<std::complex<float>> expected;
  };
  std::vector<float> impulse(n, 0.0f), shifted(n, 0.0f), constant(n, 1.0f), cosine(n), alternating(n);
  impulse[0] = 1.0f;
  shifted[1] = 1.0f;
  for (uint32_t i = 0; i < n; ++i) {
    cosine[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 3.0 * i / n));
    alternating[i] = i % 2 ? -1.0f : 1.0f;
  }
  std::vector<std::complex<float>> ones(n, 1.0f), dc(n, 0.0f), bins3(n, 0.0f), nyquist(n, 0.0f), turning(n);
  dc[0] = 16.0f;
  bins3[3] = bins3[13] = 8.0f;
  nyquist[8] = 16.0f;
  for (uint32_t k = 0; k < n; ++k) turning[k] = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * k / n));
  const Case cases[] = {
      {"impulse", impulse, ones},         {"delayed impulse", shifted, turning}, {"constant", constant, dc},
      {"cosine at bin 3", cosine, bins3}, {"alternating", alternating, nyquist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> re = c.input, im(n, 0.0f);
    fft_forward(fft, re.data(), im.data());
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], c.expected[k].real(), 1e-5f) << k;
      EXPECT_NEAR(im[k], c.expected[k].imag(), 1e-5f) << k;
    }
  }
}

TEST(Fft, TwiddlesAndPermutation) {
  const Fft fft = make_fft(8);
  EXPECT_EQ(fft.bit_reverse, (std::vector<uint32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  ASSERT_EQ(fft.twiddle_re.size(), 7u);
  // Stage L = 8 starts at index 3: exp(-2 pi i j / 8), j = 0 .. 3.
  EXPECT_FLOAT_EQ(fft.twiddle_re[3], 1.0f);
  EXPECT_NEAR(fft.twiddle_re[5], 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(fft.twiddle_im[5], -1.0f);
  EXPECT_FLOAT_EQ(fft.twiddle_re[4], static_cast<float>(std::sqrt(0.5)));
  EXPECT_FLOAT_EQ(fft.twiddle_im[4], static_cast<float>(-std::sqrt(0.5)));
}

}  // namespace
}  // namespace kestro
