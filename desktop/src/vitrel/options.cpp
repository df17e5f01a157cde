#include <cmath>
#include <limits>

#include "desktop/src/vitrel/usage.h"
#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/cli/option_table.h"

namespace vitrel {
namespace {

// Each option is looked up on its own: the first exact match before the last
// position decides, and its following entry is the value, whatever it looks
// like. A value that does not parse leaves the default.

void read_yaw(kestro::Args args, std::string_view name, VitrelOptions& o) {
  // The yaw reaches the GPU as an f32: beyond its range it would be infinite.
  if (auto yaw = kestro::find_real(args, name);
      yaw && std::isfinite(*yaw) && std::abs(*yaw) <= std::numeric_limits<float>::max())
    o.yaw = *yaw;
}

void read_form(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto form = kestro::find_real(args, name); form && std::isfinite(*form)) o.form = form_index(*form);
}

void read_palette(kestro::Args args, std::string_view name, VitrelOptions& o) {
  if (auto palette = kestro::find_real(args, name); palette && std::isfinite(*palette)) o.palette = *palette;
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
     .read = read_yaw},
    {.name = "--form",
     .value = "N",
     .help = "0 ring, 1 arch, 2 cushion, 3 disc (default 0)",
     .manual = "0 ring, 1 arch, 2 cushion, 3 disc.\n"
               "Default: 0.",
     .read = read_form},
    {.name = "--palette",
     .value = "P",
     .help = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier;\n"
             "fractions blend neighbours (default 0)",
     .manual = "0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier; fractions blend neighbours.\n"
               "Default: 0.",
     .read = read_palette},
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

}  // namespace

std::span<const kestro::Option<VitrelOptions>> option_table() { return kOptions; }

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
  s.form_from = s.form_to = options.form;
  s.palette = s.palette_target = options.palette;
  s.yaw = s.yaw_target = options.yaw;
  s.viewport = {viewport_width, viewport_height};
  return s;
}

}  // namespace vitrel
