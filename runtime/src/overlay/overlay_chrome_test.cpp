// The chrome on an overlay without a GPU side: placement at the breakpoint, the
// fade and the veil over time, link activation, hover and the focus ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

// A 57 x 11 picture: fitted into the 114 x 22 box it fills it exactly.
constexpr std::string_view kBadge =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="57" height="11"><rect width="57" height="11"/></svg>)";

std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A CSS cubic-bezier timing function solved by bisection in double precision,
// apart from the runtime's own solver.
double reference_curve(const CubicBezier& c, double p) {
  auto bezier = [](double a, double b, double s) {
    return 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
  };
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(c.x1, c.x2, mid) < p ? lo : hi) = mid;
  }
  return bezier(c.y1, c.y2, (lo + hi) / 2);
}

const Color kInk{0.1f, 0.1f, 0.1f, 0.78f};
const Color kClear{0.8f, 0.8f, 0.9f, 1.0f};

ChromeConfig config(bool window_run, LinkHover hover = UnderlineHover{0.6f, 0.01f}) {
  ChromeConfig c{.links = {{"first", "https://first.example/"}, {"second@example.org", "mailto:second@example.org"}},
                 .badge = ChromeBadge{"https://maker.example/", bytes(kBadge)},
                 .badge_tint = {0.1f, 0.1f, 0.1f, 1.0f},
                 .ink = kInk,
                 .link_hover = hover};
  if (!window_run) {
    c.fade.delay = 0.0f;
    c.fade.duration = 0.0f;
  }
  return c;
}

std::vector<std::string> opened;
Status record_open(const std::string& url) {
  opened.push_back(url);
  return ok_status();
}
Status refuse_open(const std::string&) { return Failure{"No such file or directory"}; }

// The host's order within one update, without an app.
struct Rig {
  OverlayState overlay;
  InputState input;
  ViewSize view{800.0f, 500.0f, 800, 500, 1.0f, 16.0f};
  bool reduced_motion = false;

  explicit Rig(bool window_run = false, float width = 800.0f, LinkHover hover = UnderlineHover{0.6f, 0.01f}) {
    view.logical_width = width;
    view.pixel_width = static_cast<uint32_t>(width);
    EXPECT_TRUE(overlay.set_chrome(config(window_run, hover)));
    overlay.set_veil({window_run, 1.6f, 0.4f}, kClear);
    overlay.links.open_url = record_open;
    opened.clear();
  }
  void frame(double t) {
    overlay.begin_frame(t, 1.0f / 60.0f, view, reduced_motion);
    overlay.handle_input(input);
    overlay.draw_chrome();
    input.clear_frame();
  }
  const HitRegion* region(uint32_t id) const {
    for (const HitRegion& r : overlay.draw_list.hit_regions)
      if (r.id == id) return &r;
    return nullptr;
  }
  uint32_t badge_id() const { return overlay.chrome.installed->badge_id; }
  uint32_t link_id(size_t i) const { return url_link_id(overlay.chrome.installed->config.links[i].url); }
  std::array<float, 2> centre(uint32_t id) const {
    const HitRegion* r = region(id);
    return {r->rect.x + r->rect.width / 2, r->rect.y + r->rect.height / 2};
  }
  void key(NamedKey k, bool shift = false) {
    input.set_modifiers({false, false, shift, false});
    input.key(0.0, Key::named(k), true, false, "");
  }
};

