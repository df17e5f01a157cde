// The runtime's chrome as an app declares it: the maker's badge top-left, a row
// of text links top-right, their font, colours and timings; and the opening
// veil that hides the app's picture at first in window runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runtime/src/overlay/fonts/fonts.h"
#include "runtime/src/overlay/instance.h"
#include "runtime/src/overlay/tween.h"

namespace kestro {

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

// What the overlay keeps of an installed chrome.
struct ChromeState {
  ChromeConfig config;
  Tween fade;
  uint32_t font = 0;
  std::optional<uint32_t> badge_picture;
  uint32_t badge_id = 0;  // the badge URL's link id
  // Per link: its label's block at 14 and at 13 logical units (pinned: one of
  // the two waits undrawn while the view stays on one side of the breakpoint).
  std::vector<std::array<uint32_t, 2>> link_blocks;
};

// The chrome's box for the badge, its size in logical units.
inline constexpr float kBadgeWidth = 114.0f;
inline constexpr float kBadgeHeight = 22.0f;
// Gap between two links of the row.
inline constexpr float kLinkGap = 16.0f;
// Views at most this wide take the narrow margin and the smaller labels.
inline constexpr float kChromeBreakpoint = 640.0f;

inline bool chrome_narrow(float logical_width) { return logical_width <= kChromeBreakpoint; }
inline float chrome_margin(float logical_width) { return chrome_narrow(logical_width) ? 16.0f : 24.0f; }
inline float chrome_label_size(float logical_width) { return chrome_narrow(logical_width) ? 13.0f : 14.0f; }

}  // namespace kestro
