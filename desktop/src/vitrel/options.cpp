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
constexpr std::string_view kPaletteNames[] = {"spectrum", "citrus", "orchid", "glacier"};

// The place of `value` in `names`, in any case.
std::optional<double> index_of_name(std::string_view value, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (kestro::equals_ignoring_case(value, names[i])) return static_cast<double>(i);
  return std::nullopt;
}

// The yaw reaches the GPU as an f32: beyond its range it would be infinite.
std::optional<double> parse_yaw(std::string_view text) {
  auto yaw = kestro::parse_real(text);
  if (yaw && std::isfinite(*yaw) && std::abs(*yaw) <= std::numeric_limits<float>::max()) return yaw;
  return std::nullopt;
}

// A finite number, or one of `names` for its place.
std::optional<double> parse_named(std::string_view text, std::span<const std::string_view> names) {
  if (auto index = index_of_name(text, names)) return index;
  if (auto number = kestro::parse_real(text); number && std::isfinite(*number)) return number;
  return std::nullopt;
}

std::optional<double> parse_form(std::string_view text) { return parse_named(text, kFormNames); }
std::optional<double> parse_palette(std::string_view text) { return parse_named(text, kPaletteNames); }

template <auto Parse>
bool accepts(std::string_view value, const kestro::RunOptions&) {
  return Parse(value).has_value();
}

void read_yaw(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto yaw = parse_yaw(*text)) o.yaw = *yaw;
}

void read_form(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto form = parse_form(*text)) o.form = form_index(*form);
}

void read_palette(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto text = kestro::find_text(args, name))
    if (auto palette = parse_palette(*text)) o.palette = *palette;
}

void read_listen(kestro::Args args, std::string_view name, VitrelOptions& o) {
  o.listen = kestro::find_text(args, name);
}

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
     .check = {accepts<parse_form>, "a form (a number, ring, arch, cushion or disc)", "0"}},
    {.name = "--palette",
     .value = "P",
     .help = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier, by number\n"
             "or name; fractions blend neighbours (default 0)",
     .manual = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier, by number or by name in any case;\n"
               "fractions blend neighbours.\n"
               "Default: 0.",
     .read = read_palette,
     .check = {accepts<parse_palette>, "a palette (a number, spectrum, citrus, orchid or glacier)", "0"}},
    {.name = "--listen",
     .value = "FILE",
     .help = "play an audio file (WAV, AIFF, FLAC, Ogg, Opus, MP3,\n"
             "AAC in .m4a) once and move with the music; headless\n"
             "runs mix it on their own clock, stop at a file that\n"
             "doesn't decode (default none: silent)",
     .manual = "Play the audio file\n"
               ".I FILE\n"
               "(WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other formats libsndfile reads; MP3,\n"
               "AAC in .m4a and the rest through FFmpeg's libraries)\n"
               "once from the start, and let the sculpture move with it: beats tap it, the\n"
               "music stirs the pigment and quickens the spin.\n"
               "The sound pauses while the window is hidden.\n"
               "Headless runs play no sound: they mix the file on their own clock, so a capture\n"
               "with music is the same on every run.\n"
               "A file that does not open or decode is reported in one line: a window goes on\n"
               "in silence, a headless run stops before its first frame with status 1.\n"
               "Without\n"
               ".BR \\-\\-at ,\n"
               "a capture or recording runs to the end of the file.\n"
               "Default: none (silent).",
     .read = read_listen},
};

// In ScriptVerb's order.
const kestro::ScriptVerbRow kScriptVerbs[] = {
    {.name = "form", .parse = parse_form, .expected = "a form (a number, ring, arch, cushion or disc)"},
    {.name = "palette",
     .parse = parse_palette,
     .expected = "a palette (a number, spectrum, citrus, orchid or glacier)"},
    {.name = "stir"},
};
static_assert(std::size(kScriptVerbs) == static_cast<size_t>(ScriptVerb::Count));

}  // namespace

std::span<const kestro::Option<VitrelOptions>> option_table() { return kOptions; }

std::span<const kestro::ScriptVerbRow> script_verbs() { return kScriptVerbs; }

kestro::AppCommandLine command_line() {
  return {.program = "vitrel",
          .about =
              "Shows a cast-acrylic sculpture in a studio, turning in a window; or renders\n"
              "it without a window, to a picture, a video or as a benchmark.\n",
          .group = "Sculpture (window and headless)",
          .options = kestro::option_texts(option_table())};
}

uint64_t form_index(double value) {
  double v = std::isnan(value) ? 0.0 : std::max(value, 0.0);
  uint64_t whole = v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
  return whole & 3;
}

VitrelOptions read_vitrel_options(kestro::Args args) {
  VitrelOptions o;
  kestro::read_options(option_table(), args, o);
  return o;
}

VitrelState initial_state(const VitrelOptions& options, double viewport_width, double viewport_height) {
  VitrelState s;
  s.motion.form_from = s.motion.form_to = options.form;
  s.motion.palette = s.motion.palette_target = options.palette;
  s.motion.yaw = s.motion.yaw_target = options.yaw;
  s.motion.viewport = {viewport_width, viewport_height};
  return s;
}

}  // namespace vitrel
