// The chrome on the overlay: the badge and the link row, their fade, the
// opening veil, and what makes links work: press and release over last frame's
// hit regions, Tab focus with its ring, activation and the hover animation.
#include <cstdio>
#include <string>

#include "runtime/src/base/messages.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {

LinkState& Overlay::link_state(uint32_t id) {
  auto [found, created] = links.try_emplace(id);
  if (created) {
    found->second.id = id;
    found->second.hover = make_hover_tween(hover_curve, current_hover_duration());
  }
  return found->second;
}

float Overlay::current_hover_duration() const { return reduced_motion ? hover_reduced_duration : hover_duration; }

Status Overlay::set_chrome(const ChromeConfig& config) {
  ChromeState state;
  state.config = config;
  state.fade = config.fade;
  Result<uint32_t> font = load_font(config.font, config.font_weight);
  if (!font) return Failure{"the font doesn't parse: " + font.error()};
  state.font = font.value();
  if (config.badge) {
    Result<uint32_t> badge = register_svg(config.badge->svg);
    if (!badge) return Failure{badge.error()};
    state.badge_picture = badge.value();
    state.badge_id = url_link_id(config.badge->url);
  }
  // The hover settings come first: laying out a label creates its link's
  // state, whose hover tween takes the curve installed at that moment.
  if (const auto* underline = std::get_if<UnderlineHover>(&config.link_hover)) {
    hover_style = LinkHoverStyle::Underline;
    hover_curve = kUnderlineCurve;
    hover_duration = underline->duration;
    hover_reduced_duration = underline->reduced_duration;
  } else {
    const auto& fading = std::get<FadingHover>(config.link_hover);
    hover_style = LinkHoverStyle::Fading;
    hover_curve = kCssEase;
    hover_duration = fading.duration;
    hover_alpha = fading.hover_alpha;
    hover_reduced_duration = fading.reduced_duration;
  }
  for (const ChromeLink& link : state.config.links) {
    std::array<uint32_t, 2> blocks{};
    for (size_t i = 0; i < 2; ++i) {
      TextSpec spec{link.label, std::string_view(link.url), std::nullopt, std::nullopt};
      TextStyle style{state.font, config.tracking, config.line_height, i == 0 ? 14.0f : 13.0f, false};
      blocks[i] = layout_pinned(spec, style);
    }
    state.link_blocks.push_back(blocks);
  }
  focus_enabled = true;
  chrome = std::move(state);
  return ok_status();
}

void Overlay::set_veil(const VeilConfig& config, const Color& color) {
  veil_enabled = config.enabled;
  veil_reduced_duration = config.reduced_duration;
  veil_color = color;
  veil = Tween{};
  veil.curve = kCssEase;
  veil.duration = config.duration;
  veil.from = 0.0f;
  veil.to = 1.0f;
}

void Overlay::handle_input(InputState& input) {
  // 1-2. Pointer presses and releases, then the focus keys; a keyboard
  // activation replaces the pointer's.
  std::optional<uint32_t> activated = handle_pointer_events(link_input, input.pointer_events, previous_hit_regions);
  if (focus_enabled) {
    if (auto keyed = handle_focus_keys(link_input, input.pressed_keys, input.modifiers.shift, previous_hit_regions))
      activated = keyed;
  }
  // 3. A URL link opens; any other id reaches the app.
  if (activated) {
    auto found = links.find(*activated);
    if (found != links.end() && found->second.url) {
      const std::string& url = *found->second.url;
      if (Status opened = open_url(url); !opened) {
        say(Message::UrlDidntOpen, {url, opened.error()});
      }
    } else {
      clicked_id = activated;
    }
  }
  // 4. The link under a mouse pointer.
  hovered_id.reset();
  if (input.pointer_inside && input.pointer_type == PointerType::Mouse) {
    hovered_id = region_at(previous_hit_regions, input.pointer_position[0], input.pointer_position[1]);
  }
  // 5. Hover tweens toward 1 while hovered or focused.
  const float duration = current_hover_duration();
  for (auto& [id, state] : links) {
    const float target = (id == hovered_id || id == link_input.focused) ? 1.0f : 0.0f;
    tween_retarget(state.hover, target, now, duration);
  }
  // 6. The veil, under everything else.
  if (veil_enabled) {
    const float v = veil.current(now);
    if (v < 1.0f) {
      rect({0.0f, 0.0f, view.logical_width, view.logical_height}, 0.0f,
           {veil_color.r, veil_color.g, veil_color.b, (1.0f - v) * veil_color.a});
    }
  }
}

void Overlay::draw_chrome() {
  if (chrome && !chrome_drawn) {
    chrome_drawn = true;
    const ChromeConfig& config = chrome->config;
    const float m = chrome_margin(view.logical_width);
    const std::optional<Blend> app_blend = blend;
    const float app_opacity = opacity;
    opacity = chrome->fade.current(now);
    blend = config.blend;
    // The badge, top-left; its region whether or not it was drawn.
    if (config.badge && chrome->badge_picture) {
      const Rect box{m, m, kBadgeWidth, kBadgeHeight};
      Color tint = config.badge_tint;
      tint.a *= config.badge_alpha;
      picture(*chrome->badge_picture, box, tint, true);
      LinkState& state = link_state(chrome->badge_id);
      if (!state.url || *state.url != config.badge->url) state.url = config.badge->url;
      hit_region(chrome->badge_id, box);
    }
    // The link row, right-aligned, from the last link to the first.
    const size_t which = chrome_narrow(view.logical_width) ? 1 : 0;
    float x = view.logical_width - m;
    for (size_t i = chrome->link_blocks.size(); i-- > 0;) {
      const uint32_t block = chrome->link_blocks[i][which];
      const float width = blocks[block].width;
      text(block, x - width, m, config.ink);
      x -= width + kLinkGap;
    }
    blend = app_blend;
    opacity = app_opacity;
  }
  // The focus ring around the focused region drawn this frame.
  if (focus_enabled && chrome && link_input.focused) {
    for (const HitRegion& region : hit_regions) {
      if (region.id != *link_input.focused) continue;
      const float grow = chrome->config.focus_ring_offset + 1.0f;
      const std::optional<Blend> app_blend = blend;
      const float app_opacity = opacity;
      blend.reset();
      opacity = 1.0f;
      rect({region.rect.x - grow, region.rect.y - grow, region.rect.width + 2.0f * grow,
            region.rect.height + 2.0f * grow},
           1.0f, chrome->config.ink);
      blend = app_blend;
      opacity = app_opacity;
      break;
    }
  }
}

void Overlay::start_veil(double start) {
  if (veil_enabled && veil.state == TweenState::NotStarted) {
    if (reduced_motion) veil.duration = veil_reduced_duration;
    veil.state = TweenState::Running;
    veil.start = start;
  }
}

void Overlay::start_chrome_fade(double start) {
  if (chrome && chrome->fade.state == TweenState::NotStarted) {
    if (reduced_motion) chrome->fade.duration = chrome->config.reduced_fade_duration;
    chrome->fade.state = TweenState::Running;
    chrome->fade.start = start;
  }
}

void Overlay::start_fades(double start) {
  start_veil(start);
  start_chrome_fade(start);
}

}  // namespace kestro
