/*
 * Keeps the runtime's command line options in one table and builds the usage text and the manual
 * page from it. A row may carry a reader, which stores a value in RunOptions, and a check, which
 * judges the same text for the check of the argument list; the two share their predicates, so that
 * what is stored and what is accepted follow one rule. all_options merges the app's rows into the
 * runtime's in the order of the group list, and the text builders walk that list again over the
 * merged rows. Rows without a reader are only described here. The tables are constant, so every
 * call builds its result afresh.
 */
#include "runtime/src/cli/option_table.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/src/format/format.h"

namespace kestro {
namespace {

// --- reading a row's value into RunOptions ----------------------------------

template <auto Field>
void read_flag(Args args, std::string_view name, RunOptions& o) {
  // Assigned whether or not the flag is given: an absent flag overwrites what the record held
  // before.
  o.*Field = find_flag(args, name);
}

// Stores the result of the lookup without judging it, so a `--present` value that accepts_present
// turns down still reaches the record as typed. An absent option overwrites the field too.
template <auto Field>
void read_text(Args args, std::string_view name, RunOptions& o) {
  o.*Field = find_text(args, name);
}

// The value `Find` looks up, stored when `Ok` holds for it.
template <auto Field, auto Find, auto Ok>
void read_value(Args args, std::string_view name, RunOptions& o) {
  // A missing, unreadable or refused value leaves the field alone, so the default already in `o`
  // stands. With `--fps 0` the lookup gives 0, clock_rate refuses it and fps keeps its value.
  if (auto value = Find(args, name); value && Ok(*value)) o.*Field = *value;
}

// Count rows have no range of their own, but read_value and accepts both need a predicate to call.
bool any_count(uint32_t) { return true; }
// Negative numbers pass, unlike in the two predicates below; `--tolerance` uses this one.
bool finite(double v) { return std::isfinite(v); }
// Infinity is greater than 0, so the comparison alone would let it through.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
// Zero passes here, which lets `--from 0` name the first moment of the run.
bool non_negative(double v) { return std::isfinite(v) && v >= 0.0; }
// A float widens to double without loss, so the answer is the same as for the float itself. The
// separate name gives the templates a predicate that takes the type find_real_f32 and
// parse_real_f32 yield.
bool positive_f32(float v) { return positive(v); }
// Needs no test for finiteness: NaN fails both comparisons and infinity fails the upper bound.
// Both bounds are themselves allowed.
bool clock_rate(double v) { return v >= kLeastFps && v <= kMostFps; }
// Half open: 0 would leave nothing to trace, while 1 is the full render size. NaN fails the
// comparisons.
bool share(float v) { return v > 0.0f && v <= 1.0f; }

// Shared by read_size and the check of the `--size` row, so a size such as 1440x0 is refused by
// both.
bool positive_size(std::pair<float, float> size) { return positive(size.first) && positive(size.second); }

// Both sides must be positive, else the size stays absent (the app's own).
void read_size(Args args, std::string_view name, RunOptions& o) {
  // Both sides are stored together or not at all; 1440x0 doesn't leave a width of 1440 behind.
  if (auto size = find_pair(args, name, 'x'); size && positive_size(*size)) o.size = {size->first, size->second};
}

// Points may be negative or zero, unlike sizes; only NaN and infinity are refused.
bool finite_point(std::pair<float, float> p) { return std::isfinite(p.first) && std::isfinite(p.second); }
// parse_move has already refused all that isn't four finite numbers, so nothing is left to judge.
// It exists because accepts needs a predicate.
bool any_move(const std::array<float, 4>&) { return true; }

// Four finite coordinates split at every ',', each trimmed; anything else
// counts as absent.
std::optional<std::array<float, 4>> parse_move(std::string_view text) {
  // Handed out only when all four places have been filled, so the zeros set here never reach a
  // caller.
  std::array<float, 4> values{};
  size_t count = 0;
  // A view that shrinks from the front as pieces are taken; the text itself is not copied.
  std::string_view rest = text;
  // Runs at least once, so an empty text is judged as one empty piece. The exit is in the middle
  // because the last piece has no comma after it and must still be parsed.
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma `comma` is npos, and substr then gives the whole rest: the last piece.
    std::string_view piece = rest.substr(0, comma);
    auto value = parse_real_f32(trim(piece));
    // The test of `count` has to come before the store below, which would otherwise write past the
    // array. For "1,2,3,4,5" the fifth piece arrives with count at 4 and the whole text is
    // refused; so is "1,2,3,4," because of the empty piece after its last comma.
    if (!value || !std::isfinite(*value) || count == 4) return std::nullopt;
    values[count++] = *value;
    if (comma == std::string_view::npos) break;
    // Steps over the comma as well, else the next search would find the same one again. In
    // "10,20,30,40" the rest becomes "20,30,40".
    rest.remove_prefix(comma + 1);
  }
  // Catches too few coordinates: "1,2,3" leaves the loop with count at 3.
  if (count != 4) return std::nullopt;
  return values;
}

// Goes through parse_move, as the row's check does, so both agree on what a move is. A bad list
// leaves `o.move` as it was.
void read_move(Args args, std::string_view name, RunOptions& o) {
  if (auto text = find_text(args, name))
    if (auto move = parse_move(*text)) o.move = *move;
}

// Takes the same separator and the same predicate as the check of the `--pointer` row, which goes
// through parse_point. A bad point leaves `o.pointer` as it was.
void read_pointer(Args args, std::string_view name, RunOptions& o) {
  if (auto p = find_pair(args, name, ','); p && finite_point(*p)) o.pointer = std::array{p->first, p->second};
}

// --- judging a row's value for the check of the argument list ----------------

// Whether `Parse` reads the value and `Ok` holds for it, as read_value stores it.
template <auto Parse, auto Ok>
bool accepts(std::string_view value, const RunOptions&) {
  // Works on the bare value, while the readers look theirs up by name. A row should therefore pair
  // matching functions, such as find_real with parse_real and the same `Ok`; otherwise a value
  // could be stored yet reported, or ignored without a word.
  auto parsed = Parse(value);
  return parsed && Ok(*parsed);
}

// Binds the separator, since accepts calls its parser with the text alone.
std::optional<std::pair<float, float>> parse_size(std::string_view text) { return parse_pair(text, 'x'); }
std::optional<std::pair<float, float>> parse_point(std::string_view text) { return parse_pair(text, ','); }

// The list has to match the names in the row's help and expected text. Case doesn't matter:
// "Mailbox" is accepted, "mail" is not.
bool accepts_present(std::string_view value, const RunOptions&) {
  for (std::string_view mode : {"fifo", "vsync", "immediate", "mailbox"})
    if (equals_ignoring_case(value, mode)) return true;
  return false;
}

// "auto" is a word and not a share, so it is let through before the number is tried. The row's
// reader stores only numbers in (0, 1], which means "auto" leaves render_share at what it was.
bool accepts_render_share(std::string_view value, const RunOptions& run) {
  return equals_ignoring_case(value, "auto") || accepts<parse_real_f32, share>(value, run);
}

// Its range depends on the clock's rate.
bool accepts_at(std::string_view value, const RunOptions& run) {
  // Of the checks in this table this is the one that uses `run`: its fps must already have been
  // read from the same arguments, or the time is judged at another rate. The limit counts frames,
  // so a time that fits at 60 frames a second may not fit at 1000.
  auto at = parse_real(value);
  return at && std::isfinite(*at) && capture_fits(*at, run.fps);
}

// Shared by the rows that take a count. They copy the first two members and put their own fallback
// in place of the empty third, for instance "2" for `--latency` and "60" for `--warmup`.
constexpr ValueCheck kCount{accepts<parse_count, any_count>, "a count", ""};

// --- the runtime's rows -------------------------------------------------------

using G = OptionGroup;

// Rows of one group appear in the usage text and the manual in the order they have here. `help` is
// plain text, with '\n' between lines and none at the end, as a last '\n' would add a blank line.
// `manual` is already roff: its hyphens are escaped by hand where needed, and it also ends without
// '\n', which manual_entry adds. Defaults are written out in the help, the manual and the check's
// fallback, so a change has to reach all three. Designated initializers must keep the order of the
// members' declaration.
const Option<RunOptions> kRunOptions[] = {
    {.name = "--fullscreen",
     .group = G::Window,
     .help = "open borderless fullscreen (Escape leaves it)",
     .manual = "Open borderless fullscreen; Escape leaves fullscreen.",
     .read = read_flag<&RunOptions::fullscreen>},
    {.name = "--present",
     .value = "MODE",
     .group = G::Window,
     .help = "fifo (or vsync), immediate or mailbox (default fifo)",
     .manual = "Presentation: \\fBfifo\\fP (or \\fBvsync\\fP), \\fBimmediate\\fP or \\fBmailbox\\fP.\n"
               "Default: fifo.",
     .read = read_text<&RunOptions::present>,
     .check = {accepts_present, "fifo, vsync, immediate or mailbox", "fifo"}},
    {.name = "--latency",
     .value = "N",
     .group = G::Window,
     .help = "frames in flight, 0 counts as 1 (default 2)",
     .manual = "Frames in flight; 0 counts as 1.\n"
               "Default: 2.",
     .read = read_value<&RunOptions::latency, find_count, any_count>,
     .check = {kCount.accepts, kCount.expected, "2"}},
    {.name = "--stats",
     .group = G::Window,
     .help = "print the display set-up and timings once a second",
     .manual = "Print the display set-up once and frame timings once a second on standard error.",
     .read = read_flag<&RunOptions::stats>},
    {.name = "--reduced-motion",
     .group = G::Window,
     .help = "behave as when the desktop turns animations off",
     .manual = "Behave as when the desktop turns animations off.",
     .read = read_flag<&RunOptions::reduced_motion>},
    {.name = "--clean",
     .group = G::Window,
     .help = "leave out the badge and links (also headless)",
     .manual = "Leave out the badge and the links (also in headless runs).",
     .read = read_flag<&RunOptions::clean>},
    {.name = "--render-scale",
     .value = "auto|S",
     .group = G::Window,
     .help = "share of the render size the sculpture is traced at,\n"
             "S in (0, 1]; auto fits the display's frame time\n"
             "(default auto in a window, 1 headless)",
     .manual = "The share of the render size the sculpture is traced at, \\fIS\\fR in (0, 1];\n"
               "\\fBauto\\fR picks it once a second so that a frame fits the display's refresh\n"
               "period, and the text stays sharp at the full size (default auto in a window,\n"
               "1 in headless runs).",
     .read = read_value<&RunOptions::render_share, find_real_f32, share>,
     .check = {accepts_render_share, "auto or a share in (0, 1]", "auto"}},

    {.name = "--capture",
     .value = "PATH",
     .group = G::Capture,
     .help = "render without a window and save the last frame: PNG\n"
             "for .png or no extension, JPEG for .jpg, .jpeg or\n"
             ".jfif, lossless WebP for .webp; - for standard output",
     .manual = "Render without a window and save the last frame to\n"
               ".IR PATH :\n"
               "PNG for \\fB.png\\fP or no extension, JPEG for \\fB.jpg\\fP, \\fB.jpeg\\fP or \\fB.jfif\\fP,\n"
               "lossless WebP for \\fB.webp\\fP (another extension is refused);\n"
               "\\fB\\-\\fP for standard output."},
    {.name = "--record",
     .value = "PATH",
     .group = G::Capture,
     .help = "render without a window and save every frame up to\n"
             "--at as a video: H.264 for .mp4, VP9 for .webm (at\n"
             "most 1000 fps), with the --listen track as sound\n"
             "(also with --capture); SIGINT or SIGTERM keeps the\n"
             "frames done in NAME.partial.EXT",
     .manual = "Render without a window and save every frame up to\n"
               ".B \\-\\-at\n"
               "as a video to\n"
               ".IR PATH :\n"
               "H.264 with AAC sound for\n"
               ".BR .mp4 ,\n"
               "VP9 with Opus sound for\n"
               ".BR .webm .\n"
               "The sound is the\n"
               ".B \\-\\-listen\n"
               "track, mixed on the frame clock; without it the video is silent.\n"
               "With\n"
               ".B \\-\\-capture\n"
               "the one run saves both.\n"
               ".B .webm\n"
               "times frames to the millisecond: it takes at most 1000 frames a second.\n"
               "SIGINT or SIGTERM during the run keeps the frames done, finished into\n"
               ".I NAME\\fB.partial\\fP.EXT\n"
               "beside the target (the file at the target is left as it was); the run\n"
               "then ends with status 1."},
    {.name = "--at",
     .value = "SECONDS",
     .group = G::Capture,
     .help = "moment of the saved frame (default 2, or the end of\n"
             "the --listen track; at most 10000000 frames)",
     .manual = "Moment of the saved frame; at most 10000000 frames at the clock's rate.\n"
               "Default: 2, or with\n"
               ".B \\-\\-listen\n"
               "the end of the track.",
     .check = {accepts_at, "a time in seconds (within 10000000 frames)", "2"}},
    {.name = "--from",
     .value = "SECONDS",
     .group = G::Capture,
     .help = "start the recording or capture here: earlier frames\n"
             "are stepped without pictures (default 0)",
     .manual = "Start the recording or capture at this time: the frames before it are\n"
               "stepped without pictures, the last few rendered to settle the picture, and\n"
               "the output holds the frames from here to\n"
               ".BR \\-\\-at .",
     .read = read_value<&RunOptions::from, find_real, non_negative>,
     .check = {accepts<parse_real, non_negative>, "a time in seconds, 0 or more", "0"}},
    {.name = "--part",
     .value = "K/N",
     .group = G::Capture,
     .help = "with --record, render only the K-th of N equal frame\n"
             "ranges into OUT.part-KKK-of-NNN.mkv (N at most 999)",
     .manual = "With\n"
               ".B \\-\\-record\n"
               ".IR OUT ,\n"
               "render only the\n"
               ".IR K -th\n"
               "of\n"
               ".I N\n"
               "equal frame ranges (1 \\(<= K \\(<= N \\(<= 999) into the part file\n"
               ".IB OUT .part\\- KKK \\-of\\- NNN .mkv\n"
               "beside it: video only, encoded as OUT would be, and tagged with what\n"
               ".B \\-\\-join\n"
               "checks. A bad value is refused before the first frame.",
     .read = read_text<&RunOptions::part>},
    {.name = "--join",
     .value = "OUT",
     .group = G::Capture,
     .help = "join the parts OUT.part-*-of-NNN.mkv into OUT without\n"
             "re-encoding, with the --listen track as sound; give\n"
             "the options the parts were rendered with",
     .manual = "Join the parts\n"
               ".IB OUT .part\\-*\\-of\\- NNN .mkv\n"
               "into\n"
               ".I OUT\n"
               "without re-encoding their pictures, with the\n"
               ".B \\-\\-listen\n"
               "track mixed once over the whole run as sound. Give the options the parts\n"
               "were rendered with: a part rendered with other options, a missing part or\n"
               "a part count that differs is named, and nothing is written. The parts are\n"
               "left in place.",
     .read = read_text<&RunOptions::join>},
    {.name = "--size",
     .value = "WxH",
     .group = G::Capture,
     .help = "frame size in logical pixels (default 1440x900)",
     .manual = "Frame size in logical pixels.\n"
               "Default: 1440x900.",
     .read = read_size,
     .check = {accepts<parse_size, positive_size>, "WxH", "1440x900"}},
    {.name = "--scale",
     .value = "S",
     .group = G::Capture,
     .help = "pixels per logical pixel, at most 2 (default 2)",
     .manual = "Pixels per logical pixel, at most 2.\n"
               "Default: 2.",
     .read = read_value<&RunOptions::scale, find_real_f32, positive_f32>,
     .check = {accepts<parse_real_f32, positive_f32>, "a scale above 0", "2"}},
    {.name = "--fps",
     .value = "F",
     .group = G::Capture,
     .help = "frames per second of the clock, 0.001 to 1000000\n"
             "(default 60)",
     .manual = "Frames per second of the clock, 0.001 to 1000000.\n"
               "Default: 60.",
     .read = read_value<&RunOptions::fps, find_real, clock_rate>,
     .check = {accepts<parse_real, clock_rate>, "a rate from 0.001 to 1000000", "60"}},
    {.name = "--move",
     .value = "X0,Y0,X1,Y1",
     .group = G::Capture,
     .help = "pointer moved along a line over the run (default none)",
     .manual = "Pointer moved along a line over the run.",
     .read = read_move,
     .check = {accepts<parse_move, any_move>, "X0,Y0,X1,Y1", "none"}},
    {.name = "--orbit",
     .group = G::Capture,
     .help = "pointer circling the middle (default off)",
     .manual = "Pointer circling the middle.",
     .read = read_flag<&RunOptions::orbit>},
    {.name = "--pointer",
     .value = "X,Y",
     .group = G::Capture,
     .help = "pointer held still at one point (default none)",
     .manual = "Pointer held still at one point.",
     .read = read_pointer,
     .check = {accepts<parse_point, finite_point>, "X,Y", "none"}},
    {.name = "--press",
     .group = G::Capture,
     .help = "primary button held from the first frame (default off)",
     .manual = "Primary button held from the first frame.",
     .read = read_flag<&RunOptions::press>},

    {.name = "--bench",
     .value = "[N]",
     .group = G::Bench,
     .help = "render without a window and time N frames (default 600)",
     .manual = "Render without a window and time\n"
               ".I N\n"
               "frames.\n"
               "Default: 600.",
     .check = {kCount.accepts, kCount.expected, "600"}},
    {.name = "--frames",
     .value = "N",
     .group = G::Bench,
     .help = "frames to time when --bench has no count (default 600)",
     .manual = "Frames to time when\n"
               ".B \\-\\-bench\n"
               "has no count.\n"
               "Default: 600.",
     .check = {kCount.accepts, kCount.expected, "600"}},
    {.name = "--warmup",
     .value = "N",
     .group = G::Bench,
     .help = "frames rendered before timing (default 60)",
     .manual = "Frames rendered before timing.\n"
               "Default: 60.",
     .read = read_value<&RunOptions::warmup, find_count, any_count>,
     .check = {kCount.accepts, kCount.expected, "60"}},
    {.name = "--json",
     .value = "PATH",
     .group = G::Bench,
     .help = "also write the report as JSON (default none)",
     .manual = "Also write the report as JSON to\n"
               ".IR PATH .",
     .read = read_text<&RunOptions::json>},

    {.name = "--compare",
     .value = "PATH",
     .group = G::Compare,
     .help = "compare the capture with a PNG, JPEG or WebP picture\n"
             "and write the difference next to the capture",
     .manual = "Compare the capture with a PNG, JPEG or WebP picture and write the difference\n"
               "picture next to the capture.",
     .read = read_text<&RunOptions::compare>},
    {.name = "--tolerance",
     .value = "T",
     .group = G::Compare,
     .help = "largest channel step not counted as a difference\n"
             "(default 2)",
     .manual = "Largest channel step not counted as a difference.\n"
               "Default: 2.",
     .read = read_value<&RunOptions::tolerance, find_real, finite>,
     .check = {accepts<parse_real, finite>, "a finite number", "2"}},

    {.name = "KESTRO_STATS",
     .group = G::Environment,
     .help = "statistics on as with --stats, unless empty or 0",
     .manual = "Statistics on, as with\n"
               ".BR \\-\\-stats ,\n"
               "unless the value is empty or 0."},

    {.name = "--help",
     .group = G::Information,
     .help = "print this text and exit",
     .manual = "Print the options and exit.",
     .short_name = "-h"},
    {.name = "--version",
     .group = G::Information,
     .help = "print the version and exit",
     .manual = "Print the version and exit.",
     .short_name = "-V"},
};

// How a group is headed: in the usage text (a line ending in ':'; none when
// empty) and in the manual page (a subsection, with a note under it; none when
// empty: the group is not in the OPTIONS section).
struct GroupText {
  // Matches rows to their heading; in_group compares it with each row's group.
  OptionGroup group;
  // Without the colon, which help_text adds.
  std::string_view help;
  // Plain text: manual_options escapes the hyphens, so "\\-" written here would be escaped twice.
  std::string_view manual;
  // Inserted as it stands, so it must already be roff and end its own last line.
  std::string_view manual_note;
};

// The order here is the order of groups in all_options, the usage text and the manual. A group
// without an entry would lose its rows from all three, since each of them walks this list.
constexpr GroupText kGroups[] = {
    {G::Window, "Window", "Window", ""},
    {G::App, "", "", ""},  // the app's heading
    {G::Capture, "Headless capture", "Headless capture", ""},
    {G::Bench, "Benchmark (also takes --size, --scale, --fps and the pointer options)", "Benchmark",
     "The benchmark also takes\n"
     ".BR \\-\\-size ,\n"
     ".BR \\-\\-scale ,\n"
     ".B \\-\\-fps\n"
     "and the pointer options.\n"},
    {G::Compare, "Comparison (with --capture)", "Comparison (with --capture)", ""},
    {G::Environment, "Environment", "", ""},
    {G::Information, "", "Information", ""},
};

// Fills in the app's heading, known only at run time; other groups pass through unchanged. The one
// name serves for both texts, so an app with an empty name gets rows without a heading in the
// usage text and none in manual_options.
GroupText group_text(const GroupText& group, const AppCommandLine& app) {
  if (group.group != G::App) return group;
  return {G::App, app.group, app.group, ""};
}

// Keeps the rows' relative order, which is what carries the table's order into the texts. A group
// nobody uses gives an empty list, and the callers then skip its heading.
std::vector<OptionText> in_group(const std::vector<OptionText>& options, OptionGroup group) {
  std::vector<OptionText> found;
  for (const OptionText& o : options)
    if (o.group == group) found.push_back(o);
  return found;
}

// The lines of `text`, split at '\n'.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Never returned empty: "" gives one empty line, "a\nb" gives two, and "a\n" gives "a" and an
  // empty line. An option without help text thus still gets its line in the usage text.
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    // The last piece is pushed before the exit below, with npos taking all that is left.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// ".B --name" for a flag (".BR -n ", " --name" with a short name), ".BI --name " VALUE""
// for an option with a value.
std::string manual_tag(const OptionText& o) {
  // Asked first, because the plain flag case below would also match and drop the short name.
  // `--help` becomes `.BR \-h ", " \-\-help`: .BR alternates bold and roman, so both names are
  // bold and the comma isn't.
  if (o.value.empty() && !o.short_name.empty())
    return ".BR " + roff_minus(o.short_name) + " \", \" " + roff_minus(o.name) + "\n";
  if (o.value.empty()) return ".B " + roff_minus(o.name) + "\n";
  // .BI sets the name bold and the value italic. It joins its arguments without a gap, so the
  // space sits inside the quotes: `--fps` with F becomes `.BI \-\-fps " F"`.
  return ".BI " + roff_minus(o.name) + " \" " + roff_minus(o.value) + "\"\n";
}

// .TP takes the next line as the tag and what follows as the indented text, so the tag must be
// exactly one line. The manual text isn't passed through roff_minus, which would put a second
// backslash before its escaped hyphens.
std::string manual_entry(const OptionText& o) { return ".TP\n" + manual_tag(o) + std::string(o.manual) + "\n"; }

}  // namespace

