/*
 * Turns the command line into VitrelOptions, and those into the state the sculpture starts from.
 * One table, kOptions, drives the reading, the checking of values and the help and manual texts; a
 * row with a check uses the same parser there as in its reader, so a value that is warned about is
 * also one the reader ignores. Readers that parse write only on success, which is how the defaults
 * survive a bad value. The script's form and palette verbs share those parsers, and form_index
 * folds any number into one of the four forms.
 */
#include <cmath>
#include <limits>

#include <kestro/options.h>

#include "usage.h"
#include "vitrel.h"

namespace vitrel {
namespace {

// Each option is looked up on its own: the first exact match (or NAME=VALUE)
// decides, and its following entry is the value, whatever it looks like. A
// value that does not parse leaves the default.

constexpr std::string_view kFormNames[] = {"ring", "arch", "cushion", "disc"};
// As with the forms, a name's place is its number ("citrus" is 1), so reordering the list changes
// what the names select.
constexpr std::string_view kPaletteNames[] = {"spectrum", "citrus", "orchid", "glacier"};

// The place of `value` in `names`, in any case.
std::optional<double> index_of_name(std::string_view value, std::span<const std::string_view> names) {
  // The whole value has to match: "discs" or "orchid blue" finds nothing.
  for (size_t i = 0; i < names.size(); ++i)
    if (kestro::equals_ignoring_case(value, names[i])) return static_cast<double>(i);
  return std::nullopt;
}

// The yaw reaches the GPU as an f32: beyond its range it would be infinite.
std::optional<double> parse_yaw(std::string_view text) {
  // The bound is about 3.4e38, so 1e39 is refused although it is finite as a double, while -1e38
  // passes.
  auto yaw = kestro::parse_real(text);
  if (yaw && std::isfinite(*yaw) && std::abs(*yaw) <= std::numeric_limits<float>::max()) return yaw;
  return std::nullopt;
}

// A finite number, or one of `names` for its place.
std::optional<double> parse_named(std::string_view text, std::span<const std::string_view> names) {
  // No range is applied to numbers here: -1 and 5.5 both pass. The form is folded later by
  // form_index; the palette keeps the number as given.
  if (auto index = index_of_name(text, names)) return index;
  if (auto number = kestro::parse_real(text); number && std::isfinite(*number)) return number;
  return std::nullopt;
}

// A strength from 0 to 2.
std::optional<double> parse_strength(std::string_view text) {
  // NaN fails both comparisons and infinity the upper one, so neither needs a test of its own; -0
  // passes as 0.
  auto strength = kestro::parse_real(text);
  if (strength && *strength >= 0.0 && *strength <= 2.0) return strength;
  return std::nullopt;
}

// The result may still be fractional or out of range: "2.9" parses to 2.9 and becomes form 2 only
// in form_index.
std::optional<double> parse_form(std::string_view text) { return parse_named(text, kFormNames); }
std::optional<double> parse_palette(std::string_view text) { return parse_named(text, kPaletteNames); }
// What a form or a palette must be, said by the options and by the script.
constexpr std::string_view kFormExpected = "a form (a number, ring, arch, cushion or disc)";
// The text completes a sentence such as "--palette teal is not ...: using 0". It repeats the names
// by hand, so it has to follow kPaletteNames.
constexpr std::string_view kPaletteExpected = "a palette (a number, spectrum, citrus, orchid or glacier)";

// Fits a parser to the signature a row's check takes. The parser is a template argument, so each
// instance is a plain function without state; the run options go unused because a value is judged
// on its own.
template <auto Parse>
bool accepts(std::string_view value, const kestro::RunOptions&) {
  return Parse(value).has_value();
}

// Only the first --yaw is looked at: with "--yaw bad --yaw 2" the parse fails, the second is not
// tried, and o.yaw keeps its default.
void read_yaw(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto yaw = parse_yaw(*text)) o.yaw = *yaw;
}

// Stores the folded form, so o.form is within 0 .. 3 whatever number was given: "5" gives 1.
void read_form(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto form = parse_form(*text)) o.form = form_index(*form);
}

// Unlike the form, the palette is stored unfolded, since its fraction carries the blend.
void read_palette(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto palette = parse_palette(*text)) o.palette = *palette;
}

