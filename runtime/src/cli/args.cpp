#include "runtime/src/cli/args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace kestro {
namespace {

std::vector<std::string>& storage() {
  static std::vector<std::string> list;
  return list;
}

// Index of the first argument equal to `name` that has a value after it.
std::optional<size_t> value_index(Args args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return i + 1;
      return std::nullopt;  // the first match decides, even without a value
    }
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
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
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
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

bool find_flag(Args args, std::string_view name) {
  for (const auto& arg : args)
    if (arg == name) return true;
  return false;
}

std::optional<std::string> find_text(Args args, std::string_view name) {
  if (auto i = value_index(args, name)) return args[*i];
  return std::nullopt;
}

std::optional<double> find_real(Args args, std::string_view name) {
  if (auto i = value_index(args, name)) return parse_real(args[*i]);
  return std::nullopt;
}

std::optional<float> find_real_f32(Args args, std::string_view name) {
  if (auto i = value_index(args, name)) return parse_real_f32(args[*i]);
  return std::nullopt;
}

std::optional<uint32_t> find_count(Args args, std::string_view name) {
  if (auto i = value_index(args, name)) return parse_count(args[*i]);
  return std::nullopt;
}

std::optional<std::pair<float, float>> find_pair(Args args, std::string_view name, char separator) {
  auto i = value_index(args, name);
  if (!i) return std::nullopt;
  std::string_view value = args[*i];
  size_t at = value.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  auto first = parse_real_f32(trim(value.substr(0, at)));
  auto second = parse_real_f32(trim(value.substr(at + 1)));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

}  // namespace kestro