// The span points at the static table, so it stays valid after the call and needs no copy.
std::span<const Option<RunOptions>> run_option_table() { return kRunOptions; }

// Puts the app's rows where the group list has its entry, after the window's and before the
// capture's.
std::vector<OptionText> all_options(const AppCommandLine& app) {
  const std::vector<OptionText> runtime = option_texts(run_option_table());
  std::vector<OptionText> all;
  for (const GroupText& group : kGroups) {
    // Only rows marked as the app's are taken from the app: one that claims another group, such as
    // Capture, would not show up in the result. The runtime's own groups come from its table
    // alone.
    const std::vector<OptionText> rows = in_group(group.group == G::App ? app.options : runtime, group.group);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Prints the usage line, the app's text, then each group that has rows, set off by a blank line.
std::string help_text(const AppCommandLine& app) {
  // The help lines start in this column; a longer name and placeholder keep
  // one space before them.
  constexpr size_t kColumn = 24;
  const std::vector<OptionText> options = all_options(app);
  std::string text = "Usage: " + std::string(app.program) + " [OPTION]...\n";
  // Added as it stands, so it has to end its own last line, or the next sentence would run on from
  // it.
  text += app.about;
  text +=
      "Values that don't parse fall back to the defaults; every value or option\n"
      "ignored is named on standard error.\n";
  for (const GroupText& g : kGroups) {
    const GroupText group = group_text(g, app);
    const std::vector<OptionText> rows = in_group(options, group.group);
    // Leaves before the blank line and heading are written, so an app without options leaves no
    // trace in the text.
    if (rows.empty()) continue;
    text += "\n";
    if (!group.help.empty()) text += std::string(group.help) + ":\n";
    for (const OptionText& o : rows) {
      std::string line = "  ";
      if (!o.short_name.empty()) line += std::string(o.short_name) + ", ";
      line += std::string(o.name);
      if (!o.value.empty()) line += " " + std::string(o.value);
      // Pads to column 24 but always adds at least one space. "  --render-scale auto|S" is 23
      // characters long and just fits; one of 30 would grow to 31 and push its first help line to
      // the right, while the lines after it still start in column 24.
      line.resize(std::max(line.size() + 1, kColumn), ' ');
      bool first = true;
      for (std::string_view help : lines_of(o.help)) {
        // Only the first help line carries the name; the others get 24 blanks so that they line up
        // below it.
        text += (first ? line : std::string(kColumn, ' ')) + std::string(help) + "\n";
        first = false;
      }
    }
  }
  return text;
}

// Leaves out groups without a manual heading, which is how the environment's rows stay out of the
// OPTIONS section; manual_environment prints those.
std::string manual_options(const AppCommandLine& app) {
  const std::vector<OptionText> options = all_options(app);
  std::string text;
  for (const GroupText& g : kGroups) {
    const GroupText group = group_text(g, app);
    const std::vector<OptionText> rows = in_group(options, group.group);
    if (rows.empty() || group.manual.empty()) continue;
    // The heading is plain text shared in part with the usage text, so its hyphens are escaped
    // only here: "(with --capture)" becomes "(with \-\-capture)".
    text += ".SS " + roff_minus(group.manual) + "\n";
    text += group.manual_note;
    for (const OptionText& o : rows) text += manual_entry(o);
  }
  return text;
}

std::string manual_environment(const AppCommandLine& app) {
  std::string text;
  // Only the runtime's rows can appear, as all_options takes nothing but the App group from the
  // app. No heading is written, so the caller gets bare entries.
  for (const OptionText& o : in_group(all_options(app), G::Environment)) text += manual_entry(o);
  return text;
}

// In roff a bare '-' is a hyphen and may be typeset as one, while "\-" is the minus sign that
// option names need. Apply it once and to plain text only: a second pass would turn "\-" into
// "\\-".
std::string roff_minus(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// The first match in argument order decides, so `--version --help` asks for the version. Each
// argument is compared whole and with its case, whatever stands before it: in `--json --help` the
// second word still counts as a request for help. The short names are repeated from the table's
// rows and have to change with them.
std::optional<InfoRequest> info_request(Args args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return InfoRequest::Help;
    if (a == "--version" || a == "-V") return InfoRequest::Version;
  }
  return std::nullopt;
}

}  // namespace kestro
