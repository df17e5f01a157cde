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

TEST(Fft, TablesAreBuiltOnce) {
  const Fft fft = make_fft(8);
  EXPECT_EQ(fft.bit_reverse, (std::vector<uint32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  // 8 = 2 * 4: a radix-2 pass, then one radix-4 pass with h = 2, w = exp(-2 pi i / 8):
  // w^2j, w^j, w^3j for j = 0, 1, each as real parts then imaginary parts.
  const float r = static_cast<float>(std::sqrt(0.5));
  const std::vector<float> expected = {1, 0, 0, -1, 1, r, 0, -r, 1, -r, 0, -r};
  ASSERT_EQ(fft.twiddles.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(fft.twiddles[i], expected[i], 1e-7f) << i;
  const RealFft real = make_real_fft(16);
  EXPECT_EQ(real.half.size, 8u);
  ASSERT_EQ(real.split_re.size(), 5u);
  EXPECT_NEAR(real.split_re[2], r, 1e-7f);
  EXPECT_NEAR(real.split_im[2], -r, 1e-7f);
  EXPECT_EQ(real.re.size(), 9u);
}

// The real-input transform against the definition in double precision, over
// sizes with an even and an odd number of radix-2 stages, the smallest ones,
// and inputs from flat to impulsive to full-scale noise.
TEST(RealFft, MatchesTheDirectTransform) {
  struct Input {
    const char* what;
    float (*sample)(uint32_t i, uint32_t n, std::mt19937& rng);
  };
  const Input inputs[] = {
      {"noise",
       [](uint32_t, uint32_t, std::mt19937& rng) { return std::uniform_real_distribution<float>(-1, 1)(rng); }},
      {"impulse at 1", [](uint32_t i, uint32_t, std::mt19937&) { return i == 1 ? 1.0f : 0.0f; }},
      {"constant", [](uint32_t, uint32_t, std::mt19937&) { return 0.25f; }},
      {"alternating", [](uint32_t i, uint32_t, std::mt19937&) { return i % 2 ? -1.0f : 1.0f; }},
      {"off-bin sine",
       [](uint32_t i, uint32_t n, std::mt19937&) {
         return static_cast<float>(std::sin(2.0 * std::numbers::pi * 5.3 * i / n + 0.4));
       }},
      {"windowed tone",
       [](uint32_t i, uint32_t n, std::mt19937&) {
         const double x = static_cast<double>(i) / n;
         const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) + 0.08 * std::cos(4 * std::numbers::pi * x);
         return static_cast<float>(w * std::sin(2.0 * std::numbers::pi * 0.4 * i + 1.0));
       }},
  };
  std::mt19937 rng(777);
  for (uint32_t n : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 512u, 2048u, 4096u}) {
    RealFft fft = make_real_fft(n);
    // The AVX2 passes where the processor has them, and the baseline passes.
    const bool has_avx2 = fft.half.avx2;
    for (const bool avx2 : {false, true}) {
      if (avx2 && !has_avx2) continue;
      fft.half.avx2 = avx2;
      for (const Input& input : inputs) {
        SCOPED_TRACE(testing::Message() << n << " " << input.what << (avx2 ? " avx2" : ""));
        std::vector<float> x(n);
        for (uint32_t i = 0; i < n; ++i) x[i] = input.sample(i, n, rng);
        const std::vector<float> kept = x;
        const std::vector<std::complex<double>> expected = direct_dft(x, std::vector<float>(n, 0.0f));
        // Left over from the previous input: the result must not depend on it.
        real_fft_forward(fft, x.data());
        EXPECT_EQ(x, kept);
        double scale = 0.0;
        for (float v : x) scale += std::abs(v);
        const double tolerance = 1e-6 * std::max(scale, 1.0) * std::log2(2.0 * n);
        double worst = 0.0;
        for (uint32_t k = 0; k <= n / 2; ++k)
          worst = std::max(worst, std::abs(std::complex<double>(fft.re[k], fft.im[k]) - expected[k]));
        EXPECT_LT(worst, tolerance);
        EXPECT_EQ(fft.im[0], 0.0f);
        EXPECT_EQ(fft.im[n / 2], 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace kestro
