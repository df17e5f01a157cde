// The command line: the process's argument list, the lookups the runtime and
// an app share, and the option table (every option the runtime knows and every
// option an app adds, each declared once with its value's placeholder, its
// group, its --help lines, its manual page paragraph and how its value is
// read). The same rows drive the parser, the usage text and the manual page's
// options section.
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
#include <utility>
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
// Whether `a` and `b` are the same text with their ASCII letters folded to
// lower case, whatever the locale (an option's value given by name).
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Removes the white space (the Unicode White_Space characters, read as UTF-8)
// around `text`; bytes that are not valid UTF-8 are never white space.
std::string_view trim(std::string_view text);

// The runtime's reading of the whole list (<kestro/run.h>).
struct RunOptions;

// The groups options are listed in, in this order. `App` holds the app's own
// options; `Environment` the variables the runtime reads (listed in the usage
// text, and in the manual page's ENVIRONMENT section rather than OPTIONS).
enum class OptionGroup : uint8_t { Window, App, Capture, Bench, Compare, Environment, Information };

// How the check of the argument list judges an option's value:
// `accepts` says whether the run takes it (`run` is the runtime's reading of
// the whole list, for values whose range depends on another option), and the
// warning for one it doesn't names what is expected and what is used instead:
// "--size 160X100 is not WxH: using 1440x900". Without `accepts` any text is
// taken.
struct ValueCheck {
  bool (*accepts)(std::string_view value, const RunOptions& run) = nullptr;
  std::string_view expected;  // "WxH", "a count"
  std::string_view fallback;  // "1440x900"; empty: the option is left out
};

// One option as the usage text, the manual page and the check of the argument
// list see it.
struct OptionText {
  std::string_view name;   // "--size", or an environment variable's name
  std::string_view value;  // the value's placeholder ("WxH"); empty for a flag, in [] when optional
  OptionGroup group = OptionGroup::App;
  // The usage text's lines after the name column, '\n' between them.
  std::string_view help;
  // The manual page's paragraph under the name, roff source, '\n' between lines.
  std::string_view manual;
  std::string_view short_name;  // "-h" for --help; mostly empty
  ValueCheck check;
};

// One row of an option table whose values go into the record `Into`. `read`
// looks the option up in the argument list by its name and stores a value
// that parses and is in range; anything else leaves the record's default.
// Rows without `read` are read elsewhere (the run mode, --help, --version,
// environment variables).
template <typename Into>
struct Option {
  std::string_view name;
  std::string_view value;
  OptionGroup group = OptionGroup::App;
  std::string_view help;
  std::string_view manual;
  void (*read)(Args args, std::string_view name, Into& into) = nullptr;
  std::string_view short_name;
  ValueCheck check;
};

template <typename Into>
void read_options(std::span<const Option<Into>> rows, Args args, Into& into) {
  for (const Option<Into>& row : rows)
    if (row.read) row.read(args, row.name, into);
}

template <typename Into>
std::vector<OptionText> option_texts(std::span<const Option<Into>> rows) {
  std::vector<OptionText> texts;
  texts.reserve(rows.size());
  for (const Option<Into>& row : rows)
    texts.push_back({row.name, row.value, row.group, row.help, row.manual, row.short_name, row.check});
  return texts;
}

// The runtime's rows, in the order the usage text lists them. The run mode's
// options (--capture, --at, --bench, --frames) are read together by
// parse_run_options; --help and --version (and -h and -V) by kestro::run
// (info_request).
std::span<const Option<RunOptions>> run_option_table();

// What --help (-h) and --version (-V) ask for: looked up as flags, anywhere
// in the list; the first of them decides. Nothing when neither is there.
enum class InfoRequest : uint8_t { Help, Version };
std::optional<InfoRequest> info_request(Args args);

// An app's part of the command line: its name, what it does, and its own
// options, listed in the `App` group under `group`.
struct AppCommandLine {
  std::string_view program;  // as in "Usage: program [OPTION]..."
  std::string_view about;    // lines after the usage line, each ending in '\n'
  std::string_view group;    // heading of the app's options
  std::vector<OptionText> options;
};

// Every row, the runtime's and the app's, in the order they are listed.
std::vector<OptionText> all_options(const AppCommandLine& app);

// The text of --help: the usage line, what the app does, then every option
// grouped, its name and placeholder in a column of 24, its lines beside it.
std::string help_text(const AppCommandLine& app);
// The manual page's OPTIONS section body (after ".SH OPTIONS"): a subsection
// per group, a tagged paragraph per option.
std::string manual_options(const AppCommandLine& app);
// Tagged paragraphs for the environment variables of the table, for the
// manual page's ENVIRONMENT section.
std::string manual_environment(const AppCommandLine& app);
// `text` with every '-' as roff's minus sign, "\-".
std::string roff_minus(std::string_view text);

}  // namespace kestro
