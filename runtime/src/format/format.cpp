#include "runtime/src/format/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestro {
namespace {

// Room for the longest plain form: a double's 309 integer digits, or the 326
// characters of the smallest subnormal ("0." then 323 zeros then "5"), plus sign.
constexpr size_t kPlainRoom = 400;

bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// The shortest round-trip digits come from the scientific form ("d.ddde±x");
// they are then laid out without an exponent. Fixed-notation `to_chars` is not
// used for this because, for large values, it prints the exact binary value
// (1e23 as 99999999999999991611392) instead of the shortest digits.
template <typename Real>
void append_shortest(std::string& out, Real value) {
  if (append_non_finite(out, static_cast<double>(value))) return;

  char sci[64];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a scientific float or double

  const char* p = sci;
  char buffer[kPlainRoom];
  size_t n = 0;
  if (*p == '-') buffer[n++] = *p++;

  // Digits without the point, and the decimal exponent of the first digit.
  char digits[32];
  size_t count = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (exponent < 0) {
    buffer[n++] = '0';
    buffer[n++] = '.';
    for (int i = 0; i < -exponent - 1; ++i) buffer[n++] = '0';
    std::memcpy(buffer + n, digits, count);
    n += count;
  } else if (static_cast<size_t>(exponent) + 1 >= count) {
    std::memcpy(buffer + n, digits, count);
    n += count;
    for (size_t i = count; i < static_cast<size_t>(exponent) + 1; ++i) buffer[n++] = '0';
  } else {
    size_t integral = static_cast<size_t>(exponent) + 1;
    std::memcpy(buffer + n, digits, integral);
    n += integral;
    buffer[n++] = '.';
    std::memcpy(buffer + n, digits + integral, count - integral);
    n += count - integral;
  }
  out.append(buffer, n);
}

}  // namespace

void append_plain(std::string& out, double value) { append_shortest(out, value); }
void append_plain(std::string& out, float value) { append_shortest(out, value); }

void append_fixed(std::string& out, double value, int digits) {
  if (append_non_finite(out, value)) return;
  digits = std::max(digits, 0);
  char buffer[kPlainRoom];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (result.ec == std::errc{}) {
    out.append(buffer, result.ptr);
    return;
  }
  // Only very long fractions get here: sign, 309 integer digits, point, fraction.
  size_t start = out.size();
  out.resize(start + 311 + static_cast<size_t>(digits));
  result = std::to_chars(out.data() + start, out.data() + out.size(), value, std::chars_format::fixed, digits);
  out.resize(static_cast<size_t>(result.ptr - out.data()));
}

std::string plain(double value) {
  std::string out;
  append_plain(out, value);
  return out;
}

std::string plain(float value) {
  std::string out;
  append_plain(out, value);
  return out;
}

std::string fixed(double value, int digits) {
  std::string out;
  append_fixed(out, value, digits);
  return out;
}

void append_echoed(std::string& out, float value) {
  if (std::isfinite(value) && value == std::trunc(value)) {
    append_plain(out, static_cast<double>(value));
  } else {
    append_plain(out, value);
  }
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace kestro