// Assigns whatever find_text returns, its empty result included. The text is not parsed here, so
// its row has no check; listen_live_input tells "system" and "mic" from a file.
void read_listen(kestro::Args args, std::string_view name, VitrelOptions& o) {
  o.listen = kestro::find_text(args, name);
}

// A value out of range is dropped rather than clamped: "3" leaves the default of 1, not 2.
void read_listen_strength(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto strength = parse_strength(*text)) o.listen_strength = *strength;
}

// A new option needs a row here and a reader above. The last text of a check is the default named
// in warnings; it has to agree with the initial value in VitrelOptions and with the help and
// manual texts. The manual texts are roff: a request such as .BR must start its own line, hence
// the breaks in mid-sentence, and ordinary text must not begin a line with a dot.
const kestro::Option<VitrelOptions> kOptions[] = {
    {.name = "--yaw",
     .value = "RADIANS",
     .help = "starting turn about the vertical axis (default 2.55)",
     .manual = "Starting turn about the vertical axis.\n"
               "Default: 2.55.",
     .read = read_yaw,
     .check = {accepts<parse_yaw>, "an angle in radians", "2.55"}},
    {.name = "--form",
     .value = "N",
     .help = "0 ring, 1 arch, 2 cushion, 3 disc, by number or name\n"
             "(default 0)",
     .manual = "0 ring, 1 arch, 2 cushion, 3 disc, by number or by name in any case.\n"
               "Default: 0.",
     .read = read_form,
     .check = {accepts<parse_form>, kFormExpected, "0"}},
    {.name = "--palette",
     .value = "P",
     .help = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier, by number\n"
             "or name; fractions blend neighbours (default 0)",
     .manual = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier, by number or by name in any case;\n"
               "fractions blend neighbours.\n"
               "Default: 0.",
     .read = read_palette,
     .check = {accepts<parse_palette>, kPaletteExpected, "0"}},
    {.name = "--listen",
     .value = "FILE",
     .help = "play an audio file (WAV, AIFF, FLAC, Ogg, Opus, MP3,\n"
             "AAC in .m4a) once and move with the music; headless\n"
             "runs mix it on their own clock, stop at a file that\n"
             "doesn't decode (default none: silent); \"system\" hears\n"
             "the desktop's sound, \"mic\" the microphone, in a window\n"
             "only (a file of that name: ./system)",
     .manual = "Play the audio file\n"
               ".I FILE\n"
               "(WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other formats libsndfile reads; MP3,\n"
               "AAC in .m4a and the rest through FFmpeg's libraries)\n"
               "once from the start, and let the sculpture move with it: beats hit it, the\n"
               "music stirs the pigment and quickens the spin, the more the louder it is (see\n"
               ".BR \\-\\-listen\\-strength ).\n"
               "The sound pauses while the window is hidden.\n"
               "Headless runs play no sound: they mix the file on their own clock, so a capture\n"
               "with music is the same on every run.\n"
               "A file that does not open or decode is reported in one line: a window goes on\n"
               "in silence, a headless run stops before its first frame with status 1.\n"
               "Without\n"
               ".BR \\-\\-at ,\n"
               "a capture or recording runs to the end of the file.\n"
               ".B system\n"
               "listens to what the desktop plays (the default output's monitor) and\n"
               ".B mic\n"
               "to the default input, through the desktop's sound server (PulseAudio or\n"
               "PipeWire), without playing anything back; a file of either name is given as\n"
               ".BR ./system .\n"
               "No server or no device is reported in one line and the window goes on in\n"
               "silence; a capture, recording or bench refuses them before its first frame\n"
               "with status 1.\n"
               "Default: none (silent).",
     .read = read_listen},
    {.name = "--listen-strength",
     .value = "S",
     .help = "how strongly the music moves it, 0 to 2: a kick is a\n"
             "hit (the camera pushes in, the light swells, gone\n"
             "within 0.4 s), loud passages stir and spin it more\n"
             "than quiet ones; 0 leaves the pictures as without\n"
             "music, the sound still plays (default 1)",
     .manual = "How strongly the music moves the sculpture, from 0 to 2; every response is\n"
               "scaled by it.\n"
               "A kick or other beat is a hit: in the frame it is heard the camera pushes in\n"
               "and the studio's light swells, peaking within about 50 ms and gone within\n"
               "0.4 s, so at 120 beats a minute every beat is its own accent; it also gives\n"
               "the pigment and the spin a soft tap.\n"
               "How much the music moves it follows its absolute loudness (the RMS of the\n"
               "last 0.3 s, from \\-60 to \\-6 dBFS), not a level fitted to the track: a passage\n"
               "30 dB down is plainly calmer than a loud one, with smaller hits, less stir of\n"
               "the pigment and a slower spin; loud music quickens the spin up to about twice\n"
               "its idle speed.\n"
               "At 0 listening changes nothing (the pictures are those of a run without\n"
               ".BR \\-\\-listen ;\n"
               "the sound still plays).\n"
               "Default: 1.",
     .read = read_listen_strength,
     .check = {accepts<parse_strength>, "a strength from 0 to 2", "1"}},
};

