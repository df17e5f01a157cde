// What the overlay keeps of an installed chrome (the app's side, ChromeConfig
// and VeilConfig, is public: <kestro/chrome.h>) and the chrome's layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <kestro/chrome.h>

namespace kestro {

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
