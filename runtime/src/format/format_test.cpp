#include "runtime/src/format/format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace kestro {
namespace {

// One case: a value in one of the two forms, and the text it must produce.
struct PlainF64 {
  double value;
};
struct PlainF32 {
  float value;
};
struct Fixed {
  double value;
  int digits;
};
struct FormatCase {
  const char* what;
  std::variant<PlainF64, PlainF32, Fixed> input;
  std::string expected;
};

std::string render(const FormatCase& c) {
  if (auto* p = std::get_if<PlainF64>(&c.input)) return plain(p->value);
  if (auto* p = std::get_if<PlainF32>(&c.input)) return plain(p->value);
  const Fixed& f = std::get<Fixed>(c.input);
  return fixed(f.value, f.digits);
}

// The appending forms must give the same text after what is already there.
std::string render_appended(const FormatCase& c) {
  std::string out = "x=";
  if (auto* p = std::get_if<PlainF64>(&c.input))
    append_plain(out, p->value);
  else if (auto* p = std::get_if<PlainF32>(&c.input))
    append_plain(out, p->value);
  else
    append_fixed(out, std::get<Fixed>(c.input).value, std::get<Fixed>(c.input).digits);
  return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

const FormatCase kCases[] = {
    // Integral values have no fraction.
    {"integral f64", PlainF64{1440.0}, "1440"},
    {"integral small", PlainF64{2.0}, "2"},
    {"zero", PlainF64{0.0}, "0"},
    {"negative integral", PlainF64{-7.0}, "-7"},
    {"integral f32", PlainF32{1440.0f}, "1440"},
    {"integral f32 scale", PlainF32{2.0f}, "2"},
    // Fractions: the shortest digits that read back.
    {"half", PlainF64{2.5}, "2.5"},
    {"tenth f64", PlainF64{0.1}, "0.1"},
    {"sum not a tenth", PlainF64{0.1 + 0.2}, "0.30000000000000004"},
    {"negative fraction", PlainF64{-0.5}, "-0.5"},
    {"fps fraction", PlainF64{59.94}, "59.94"},
    // A float is written with the float's own shortest digits, not the double's.
    {"tenth f32", PlainF32{0.1f}, "0.1"},
    {"tenth f32 widened", PlainF64{static_cast<double>(0.1f)}, "0.10000000149011612"},
    {"f32 two thirds", PlainF32{2.0f / 3.0f}, "0.6666667"},
    {"f32 past 2^24", PlainF32{16777217.0f}, "16777216"},
    // Huge values: shortest digits then zeros, never an exponent and never the
    // exact binary expansion.
    {"1e22", PlainF64{1e22}, "10000000000000000000000"},
    {"1e23", PlainF64{1e23}, "100000000000000000000000"},
    {"2^70", PlainF64{0x1p70}, "1180591620717411300000"},
    {"f32 3e38", PlainF32{3e38f}, "300000000000000000000000000000000000000"},
    {"largest double", PlainF64{std::numeric_limits<double>::max()}, "17976931348623157" + std::string(292, '0')},
    // Tiny values: leading zeros, never an exponent.
    {"1e-7", PlainF64{1e-7}, "0.0000001"},
    {"1.5e-10", PlainF64{1.5e-10}, "0.00000000015"},
    {"smallest subnormal", PlainF64{std::numeric_limits<double>::denorm_min()}, "0." + std::string(323, '0') + "5"},
    {"f32 smallest normal", PlainF32{std::numeric_limits<float>::min()}, "0." + std::string(37, '0') + "11754944"},
    // Negative zero reads back as itself only with its sign.
    {"negative zero", PlainF64{-0.0}, "-0"},
    {"negative zero f32", PlainF32{-0.0f}, "-0"},
    // Non-finite values.
    {"inf", PlainF64{kInf}, "inf"},
    {"-inf", PlainF64{-kInf}, "-inf"},
    {"nan", PlainF64{kNan}, "NaN"},
    {"negative nan", PlainF64{-kNan}, "NaN"},
    {"inf f32", PlainF32{std::numeric_limits<float>::infinity()}, "inf"},
    // Fixed: exactly n digits, rounded on the exact binary value.
    {"fixed pads", Fixed{2.0, 2}, "2.00"},
    {"fixed four", Fixed{8.25, 4}, "8.2500"},
    {"fixed rounds up", Fixed{1.52631, 2}, "1.53"},
    {"fixed rounds down", Fixed{1.52431, 2}, "1.52"},
    {"fixed exact tie to even down", Fixed{0.125, 2}, "0.12"},
    {"fixed exact tie to even up", Fixed{0.375, 2}, "0.38"},
    {"fixed tie at zero digits down", Fixed{2.5, 0}, "2"},
    {"fixed tie at zero digits up", Fixed{3.5, 0}, "4"},
    {"fixed below a written tie", Fixed{1.005, 2}, "1.00"},  // 1.005 is 1.00499999...
    {"fixed above a written tie", Fixed{0.615, 2}, "0.61"},  // 0.615 is 0.61499999...
    {"fixed carries", Fixed{9.9996, 3}, "10.000"},
    {"fixed zero digits", Fixed{1234.5678, 0}, "1235"},
    {"fixed negative digits", Fixed{3.7, -2}, "4"},
    {"fixed huge", Fixed{1e23, 1}, "99999999999999991611392.0"},
    {"fixed tiny", Fixed{1e-9, 3}, "0.000"},
    {"fixed negative tiny", Fixed{-1e-9, 3}, "-0.000"},
    {"fixed negative zero", Fixed{-0.0, 2}, "-0.00"},
    {"fixed long fraction", Fixed{0.5, 420}, "0.5" + std::string(419, '0')},
    {"fixed inf", Fixed{kInf, 4}, "inf"},
    {"fixed -inf", Fixed{-kInf, 3}, "-inf"},
    {"fixed nan", Fixed{kNan, 2}, "NaN"},
};

TEST(Format, Forms) {
  for (const FormatCase& c : kCases) {
    EXPECT_EQ(render(c), c.expected) << c.what;
    EXPECT_EQ(render_appended(c), "x=" + c.expected) << c.what;
  }
}

template <typename Real>
Real read_back(const std::string& text) {
  Real value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(ec, std::errc{}) << text;
  EXPECT_EQ(end, text.data() + text.size()) << text;
  return value;
}

// Every plain form of a finite value reads back as that value.
TEST(Format, PlainReadsBack) {
  for (const FormatCase& c : kCases) {
    if (auto* p = std::get_if<PlainF64>(&c.input); p && std::isfinite(p->value)) {
      EXPECT_EQ(read_back<double>(plain(p->value)), p->value) << c.what;
    }
    if (auto* p = std::get_if<PlainF32>(&c.input); p && std::isfinite(p->value)) {
      EXPECT_EQ(read_back<float>(plain(p->value)), p->value) << c.what;
    }
  }
}

// Extensions and option values compare without regard to ASCII case; other
// bytes (UTF-8 included) compare exactly.
TEST(Format, EqualsIgnoringCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"webp", "WEBP", true},
      {"JpEg", "jpeg", true},
      {"", "", true},
      {"png", "pn", false},
      {"png", "pnh", false},
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Printed paths keep every character but the ones that would break a line or
// drive the terminal.
}  // namespace
}  // namespace kestro
