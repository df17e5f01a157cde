// Invariants: conditions that hold in a working program whatever its inputs.
// One that fails is a programming error: the process prints where and why and
// aborts.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

// Prints "[kestro] {text} (at {file}:{line})" and a line break on standard
// error, then aborts.
[[noreturn]] void invariant_failed(std::string_view file, int line, const std::string& text);

}  // namespace kestro

// Checks `condition`; when it is false, `text` (anything a std::string is built
// from, evaluated only then) goes out with the source location and the process
// aborts.
#define KESTRO_ASSERT(condition, text)                                        \
  do {                                                                        \
    if (!(condition)) ::kestro::invariant_failed(__FILE__, __LINE__, (text)); \
  } while (false)
