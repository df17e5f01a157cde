// Number forms used by the runtime's console lines and reports.
//
//   plain(x)     shortest decimal that reads back to the same value, never an
//                exponent, no fraction when integral: 1440, 2, 2.5, 0.1
//                (the digits of the shortest round trip, then zeros: 1e23
//                prints as 1 and 23 zeros, not as its exact binary value)
//   fixed(x, n)  exactly n digits after the point, rounded half to even on the
//                exact binary value: fixed(2.0, 2) = "2.00", fixed(0.125, 2) =
//                "0.12"; a negative n counts as 0
//
// Negative zero keeps its sign ("-0", "-0.00"), as it reads back as itself.
// Non-finite values print as "inf", "-inf" and "NaN" in both forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

std::string plain(double value);
std::string plain(float value);
std::string fixed(double value, int digits);

// Appending forms, for building lines without temporaries.
void append_plain(std::string& out, double value);
void append_plain(std::string& out, float value);
void append_fixed(std::string& out, double value, int digits);

// A value as the run's lines echo what was asked for: an integral value whole
// (4294967296, not the shortest digits 4294967300 that read back to the same
// f32), any other in plain form.
void append_echoed(std::string& out, float value);

// True when the two texts are equal once ASCII letters are folded to lower
// case; other bytes compare as they are, whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The text with its ASCII letters folded to lower case, whatever the locale.
std::string ascii_lowered(std::string_view text);

}  // namespace kestro
