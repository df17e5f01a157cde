#include "desktop/src/vitrel/usage.h"

namespace vitrel {

std::optional<InfoRequest> info_request(kestro::Args args) {
  for (const std::string& a : args) {
    if (a == "--help") return InfoRequest::Help;
    if (a == "--version") return InfoRequest::Version;
  }
  return std::nullopt;
}

std::string usage_text() {
  return "Usage: vitrel [OPTION]...\n"
         "Shows a cast-acrylic sculpture in a studio, turning in a window; or renders\n"
         "it without a window, to a picture, a video or as a benchmark.\n"
         "Values that don't parse fall back to the defaults; unknown options are ignored.\n"
         "\n"
         "Window:\n"
         "  --fullscreen          open borderless fullscreen (Escape leaves it)\n"
         "  --present MODE        fifo (or vsync), immediate or mailbox (default fifo)\n"
         "  --latency N           frames in flight, 0 counts as 1 (default 2)\n"
         "  --stats               print the display set-up and timings once a second\n"
         "  --reduced-motion      behave as when the desktop turns animations off\n"
         "  --clean               leave out the badge and links (also headless)\n"
         "  --render-scale auto|S share of the render size the sculpture is traced at,\n"
         "                        S in (0, 1]; auto fits the display's frame time\n"
         "                        (default auto in a window, 1 headless)\n"
         "\n"
         "Sculpture (window and headless):\n"
         "  --yaw RADIANS         starting turn about the vertical axis (default 2.55)\n"
         "  --form N              0 ring, 1 arch, 2 cushion, 3 disc (default 0)\n"
         "  --palette P           0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier;\n"
         "                        fractions blend neighbours (default 0)\n"
         "  --listen FILE         play an audio file (WAV, AIFF, FLAC, Ogg, Opus, MP3)\n"
         "                        once and move with the music; headless runs mix it\n"
         "                        on their own clock (default none: silent)\n"
         "\n"
         "Headless capture:\n"
         "  --capture PATH        render without a window and save the last frame: PNG,\n"
         "                        JPEG for .jpg or .jpeg, lossless WebP for .webp;\n"
         "                        - for standard output\n"
         "  --record PATH         render without a window and save every frame up to\n"
         "                        --at as a video: H.264 for .mp4, VP9 for .webm, with\n"
         "                        the --listen track as sound (also with --capture)\n"
         "  --at SECONDS          moment of the saved frame (default 2; at most\n"
         "                        10000000 frames)\n"
         "  --size WxH            frame size in logical pixels (default 1440x900)\n"
         "  --scale S             pixels per logical pixel, at most 2 (default 2)\n"
         "  --fps F               frames per second of the clock, 0.001 to 1000000\n"
         "                        (default 60)\n"
         "  --move X0,Y0,X1,Y1    pointer moved along a line over the run (default none)\n"
         "  --orbit               pointer circling the middle (default off)\n"
         "  --pointer X,Y         pointer held still at one point (default none)\n"
         "  --press               primary button held from the first frame (default off)\n"
         "\n"
         "Benchmark (also takes --size, --scale, --fps and the pointer options):\n"
         "  --bench [N]           render without a window and time N frames (default 600)\n"
         "  --frames N            frames to time when --bench has no count (default 600)\n"
         "  --warmup N            frames rendered before timing (default 60)\n"
         "  --json PATH           also write the report as JSON (default none)\n"
         "\n"
         "Comparison (with --capture):\n"
         "  --compare PATH        compare the capture with a PNG, JPEG or WebP picture\n"
         "                        and write the difference next to the capture\n"
         "  --tolerance T         largest channel step not counted as a difference\n"
         "                        (default 2)\n"
         "\n"
         "Environment:\n"
         "  KESTRO_STATS          statistics on as with --stats, unless empty or 0\n"
         "\n"
         "  --help                print this text and exit\n"
         "  --version             print the version and exit\n";
}

std::string version_text(std::string_view version) { return "vitrel " + std::string(version) + "\n"; }

}  // namespace vitrel
