// The runtime's chrome as an app declares it (AppConfig::chrome): the maker's
// badge top-left, a row of text links top-right, their font, colours and
// timings; and the opening veil (AppConfig::veil) that hides the app's picture
// at first in window runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <kestro/overlay.h>

namespace kestro {

// x1, y1, x2, y2 of a CSS cubic-bezier timing function.
struct CubicBezier {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 1.0f;
  float y2 = 1.0f;
  bool operator==(const CubicBezier&) const = default;
};

inline constexpr CubicBezier kCssEase{0.25f, 0.1f, 0.25f, 1.0f};

enum class TweenState : uint8_t { NotStarted, Running };

// A scalar animation on the frame clock, eased by `curve`.
struct Tween {
  CubicBezier curve;
  TweenState state = TweenState::NotStarted;
  double start = 0.0;     // frame-clock seconds
  float delay = 0.0f;     // seconds
  float duration = 0.0f;  // seconds
  float from = 0.0f;
  float reversal_start = 0.0f;  // the value a reversal returns to
  float k = 1.0f;               // shortening factor, 1 unless reversed
  float to = 0.0f;
  uint8_t grow = 1;  // the last retarget went towards a value above 0.5

  // Progress at `now`, with the elapsed time and effective duration it came from.
  struct Progress {
    float p = 0.0f;
    double elapsed = 0.0;
    float duration = 0.0f;
  };
  Progress progress(double now) const;
  // from + (to - from) x curve(p), whatever the state: callers that wait for a
  // start read `from` until then (see `current`).
  float value(double now) const;
  // `value` once running, `from` before.
  float current(double now) const { return state == TweenState::Running ? value(now) : from; }
};

struct ChromeLink {
  std::string label;
  std::string url;
};

struct ChromeBadge {
  std::string url;
  std::span<const uint8_t> svg;  // outlives the overlay
};

// Links hovered (or focused) draw an underline growing in from the left.
struct UnderlineHover {
  float duration = 0.0f;
  float reduced_duration = 0.0f;
};
// Links hovered (or focused) move their text alpha toward `hover_alpha`.
struct FadingHover {
  float duration = 0.0f;
  float hover_alpha = 1.0f;
  float reduced_duration = 0.0f;
};
using LinkHover = std::variant<UnderlineHover, FadingHover>;

// The defaults are a window run's; a headless run sets the fade's delay and
// duration to 0.
struct ChromeConfig {
  // The chrome's opacity; not started.
  Tween fade = {.curve = kCssEase, .delay = 1.6f, .duration = 1.2f, .from = 0.01f, .to = 1.0f};
  float reduced_fade_duration = 0.4f;
  std::vector<ChromeLink> links;  // the top-right row, first on the left
  std::optional<ChromeBadge> badge;
  Color badge_tint = {24.0f / 255.0f, 25.0f / 255.0f, 28.0f / 255.0f, 1.0f};
  float badge_alpha = 0.78f;                                            // multiplies the tint's alpha
  Color ink = {24.0f / 255.0f, 25.0f / 255.0f, 28.0f / 255.0f, 0.78f};  // link text and focus ring
  std::span<const uint8_t> font = embedded_font();                      // outlives the overlay
  std::optional<float> font_weight = 400.0f;
  float line_height = 22.0f;
  float tracking = -0.2f;
  float focus_ring_offset = 6.0f;
  LinkHover link_hover = UnderlineHover{.duration = 0.6f, .reduced_duration = 0.01f};
  std::optional<Blend> blend;
};

// The opening veil in the frame's clear colour (the colour comes with the
// app's clear colour).
struct VeilConfig {
  bool enabled = false;
  float duration = 1.6f;
  float reduced_duration = 0.4f;
};

}  // namespace kestro