TEST(Chrome, PlacementAtTheBreakpoint) {
  struct Case {
    float width;
    float margin;
    float label_size;
  };
  for (const Case& c : {Case{640.0f, 16.0f, 13.0f}, Case{641.0f, 24.0f, 14.0f}, Case{320.0f, 16.0f, 13.0f},
                        Case{1440.0f, 24.0f, 14.0f}}) {
    SCOPED_TRACE(c.width);
    Rig rig(false, c.width);
    rig.frame(0.0);
    // The badge fills its box at the margin; its region is the box.
    const HitRegion* badge = rig.region(rig.badge_id());
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->rect, (Rect{c.margin, c.margin, 114.0f, 22.0f}));
    const Instance& picture = rig.overlay.draw_list.instances.front();
    EXPECT_EQ(picture.data[0], KIND_TINTED_IMAGE);
    EXPECT_EQ(picture.rect[0], c.margin);
    EXPECT_EQ(picture.rect[2], 114.0f);
    EXPECT_EQ(picture.rect[3], 22.0f);
    // The row ends at the margin: the last link's block right-aligned there,
    // the first one 16 units to its left; labels at the size for the width.
    const auto& blocks = rig.overlay.chrome.installed->link_blocks;
    const size_t which = c.label_size == 13.0f ? 1 : 0;
    const TextBlock& last = rig.overlay.typeset.blocks[blocks[1][which]];
    const TextBlock& first = rig.overlay.typeset.blocks[blocks[0][which]];
    EXPECT_EQ(last.size, c.label_size);
    const HitRegion* second_link = rig.region(rig.link_id(1));
    const HitRegion* first_link = rig.region(rig.link_id(0));
    ASSERT_NE(second_link, nullptr);
    ASSERT_NE(first_link, nullptr);
    EXPECT_FLOAT_EQ(second_link->rect.x, c.width - c.margin - last.width + last.spans[0].rect.x);
    EXPECT_FLOAT_EQ(first_link->rect.x, c.width - c.margin - last.width - 16.0f - first.width + first.spans[0].rect.x);
    EXPECT_FLOAT_EQ(second_link->rect.y, c.margin + last.spans[0].rect.y);
    // The regions come badge first, then the row from right to left.
    ASSERT_EQ(rig.overlay.draw_list.hit_regions.size(), 3u);
    EXPECT_EQ(rig.overlay.draw_list.hit_regions[1].id, rig.link_id(1));
  }
}

// The chrome's alpha: the badge instance's over the badge's own factors.
float chrome_opacity(const Rig& rig) {
  for (const Instance& i : rig.overlay.draw_list.instances)
    if (i.data[0] == KIND_TINTED_IMAGE) return i.color[3] / 0.78f;
  return 0.0f;
}
// The veil's alpha, 0 when it is not drawn.
float veil_alpha(const Rig& rig) {
  const Instance& first = rig.overlay.draw_list.instances.front();
  return first.data[0] == KIND_RECT && first.rect[2] == rig.view.logical_width ? first.color[3] : 0.0f;
}

TEST(Chrome, FadeAndVeilOverTime) {
  struct Case {
    const char* what;
    bool window_run;
    bool reduced_motion;
    double t;  // seconds after the fades started at 1.0
    float opacity;
    float veil;
  };
  const float ease_half = cubic_bezier(kCssEase, 0.5f);
  const Case cases[] = {
      {"headless: opaque at once", false, false, 0.0, 1.0f, 0.0f},
      {"window: start", true, false, 0.0, 0.01f, 1.0f},
      {"window: veil half-way", true, false, 0.8, 0.01f, 1.0f - ease_half},
      {"window: chrome waits for its delay", true, false, 1.6, 0.01f, 0.0f},
      {"window: chrome half-way", true, false, 2.2, 0.01f + 0.99f * ease_half, 0.0f},
      {"window: done", true, false, 2.8, 1.0f, 0.0f},
      {"reduced: veil half-way", true, true, 0.2, 0.01f, 1.0f - ease_half},
      {"reduced: chrome half-way after the same delay", true, true, 1.8, 0.01f + 0.99f * ease_half, 0.0f},
      {"reduced: done", true, true, 2.0, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.window_run);
    rig.reduced_motion = c.reduced_motion;
    rig.frame(0.5);
    // Before the start: the start value, and the full veil in a window.
    EXPECT_NEAR(chrome_opacity(rig), 0.01f, 1e-6f);
    EXPECT_EQ(veil_alpha(rig), c.window_run ? 1.0f : 0.0f);
    rig.overlay.start_fades(1.0);
    rig.frame(1.0 + c.t);
    EXPECT_NEAR(chrome_opacity(rig), c.opacity, 1e-5f);
    EXPECT_NEAR(veil_alpha(rig), c.veil, 1e-5f);
  }
}

