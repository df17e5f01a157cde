#include "runtime/src/cli/option_check.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "runtime/src/cli/run_options.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"

namespace kestro {
namespace {

// The runtime's options that only a window uses.
bool window_only(std::string_view name) { return name == "--fullscreen" || name == "--present" || name == "--latency"; }

bool takes_value(const OptionText& row) { return !row.value.empty(); }
bool value_is_optional(const OptionText& row) { return takes_value(row) && row.value.front() == '['; }

// Every row the command line takes: the runtime's and the app's, without the
// environment's.
std::vector<OptionText> known_rows(std::span<const OptionText> app_options) {
  std::vector<OptionText> rows;
  for (const OptionText& row : option_texts(run_option_table()))
    if (row.group != OptionGroup::Environment) rows.push_back(row);
  for (const OptionText& row : app_options)
    if (row.group != OptionGroup::Environment) rows.push_back(row);
  return rows;
}

const OptionText* row_named(const std::vector<OptionText>& rows, std::string_view name) {
  for (const OptionText& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// An argument that names a row: bare, or as "NAME=VALUE" with its value.
struct Named {
  const OptionText* row = nullptr;
  std::optional<std::string_view> assigned;
};

std::optional<Named> named(const std::vector<OptionText>& rows, std::string_view arg) {
  if (const OptionText* row = row_named(rows, arg)) return Named{row, std::nullopt};
  if (auto split = split_assignment(arg))
    if (const OptionText* row = row_named(rows, split->first)) return Named{row, split->second};
  return std::nullopt;
}

std::string shown(std::string_view text) { return text.empty() ? std::string("\"\"") : escaped(text); }

std::string_view without_dashes(std::string_view text) {
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return text;
}

// The option `word` is closest to, when it is close: at most two steps apart
// and no more than a third of the longer name, dashes and case aside.
const OptionText* nearest(const std::vector<OptionText>& rows, std::string_view word) {
  const std::string core = ascii_lowered(without_dashes(word));
  const OptionText* best = nullptr;
  size_t best_distance = 0;
  for (const OptionText& row : rows) {
    const std::string candidate = ascii_lowered(without_dashes(row.name));
    const size_t distance = edit_distance(core, candidate);
    if (distance > 2 || distance * 3 > std::max(core.size(), candidate.size())) continue;
    if (!best || distance < best_distance) best = &row, best_distance = distance;
  }
  return best;
}

std::string not_an_option(const std::vector<OptionText>& rows, std::string_view word) {
  std::string line = shown(word) + ": not an option";
  if (const OptionText* meant = nearest(rows, word)) line += "; did you mean " + std::string(meant->name) + "?";
  return line;
}

// Why the run leaves out `row` entirely, when the run it makes has no use for it.
std::optional<std::string> shadowed(const OptionText& row, const RunOptions& run, Args args) {
  const std::string_view name = row.name;
  const OptionGroup group = row.group;
  if (group != OptionGroup::Window && group != OptionGroup::Capture && group != OptionGroup::Bench &&
      group != OptionGroup::Compare)
    return std::nullopt;
  // Without their value --capture and --record make no run; that is told on its own.
  if (name == "--capture" || name == "--record") return std::nullopt;
  const bool headless_only =
      group == OptionGroup::Capture || group == OptionGroup::Bench || group == OptionGroup::Compare;
  if (run_kind(run) == RunKind::Window) {
    if (headless_only) return "ignored without --capture, --record or --bench";
    return std::nullopt;
  }
  if (window_only(name)) return "ignored without a window";
  if (const CaptureRun* capture = capture_run(run)) {
    if (group == OptionGroup::Bench)
      return std::string("ignored beside ") + (capture->path ? "--capture" : capture->record ? "--record" : "--join");
    if (group == OptionGroup::Compare && !capture->path) return "ignored without --capture";
    if (name == "--tolerance" && !run.compare) return "ignored without --compare";
    // A join compares the quality its parts were encoded at.
    if (name == "--quality" && !capture->record && !run.join) return "ignored without --record";
    return std::nullopt;
  }
  if (name == "--at" || name == "--from" || name == "--part" || name == "--quality") return "ignored beside --bench";
  if (group == OptionGroup::Compare) return "ignored without --capture";
  if (name == "--frames" && find_count(args, "--bench")) return "ignored beside --bench N";
  return std::nullopt;
}

// What the run uses instead of a bad value of `row`: for --size, the app's
// declared size.
std::string fallback_of(const OptionText& row, const RunOptions& run, std::array<float, 2> default_size) {
  if (row.name == "--bench")
    if (const BenchRun* bench = bench_run(run)) return std::to_string(bench->frames);
  if (row.name == "--size") {
    std::string size;
    append_echoed(size, default_size[0]);
    size += 'x';
    append_echoed(size, default_size[1]);
    return size;
  }
  return std::string(row.check.fallback);
}

std::string no_value(const OptionText& row, const RunOptions& run, std::array<float, 2> default_size) {
  const std::string fallback = fallback_of(row, run, default_size);
  return std::string(row.name) + ": no value: " + (fallback.empty() ? "ignored" : "using " + fallback);
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back, one back and this one.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::vector<std::string> option_warnings(Args args, std::span<const OptionText> app_options,
                                         std::array<float, 2> default_size) {
  const std::vector<OptionText> rows = known_rows(app_options);
  const RunOptions run = parse_run_options(args, std::nullopt);
  std::vector<std::string> lines;
  std::vector<std::string_view> seen;
  size_t i = 1;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    const std::optional<Named> found = named(rows, arg);
    if (!found) {
      // A dashed word that is no option, with the word after it that is no
      // option either, as its value: one line for both.
      const bool dashed = !arg.empty() && arg.front() == '-';
      std::string_view word = arg;
      if (auto split = split_assignment(arg)) word = split->first;
      lines.push_back(not_an_option(rows, word));
      const bool takes_next = dashed && word == arg && i + 1 < args.size() && !args[i + 1].empty() &&
                              args[i + 1].front() != '-' && !named(rows, args[i + 1]);
      i += takes_next ? 2 : 1;
      continue;
    }
    const OptionText& row = *found->row;
    const std::string name(row.name);
    if (!takes_value(row)) {
      ++i;
      if (found->assigned)
        lines.push_back(shown(arg) + ": " + name + " takes no value");
      else if (auto why = shadowed(row, run, args))
        lines.push_back(name + ": " + *why);
      continue;
    }
    // The value: after '=', else the next argument (an optional one only when
    // it isn't dashed). A next argument that names an option is read as one
    // too, as its own lookup reads it.
    std::optional<std::string_view> value = found->assigned;
    size_t next = i + 1;
    if (!value && i + 1 < args.size()) {
      const std::string_view after = args[i + 1];
      if (!(value_is_optional(row) && (after.empty() || after.front() == '-'))) {
        value = after;
        if (!named(rows, after)) next = i + 2;
      }
    }
    const bool first = std::find(seen.begin(), seen.end(), row.name) == seen.end();
    if (first) seen.push_back(row.name);
    const std::string given = value ? name + " " + shown(*value) : name;
    if (!first) {
      lines.push_back(given + ": ignored, the first " + name + " counts");
    } else if (auto why = shadowed(row, run, args)) {
      lines.push_back(name + ": " + *why);
    } else if (!value) {
      if (!value_is_optional(row)) lines.push_back(no_value(row, run, default_size));
    } else if (row.check.accepts && !row.check.accepts(*value, run)) {
      const std::string fallback = fallback_of(row, run, default_size);
      lines.push_back(given + " is not " + std::string(row.check.expected) + ": " +
                      (fallback.empty() ? "ignored" : "using " + fallback));
    }
    i = next;
  }
  return lines;
}

}  // namespace kestro
