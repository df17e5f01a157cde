#include "runtime/src/cli/args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "runtime/src/format/format.h"

namespace kestro {
namespace {

std::vector<std::string>& storage() {
  static std::vector<std::string> list;
  return list;
}

// Whether `arg` is "NAME=VALUE" for `name`.
bool assigns(std::string_view arg, std::string_view name) {
  return arg.size() > name.size() && arg[name.size()] == '=' && arg.substr(0, name.size()) == name;
}

// The value of the first argument that is `name` (the argument after it) or
// "NAME=VALUE" (the text after the '=').
std::optional<std::string_view> value_of(Args args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (assigns(args[i], name)) return std::string_view(args[i]).substr(name.size() + 1);
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;  // the first match decides, even without a value
    }
  }
  return std::nullopt;
}

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point encoded as UTF-8 at the start of `text` and its length in
// bytes; nothing for an invalid or overlong sequence (or a surrogate).
std::optional<std::pair<uint32_t, size_t>> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  uint32_t c = 0;
  uint32_t least = 0;
  if (lead < 0x80) return std::pair<uint32_t, size_t>{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair<uint32_t, size_t>{c, length};
}

// The length of the white-space character that `text` starts with, or 0.
size_t leading_space(std::string_view text) {
  auto decoded = decode_utf8(text);
  return decoded && is_white_space(decoded->first) ? decoded->second : 0;
}

// The length of the white-space character that `text` ends with, or 0.
size_t trailing_space(std::string_view text) {
  // A character is at most four bytes long: its lead byte is the last byte
  // that is not a continuation byte.
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const auto b = static_cast<unsigned char>(text[text.size() - length]);
    if ((b & 0xC0) == 0x80) continue;
    auto decoded = decode_utf8(text.substr(text.size() - length));
    return decoded && decoded->second == length && is_white_space(decoded->first) ? length : 0;
  }
  return 0;
}

// Checks the decimal syntax strictly before handing the text to strtod, which
// would otherwise accept hexadecimal floats and leading white space.
bool is_decimal_real(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view body = s.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") || equals_ignoring_case(body, "nan"))
    return true;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

void set_process_args(int argc, char** argv) {
  auto& list = storage();
  if (!list.empty()) return;
  list.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i]);
}

Args process_args() { return storage(); }

std::string_view trim(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::optional<double> parse_real(std::string_view text) {
  if (!is_decimal_real(text)) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_real_f32(std::string_view text) {
  if (!is_decimal_real(text)) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  float value = std::strtof(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<std::pair<float, float>> parse_pair(std::string_view value, char separator) {
  size_t at = value.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  auto first = parse_real_f32(trim(value.substr(0, at)));
  auto second = parse_real_f32(trim(value.substr(at + 1)));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

std::optional<std::pair<std::string_view, std::string_view>> split_assignment(std::string_view arg) {
  const size_t at = arg.find('=');
  if (arg.empty() || arg.front() != '-' || at == std::string_view::npos) return std::nullopt;
  return std::pair{arg.substr(0, at), arg.substr(at + 1)};
}

bool find_flag(Args args, std::string_view name) {
  for (const auto& arg : args)
    if (arg == name) return true;
  return false;
}

bool find_option(Args args, std::string_view name) {
  for (const auto& arg : args)
    if (arg == name || assigns(arg, name)) return true;
  return false;
}

std::optional<std::string> find_text(Args args, std::string_view name) {
  if (auto value = value_of(args, name)) return std::string(*value);
  return std::nullopt;
}

std::optional<double> find_real(Args args, std::string_view name) {
  if (auto value = value_of(args, name)) return parse_real(*value);
  return std::nullopt;
}

std::optional<float> find_real_f32(Args args, std::string_view name) {
  if (auto value = value_of(args, name)) return parse_real_f32(*value);
  return std::nullopt;
}

std::optional<uint32_t> find_count(Args args, std::string_view name) {
  if (auto value = value_of(args, name)) return parse_count(*value);
  return std::nullopt;
}

std::optional<std::pair<float, float>> find_pair(Args args, std::string_view name, char separator) {
  if (auto value = value_of(args, name)) return parse_pair(*value, separator);
  return std::nullopt;
}

}  // namespace kestro
