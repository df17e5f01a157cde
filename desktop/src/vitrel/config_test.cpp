/*
 * Builds the app's declaration for several kinds of run and compares its fields with literal
 * values, then installs the chrome on an overlay. Argument lists go through the runtime's own
 * parser first, so the run-dependent cases cover the path from command line to configuration. The
 * expectations sit in tables, and a trace or label names the row that failed.
 */
#include "desktop/src/vitrel/config.h"

#include <gtest/gtest.h>

#include <variant>

#include "runtime/src/overlay/overlay.h"

namespace vitrel {
namespace {

// The program name comes first, as in argv, so the given arguments start at index 1. The
// KESTRO_STATS value is passed as absent.
kestro::RunOptions options(std::initializer_list<const char*> args) {
  std::vector<std::string> list = {"vitrel"};
  list.insert(list.end(), args.begin(), args.end());
  return kestro::parse_run_options(list, std::nullopt);
}

// The veil follows the kind of run and the chrome follows --clean, independently: a clean window
// keeps its veil, and a plain capture keeps its chrome but with both fade times at 0, so it shows
// at once.
TEST(VitrelConfig, ChromeAndVeilByRun) {
  struct Case {
    const char* what;
    kestro::RunOptions options;
    bool chrome;
    bool veil;
    // Not compared when `chrome` is false; those rows hold 0 as filler.
    float fade_delay;
    float fade_duration;
  };
  const Case cases[] = {
      {"window", options({}), true, true, 1.6f, 1.2f},
      {"capture", options({"--capture", "a.png"}), true, false, 0.0f, 0.0f},
      {"bench", options({"--bench"}), true, false, 0.0f, 0.0f},
      {"clean window", options({"--clean"}), false, true, 0.0f, 0.0f},
      {"clean capture", options({"--capture", "a.png", "--clean"}), false, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kestro::AppConfig config = vitrel_config(c.options);
    EXPECT_EQ(config.veil.enabled, c.veil);
    // Both durations hold even where the veil is off, because vitrel_config sets only the enabled
    // flag and leaves the rest at their defaults.
    EXPECT_EQ(config.veil.duration, 1.6f);
    EXPECT_EQ(config.veil.reduced_duration, 0.4f);
    // An ASSERT, so that a mismatch ends the test before the optional is dereferenced below.
    ASSERT_EQ(config.chrome.has_value(), c.chrome);
    if (!c.chrome) continue;
    const kestro::ChromeConfig& chrome = *config.chrome;
    EXPECT_EQ(chrome.fade.delay, c.fade_delay);
    EXPECT_EQ(chrome.fade.duration, c.fade_duration);
    // chrome_config changes only the delay and duration, so the state and end values are the
    // runtime's defaults in every kind of run.
    EXPECT_EQ(chrome.fade.state, kestro::TweenState::NotStarted);
    EXPECT_EQ(chrome.fade.from, 0.01f);
    EXPECT_EQ(chrome.fade.to, 1.0f);
    ASSERT_EQ(chrome.links.size(), 1u);
    EXPECT_EQ(chrome.links[0].label, "studio@vitrel.example");
    EXPECT_EQ(chrome.links[0].url, "mailto:studio@vitrel.example");
    ASSERT_TRUE(chrome.badge);
    EXPECT_EQ(chrome.badge->url, "https://vitrel.example/");
  }
}

// --listen: "system" and "mic" name the live inputs, heard without the output;
// any other value, "./system" and other cases included, is a file to play.
TEST(VitrelConfig, ListenToAFileOrALiveInput) {
  struct Case {
    std::optional<std::string> listen;
    kestro::LiveInput live;
    bool enabled;
    std::optional<std::string> track;
  };
  const Case cases[] = {
      {std::nullopt, kestro::LiveInput::None, false, std::nullopt},
      {"system", kestro::LiveInput::System, false, std::nullopt},
      {"mic", kestro::LiveInput::Mic, false, std::nullopt},
      {"./system", kestro::LiveInput::None, true, "./system"},
      {"System", kestro::LiveInput::None, true, "System"},
      {"mic.wav", kestro::LiveInput::None, true, "mic.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen.value_or("(none)"));
    const kestro::AppConfig config = vitrel_config(options({}), c.listen);
    EXPECT_EQ(config.audio.live_input, c.live);
    EXPECT_EQ(config.audio.enabled, c.enabled);
    // A live input must leave the track unset: "mic" selects the microphone and is not also taken
    // as a path, while "mic.wav" is.
    EXPECT_EQ(config.audio.track_path, c.track);
    // Starting at once goes with the output: vitrel_config sets both in the branch for a file and
    // neither elsewhere.
    EXPECT_EQ(config.audio.start_at_once, c.enabled);
  }
}

// The declaration's constant values, whatever the run: the chrome's colours,
// sizes and timings, the clear colour and the audio settings.
TEST(VitrelConfig, DeclaredValues) {
  const kestro::AppConfig config = vitrel_config(options({}));
  ASSERT_TRUE(config.chrome);
  const kestro::ChromeConfig& chrome = *config.chrome;
  // get_if gives null when the variant holds another hover style, so the assertion has to come
  // before the table reads through the pointer. The font weight is checked first for the same
  // reason.
  const auto* hover = std::get_if<kestro::UnderlineHover>(&chrome.link_hover);
  ASSERT_NE(hover, nullptr) << "the links hover with an underline";
  ASSERT_TRUE(chrome.font_weight);
  struct Value {
    const char* what;
    // Float fields widen to double exactly, so exact comparison works as long as the expected
    // value is written in the field's own precision: 0.8f widened is not equal to 0.8. Hence the
    // clear colour's rows divide in double and the ink's in float.
    double actual;
    double expected;
  };
  const Value values[] = {
      {"default width", config.default_width, 1440.0f},
      {"default height", config.default_height, 900.0f},
      {"max scale", config.max_scale.value_or(0.0f), 2.0f},
      {"clear red", config.clear_color.r, 220.0 / 255.0},
      {"clear green", config.clear_color.g, 221.0 / 255.0},
      {"clear blue", config.clear_color.b, 224.0 / 255.0},
      {"clear alpha", config.clear_color.a, 1.0},
      {"fft size", static_cast<double>(config.audio.fft_size), 2048.0},
      {"min decibels", config.audio.min_decibels, -100.0f},
      {"max decibels", config.audio.max_decibels, -30.0f},
      {"smoothing", config.audio.smoothing, 0.8f},
      {"audio enabled", config.audio.enabled ? 1.0 : 0.0, 0.0},
      {"fade curve x1", chrome.fade.curve.x1, 0.25f},
      {"fade curve y1", chrome.fade.curve.y1, 0.1f},
      {"fade curve x2", chrome.fade.curve.x2, 0.25f},
      {"fade curve y2", chrome.fade.curve.y2, 1.0f},
      {"reduced fade duration", chrome.reduced_fade_duration, 0.4f},
      {"badge tint red", chrome.badge_tint.r, 24.0f / 255.0f},
      {"badge tint green", chrome.badge_tint.g, 25.0f / 255.0f},
      {"badge tint blue", chrome.badge_tint.b, 28.0f / 255.0f},
      {"badge tint alpha", chrome.badge_tint.a, 1.0f},
      {"badge alpha", chrome.badge_alpha, 0.78f},
      {"ink red", chrome.ink.r, 24.0f / 255.0f},
      {"ink green", chrome.ink.g, 25.0f / 255.0f},
      {"ink blue", chrome.ink.b, 28.0f / 255.0f},
      {"ink alpha", chrome.ink.a, 0.78f},
      {"font weight", *chrome.font_weight, 400.0f},
      {"line height", chrome.line_height, 22.0f},
      {"tracking", chrome.tracking, -0.2f},
      {"focus-ring offset", chrome.focus_ring_offset, 6.0f},
      {"hover duration", hover->duration, 0.6f},
      {"hover reduced-motion duration", hover->reduced_duration, 0.01f},
      {"blend", chrome.blend ? 1.0 : 0.0, 0.0},
  };
  for (const Value& v : values) EXPECT_EQ(v.actual, v.expected) << v.what;
  EXPECT_EQ(config.title, "Vitrel");
  EXPECT_TRUE(config.gpu.untagged_output);
  EXPECT_TRUE(config.gpu.trusted_shaders);
  // vitrel_config sets no limits or features, so a new GPU requirement added there shows up here.
  EXPECT_FALSE(config.gpu.limits);
  EXPECT_TRUE(config.gpu.required_features.empty());
  EXPECT_TRUE(config.gpu.optional_features.empty());
}

// The whole chrome installs on an overlay: the font parses, the badge parses
// and one label is laid out at both sizes.
TEST(VitrelConfig, ChromeInstalls) {
  // Built without a GPU context, unlike the overlays that the benchmarks get from make_overlay.
  kestro::OverlayState overlay;
  ASSERT_TRUE(overlay.set_chrome(chrome_config(true)));
  ASSERT_TRUE(overlay.chrome.installed);
  // One block for the single contact link, and below it one picture for the badge.
  EXPECT_EQ(overlay.chrome.installed->link_blocks.size(), 1u);
  EXPECT_EQ(overlay.pictures.size(), 1u);
  EXPECT_EQ(overlay.links.hover_style, kestro::LinkHoverStyle::Underline);
  EXPECT_TRUE(overlay.links.focus_enabled);
}

}  // namespace
}  // namespace vitrel