// In ScriptVerb's order.
const kestro::ScriptVerbRow kScriptVerbs[] = {
    {.name = "form", .parse = parse_form, .expected = kFormExpected},
    {.name = "palette", .parse = parse_palette, .expected = kPaletteExpected},
    {.name = "stir"},
};
// Catches a verb added on one side alone, but not two rows swapped: the order still has to be kept
// by hand.
static_assert(std::size(kScriptVerbs) == static_cast<size_t>(ScriptVerb::Count));

}  // namespace

// The span views a constant at namespace scope, so callers may keep it.
std::span<const kestro::Option<VitrelOptions>> option_table() { return kOptions; }

// The match is exact, case included, unlike that of form names: "System" and "./system" both give
// None and so remain file names.
kestro::LiveInput listen_live_input(std::string_view listen) {
  if (listen == "system") return kestro::LiveInput::System;
  if (listen == "mic") return kestro::LiveInput::Mic;
  return kestro::LiveInput::None;
}

std::span<const kestro::ScriptVerbRow> script_verbs() { return kScriptVerbs; }

// The option texts come from the table that also does the reading, so the help lists the very
// options that are read.
kestro::AppCommandLine command_line() {
  return {.program = "vitrel",
          .about =
              "Shows a cast-acrylic sculpture in a studio, turning in a window; or renders\n"
              "it without a window, to a picture, a video or as a benchmark.\n",
          .group = "Sculpture (window and headless)",
          .options = kestro::option_texts(option_table())};
}

// Takes the whole part and wraps it by four: 2.9 gives 2 and 5 gives 1. Negative values become 0
// before the wrap, so -3 gives 0. NaN is tested first because std::max(NaN, 0.0) would return NaN.
uint64_t form_index(double value) {
  double v = std::isnan(value) ? 0.0 : std::max(value, 0.0);
  // Converting a double beyond the integer's range is undefined, so large values saturate first.
  // The literal rounds to 2^64 as a double, the first value that would not fit. 1e30 thus becomes
  // UINT64_MAX, whose low two bits give form 3.
  uint64_t whole = v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
  // The mask is a remainder by four only because the number of forms is a power of two.
  return whole & 3;
}

// Starts from the initial values of VitrelOptions and lets each row's reader overwrite its own
// field. Nothing is reported here: a bad value simply leaves its default.
VitrelOptions read_vitrel_options(kestro::Args args) {
  VitrelOptions o;
  kestro::read_options(option_table(), args, o);
  return o;
}

// Sets each current value and its target alike, so the sculpture starts at rest in the chosen
// form, palette and turn instead of easing toward them. Of the listening options only the strength
// enters the state. Everything not assigned keeps the initial value VitrelState gives it, the idle
// spin included.
VitrelState initial_state(const VitrelOptions& options, double viewport_width, double viewport_height) {
  VitrelState s;
  s.motion.form_from = s.motion.form_to = options.form;
  s.motion.palette = s.motion.palette_target = options.palette;
  s.motion.yaw = s.motion.yaw_target = options.yaw;
  s.motion.viewport = {viewport_width, viewport_height};
  s.listening.strength = options.listen_strength;
  return s;
}

}  // namespace vitrel