TEST(Chrome, StartedFadesDoNotRestart) {
  Rig rig(true);
  rig.overlay.start_fades(-10.0);
  rig.overlay.start_fades(5.0);
  rig.frame(5.0);
  EXPECT_EQ(chrome_opacity(rig), 1.0f);
  EXPECT_EQ(veil_alpha(rig), 0.0f);
}

TEST(Chrome, ActivationOpensUrlsAndReportsAppIds) {
  struct Case {
    const char* what;
    // Drives frame 1, after frame 0 drew the chrome.
    void (*drive)(Rig&);
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"press and release on the link",
       [](Rig& r) {
         auto [x, y] = r.centre(r.link_id(1));
         r.input.pointer_move(0, x, y);
         r.input.button(0, MouseButton::Left, true);
         r.input.button(0, MouseButton::Left, false);
       },
       {"mailto:second@example.org"}},
      {"press on the link, released elsewhere",
       [](Rig& r) {
         auto [x, y] = r.centre(r.link_id(1));
         r.input.pointer_move(0, x, y);
         r.input.button(0, MouseButton::Left, true);
         r.input.pointer_move(0, x, y + 100);
         r.input.button(0, MouseButton::Left, false);
       },
       {}},
      {"secondary button",
       [](Rig& r) {
         auto [x, y] = r.centre(r.badge_id());
         r.input.pointer_move(0, x, y);
         r.input.button(0, MouseButton::Right, true);
         r.input.button(0, MouseButton::Right, false);
       },
       {}},
      {"tab then enter: the badge",
       [](Rig& r) {
         r.key(NamedKey::Tab);
         r.key(NamedKey::Enter);
       },
       {"https://maker.example/"}},
      {"shift tab then space: the leftmost link",
       [](Rig& r) {
         r.key(NamedKey::Tab, true);
         r.key(NamedKey::Space, true);
       },
       {"https://first.example/"}},
      {"escape and enter in one frame",
       [](Rig& r) {
         r.key(NamedKey::Tab);
         r.key(NamedKey::Escape);
         r.key(NamedKey::Enter);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.frame(0.0);
    c.drive(rig);
    rig.frame(1.0 / 60.0);
    EXPECT_EQ(opened, c.opened);
    EXPECT_FALSE(rig.overlay.links.clicked_id);
  }
}

TEST(Chrome, AppLinksReachTheAppAndFailedOpensSayWhy) {
  Rig rig;
  rig.overlay.links.open_url = refuse_open;
  // An app link (id 5) drawn by the app, and the badge.
  const uint32_t block = rig.overlay.layout({"app", uint32_t{5}, std::nullopt, std::nullopt},
                                            {rig.overlay.chrome.installed->font, 0.0f, 22.0f, 14.0f, false});
  rig.overlay.begin_frame(0.0, 0.0f, rig.view, false);
  rig.overlay.text(block, 300.0f, 300.0f, kInk);
  rig.overlay.draw_chrome();
  auto click = [&](std::array<float, 2> at) {
    rig.input.pointer_move(0, at[0], at[1]);
    rig.input.button(0, MouseButton::Left, true);
    rig.input.button(0, MouseButton::Left, false);
    rig.overlay.begin_frame(0.1, 0.0f, rig.view, false);
    rig.overlay.handle_input(rig.input);
    rig.input.clear_frame();
  };
  click(rig.centre(5));
  EXPECT_EQ(rig.overlay.links.clicked_id, 5u);
  // The regions are last frame's: draw them again before the next click.
  rig.overlay.text(block, 300.0f, 300.0f, kInk);
  rig.overlay.draw_chrome();
  testing::internal::CaptureStderr();
  click(rig.centre(rig.badge_id()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kestro] couldn't open https://maker.example/: No such file or directory\n");
  EXPECT_FALSE(rig.overlay.links.clicked_id);
}

// The underline of link 1: its instance after the glyphs, or nothing.
const Instance* underline(const Rig& rig) {
  for (const Instance& i : rig.overlay.draw_list.instances)
    if (i.data[0] == KIND_RECT && i.rect[3] == 1.0f && i.shape[1] == 0.0f) return &i;
  return nullptr;
}

TEST(Chrome, HoverGrowsTheUnderlineFromTheLeftAndShrinksItToTheRight) {
  Rig rig;
  rig.frame(0.0);
  const HitRegion span = *rig.region(rig.link_id(1));
  auto [x, y] = rig.centre(rig.link_id(1));
  rig.input.pointer_inside = true;
  rig.input.pointer_move(0, x, y);
  rig.frame(1.0);
  EXPECT_EQ(rig.overlay.links.hovered_id, rig.link_id(1));
  EXPECT_EQ(underline(rig), nullptr);  // the tween starts now
  // Growing from the left edge: curve(p) of the span's width, p = elapsed /
  // 0.6 s, snapped to whole pixels at scale 1.
  for (double p : {0.05, 0.15, 0.5}) {
    SCOPED_TRACE(p);
    rig.frame(1.0 + 0.6 * p);
    const Instance* growing = underline(rig);
    ASSERT_NE(growing, nullptr);
    const float h = static_cast<float>(reference_curve(kUnderlineCurve, p));
    const float x0 = std::round(span.rect.x);
    const float x1 = std::round(span.rect.x + h * span.rect.width);
    EXPECT_EQ(growing->rect[0], x0);
    EXPECT_NEAR(growing->rect[2], std::max(x1, x0 + 1.0f) - x0, 1.0f);
    EXPECT_EQ(growing->rect[1], std::round(span.rect.y + span.rect.height - 1.0f));
    EXPECT_EQ(growing->rect[3], 1.0f);
  }
  rig.frame(2.0);
  const Instance* full = underline(rig);
  ASSERT_NE(full, nullptr);
  EXPECT_NEAR(full->rect[0] + full->rect[2], std::round(span.rect.x + span.rect.width), 1.0f);
  // Leaving: the line shrinks toward the span's right edge.
  rig.input.pointer_move(0, 5.0f, 400.0f);
  rig.frame(3.0);
  EXPECT_FALSE(rig.overlay.links.hovered_id);
  rig.frame(3.05);
  const Instance* leaving = underline(rig);
  ASSERT_NE(leaving, nullptr);
  EXPECT_GT(leaving->rect[0], std::round(span.rect.x));
  EXPECT_NEAR(leaving->rect[0] + leaving->rect[2], std::round(span.rect.x + span.rect.width), 1.0f);
  rig.frame(4.0);
  EXPECT_EQ(underline(rig), nullptr);
  // A touch pointer hovers nothing.
  rig.input.pointer_move(0, x, y);
  rig.input.pointer_type = PointerType::Touch;
  rig.frame(5.0);
  EXPECT_FALSE(rig.overlay.links.hovered_id);
}

// With the fading style the links' hover follows CSS ease: every link state
// the chrome made carries that curve, and the hovered label's glyph alpha moves
// from the ink's alpha toward the hover alpha by ease(p), with no underline.
TEST(Chrome, FadingHoverFollowsTheEaseCurve) {
  Rig rig(false, 800.0f, FadingHover{0.6f, 0.2f, 0.01f});
  rig.overlay.start_fades(0.0);  // the chrome at full opacity
  rig.frame(0.0);
  ASSERT_EQ(rig.overlay.links.states.size(), 3u);  // both links and the badge
  for (const auto& [id, state] : rig.overlay.links.states) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(state.hover.curve == kCssEase);
  }
  auto [x, y] = rig.centre(rig.link_id(1));
  rig.input.pointer_inside = true;
  rig.input.pointer_move(0, x, y);
  rig.frame(1.0);  // the hover starts now
  for (double p : {0.25, 0.5, 1.0}) {
    SCOPED_TRACE(p);
    rig.frame(1.0 + 0.6 * p);
    const float expected = kInk.a + (0.2f - kInk.a) * static_cast<float>(reference_curve(kCssEase, p));
    // The hovered label's glyphs are the faintest; the other label keeps the ink.
    float lowest = 1.0f, highest = 0.0f;
    for (const Instance& i : rig.overlay.draw_list.instances) {
      if (i.data[0] != KIND_GLYPH) continue;
      lowest = std::min(lowest, i.color[3]);
      highest = std::max(highest, i.color[3]);
    }
    EXPECT_NEAR(lowest, expected, 1e-4f);
    EXPECT_NEAR(highest, kInk.a, 1e-6f);
    EXPECT_EQ(underline(rig), nullptr);
  }
}

TEST(Chrome, FocusRingAroundTheFocusedRegion) {
  Rig rig;
  rig.frame(0.0);
  const std::vector<uint32_t> order = {rig.badge_id(), rig.link_id(1), rig.link_id(0), rig.badge_id()};
  for (uint32_t expected : order) {
    rig.key(NamedKey::Tab);
    rig.frame(1.0);
    ASSERT_EQ(rig.overlay.links.input.focused, expected);
    // The last instance: a 1-unit ring 7 units outside the region, in the ink
    // at full opacity although the chrome is at its start value.
    const Rect r = rig.region(expected)->rect;
    const Instance& ring = rig.overlay.draw_list.instances.back();
    EXPECT_EQ(ring.data[0], KIND_RECT);
    EXPECT_EQ(ring.shape[1], 1.0f);
    EXPECT_FLOAT_EQ(ring.rect[0], r.x - 7.0f);
    EXPECT_FLOAT_EQ(ring.rect[1], r.y - 7.0f);
    EXPECT_FLOAT_EQ(ring.rect[2], r.width + 14.0f);
    EXPECT_FLOAT_EQ(ring.rect[3], r.height + 14.0f);
    EXPECT_EQ(ring.color[3], kInk.a);
    EXPECT_EQ(rig.overlay.draw_list.batches.back().blend, std::nullopt);
  }
  // Shift+Tab goes back; a press clears the focus.
  rig.key(NamedKey::Tab, true);
  rig.frame(2.0);
  EXPECT_EQ(rig.overlay.links.input.focused, rig.link_id(0));
  rig.input.button(0, MouseButton::Left, true);
  rig.frame(3.0);
  EXPECT_FALSE(rig.overlay.links.input.focused);
}

TEST(Chrome, WithoutAChromeTabDoesNothing) {
  OverlayState overlay;
  InputState input;
  input.key(0.0, Key::named(NamedKey::Tab), true, false, "");
  overlay.begin_frame(0.0, 0.0f, {}, false);
  overlay.hit_region(3, {0, 0, 10, 10});
  overlay.begin_frame(0.1, 0.0f, {}, false);
  overlay.handle_input(input);
  overlay.draw_chrome();
  EXPECT_FALSE(overlay.links.input.focused);
  EXPECT_TRUE(overlay.draw_list.instances.empty());
}

TEST(Chrome, FaultyFontOrBadgeSayWhich) {
  ChromeConfig bad_font = config(false);
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bad_font.font = junk;
  OverlayState a;
  Status font = a.set_chrome(bad_font);
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error(), "the font doesn't parse: unknown magic");
  ChromeConfig bad_badge = config(false);
  bad_badge.badge->svg = bytes("<svg");
  OverlayState b;
  Status badge = b.set_chrome(bad_badge);
  ASSERT_FALSE(badge);
  EXPECT_EQ(badge.error(), "the SVG doesn't parse");
}

}  // namespace
}  // namespace kestro
