#include "runtime/src/audio/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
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
  // 8 is one 8-point pass, whose factors are constants.
  EXPECT_TRUE(fft.twiddles.empty());
  // 32 = 8 * 4: the 8-point pass, then one radix-4 pass with h = 8,
  // w = exp(-2 pi i / 32): w^2j, w^j, w^3j for j = 0 .. 7, each as real parts
  // then imaginary parts; at j = 2, w^4, w^2 and w^6.
  const Fft f32 = make_fft(32);
  ASSERT_EQ(f32.twiddles.size(), 48u);
  const float r = static_cast<float>(std::sqrt(0.5));
  const float c = static_cast<float>(std::cos(std::numbers::pi / 8)),
              s = static_cast<float>(std::sin(std::numbers::pi / 8));
  const float at_2[6] = {r, -r, c, -s, s, -c};
  for (int q = 0; q < 6; ++q) EXPECT_NEAR(f32.twiddles[q * 8 + 2], at_2[q], 1e-7f) << q;
  // 64 = 16 * 4: a 16-point pass, then one radix-4 pass with h = 16.
  EXPECT_EQ(make_fft(64).twiddles.size(), 96u);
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

// The spectrum X[0 .. n/2] of n real values by the definition, in double
// precision, with the factors from one table of n roots.
std::vector<std::complex<double>> direct_real_dft(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> cosines(n), sines(n);
  for (size_t t = 0; t < n; ++t) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
    cosines[t] = std::cos(angle);
    sines[t] = std::sin(angle);
  }
  std::vector<std::complex<double>> out(n / 2 + 1);
  const float* in = x.data();
  const double* c = cosines.data();
  const double* s = sines.data();
  for (size_t k = 0; k <= n / 2; ++k) {
    double sum_re = 0.0, sum_im = 0.0;
    for (size_t t = 0, at = 0; t < n; ++t, at = at + k >= n ? at + k - n : at + k) {
      sum_re += in[t] * c[at];
      sum_im += in[t] * s[at];
    }
    out[k] = {sum_re, sum_im};
  }
  return out;
}

// Every power of two the analysis can ask for, through every first pass and
// the SSE2 and, where the processor has them, AVX2 passes: the real
// transform of n noise values, and the complex transform of the n/2 values
// z[t] = x[2t] + i x[2t+1], whose spectrum follows from the real one: with E
// and O the spectra of the even and odd x, Z[k] = E[k] + i O[k],
// E[k] = (X[k] + X[k + n/2]) / 2 and O[k] = (X[k] - X[k + n/2]) / (2 w^k),
// w = exp(-2 pi i / n). Single-precision error grows with log2(n) times the
// input's norm (the spectrum's root mean square).
TEST(Fft, EveryPowerOfTwoMatchesTheDefinitionOnEveryPath) {
  struct Case {
    uint32_t n;
    const char* first_pass;  // of the n/2-point transform in the real one
  };
  const Case cases[] = {
      {2, "1-point"},
      {4, "2-point"},
      {8, "4-point"},
      {16, "8-point, one block"},
      {32, "16-point, one block"},
      {64, "8-point, 4 blocks: SSE2 lanes only"},
      {128, "16-point, 4 blocks: SSE2 lanes only"},
      {256, "8-point, 16 blocks"},
      {512, "16-point, 16 blocks"},
      {1024, "8-point"},
      {2048, "16-point"},
      {4096, "8-point"},
      {8192, "16-point"},
      {16384, "8-point"},
      {32768, "16-point"},
  };
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const Case& c : cases) {
    const uint32_t n = c.n;
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    const std::vector<std::complex<double>> expected = direct_real_dft(x);
    double norm = 0.0;
    for (float v : x) norm += static_cast<double>(v) * v;
    norm = std::sqrt(norm);
    const double epsilon = std::numeric_limits<float>::epsilon();
    const double tolerance = epsilon * std::log2(2.0 * n) * norm;

    const uint32_t m = n / 2;
    std::vector<std::complex<double>> expected_half(m);
    for (uint32_t k = 0; k < m; ++k) {
      const std::complex<double> upper = std::conj(expected[m - k]);  // X[k + m]
      const std::complex<double> even = (expected[k] + upper) / 2.0;
      const std::complex<double> odd =
          (expected[k] - upper) / (2.0 * std::polar(1.0, -2.0 * std::numbers::pi * k / static_cast<double>(n)));
      expected_half[k] = even + std::complex<double>(0.0, 1.0) * odd;
    }

    RealFft real = make_real_fft(n);
    Fft complex = make_fft(m);
    const bool has_avx2 = complex.avx2;
    for (const bool avx2 : {false, true}) {
      if (avx2 && !has_avx2) continue;
      SCOPED_TRACE(testing::Message() << n << " (" << c.first_pass << ")" << (avx2 ? " avx2" : " sse2"));
      real.half.avx2 = avx2;
      complex.avx2 = avx2;
      real_fft_forward(real, x.data());
      double worst = 0.0;
      for (uint32_t k = 0; k <= m; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(real.re[k], real.im[k]) - expected[k]));
      EXPECT_LT(worst, tolerance) << "real";
      EXPECT_EQ(real.im[0], 0.0f);
      EXPECT_EQ(real.im[m], 0.0f);

      std::vector<float> re(m), im(m);
      for (uint32_t t = 0; t < m; ++t) re[t] = x[2 * t], im[t] = x[2 * t + 1];
      fft_forward(complex, re.data(), im.data());
      worst = 0.0;
      for (uint32_t k = 0; k < m; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected_half[k]));
      EXPECT_LT(worst, tolerance) << "complex";
    }
  }
}

}  // namespace
}  // namespace kestro
