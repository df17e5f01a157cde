// The process's argument list and the lookups shared by the runtime and the app.
//
// Every lookup compares whole arguments exactly and case-sensitively; the first
// match in list order wins. The program path at index 0 takes part in the scan.
// A value lookup also matches "NAME=VALUE", whose value is the text after the
// first '='; a bare "NAME" takes the argument after it, whatever it looks like.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

using Args = std::span<const std::string>;

// The process-wide list, collected once by the entry point and kept for the life
// of the process. Before `set_process_args` runs it is empty.
void set_process_args(int argc, char** argv);
Args process_args();

bool find_flag(Args args, std::string_view name);
// Whether `name` is in the list bare or as "NAME=VALUE".
bool find_option(Args args, std::string_view name);
std::optional<std::string> find_text(Args args, std::string_view name);
std::optional<double> find_real(Args args, std::string_view name);
std::optional<float> find_real_f32(Args args, std::string_view name);
std::optional<uint32_t> find_count(Args args, std::string_view name);
// The value split at the first `separator`, each half trimmed (see trim) and
// parsed as an f32; present only when both halves parse.
std::optional<std::pair<float, float>> find_pair(Args args, std::string_view name, char separator);

// Number syntax. Reals: optional sign, digits, fraction and exponent, or the words
// inf, infinity and nan in any case; no surrounding white space. Counts: an
// optional '+' and one or more decimal digits, at most 4294967295.
std::optional<double> parse_real(std::string_view text);
std::optional<float> parse_real_f32(std::string_view text);
std::optional<uint32_t> parse_count(std::string_view text);
// `text` split at the first `separator`, each half trimmed and parsed as an f32.
std::optional<std::pair<float, float>> parse_pair(std::string_view text, char separator);
// "NAME=VALUE" split at its first '=' when it starts with a '-'; nothing else.
std::optional<std::pair<std::string_view, std::string_view>> split_assignment(std::string_view arg);
// Removes the white space (the Unicode White_Space characters, read as UTF-8)
// around `text`; bytes that are not valid UTF-8 are never white space.
std::string_view trim(std::string_view text);

}  // namespace kestro
