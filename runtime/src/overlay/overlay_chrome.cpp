// The chrome on the overlay: the badge and the link row, their fade, the
// opening veil, and what makes links work: press and release over last frame's
// hit regions, Tab focus with its ring, activation and the hover animation.
#include <cstdio>
#include <string>

#include "runtime/src/base/messages.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {

LinkState& OverlayState::link_state(uint32_t id) {
  auto [found, created] = links.states.try_emplace(id);
  if (created) {
    found->second.id = id;
    found->second.hover = make_hover_tween(links.hover_curve, current_hover_duration());
  }
  return found->second;
}

float OverlayState::current_hover_duration() const {
  return reduced_motion ? links.hover_reduced_duration : links.hover_duration;
}

Status OverlayState::set_chrome(const ChromeConfig& config) {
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
    links.hover_style = LinkHoverStyle::Underline;
    links.hover_curve = kUnderlineCurve;
    links.hover_duration = underline->duration;
    links.hover_reduced_duration = underline->reduced_duration;
  } else {
    const auto& fading = std::get<FadingHover>(config.link_hover);
    links.hover_style = LinkHoverStyle::Fading;
    links.hover_curve = kCssEase;
    links.hover_duration = fading.duration;
    links.hover_alpha = fading.hover_alpha;
    links.hover_reduced_duration = fading.reduced_duration;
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
  links.focus_enabled = true;
  chrome.installed = std::move(state);
  return ok_status();
}

void OverlayState::set_veil(const VeilConfig& config, const Color& color) {
  chrome.veil_enabled = config.enabled;
  chrome.veil_reduced_duration = config.reduced_duration;
  chrome.veil_color = color;
  chrome.veil = Tween{};
  chrome.veil.curve = kCssEase;
  chrome.veil.duration = config.duration;
  chrome.veil.from = 0.0f;
  chrome.veil.to = 1.0f;
}

void OverlayState::handle_input(InputState& input) {
  // 1-2. Pointer presses and releases, then the focus keys; a keyboard
  // activation replaces the pointer's.
  std::optional<uint32_t> activated =
      handle_pointer_events(links.input, input.pointer_events, draw_list.previous_hit_regions);
  if (links.focus_enabled) {
    if (auto keyed =
            handle_focus_keys(links.input, input.pressed_keys, input.modifiers.shift, draw_list.previous_hit_regions))
      activated = keyed;
  }
  // 3. A URL link opens; any other id reaches the app.
  if (activated) {
    auto found = links.states.find(*activated);
    if (found != links.states.end() && found->second.url) {
      const std::string& url = *found->second.url;
      if (Status opened = links.open_url(url); !opened) {
        say(Message::UrlDidntOpen, {url, opened.error()});
      }
    } else {
      links.clicked_id = activated;
    }
  }
  // 4. The link under a mouse pointer.
  links.hovered_id.reset();
  if (input.pointer_inside && input.pointer_type == PointerType::Mouse) {
    links.hovered_id = region_at(draw_list.previous_hit_regions, input.pointer_position[0], input.pointer_position[1]);
  }
  // 5. Hover tweens toward 1 while hovered or focused.
  const float duration = current_hover_duration();
  for (auto& [id, state] : links.states) {
    const float target = (id == links.hovered_id || id == links.input.focused) ? 1.0f : 0.0f;
    tween_retarget(state.hover, target, now, duration);
  }
  // 6. The veil, under everything else.
  if (chrome.veil_enabled) {
    const float v = chrome.veil.current(now);
    if (v < 1.0f) {
      rect({0.0f, 0.0f, view.logical_width, view.logical_height}, 0.0f,
           {chrome.veil_color.r, chrome.veil_color.g, chrome.veil_color.b, (1.0f - v) * chrome.veil_color.a});
    }
  }
}

void OverlayState::draw_chrome() {
  if (chrome.installed && !chrome.drawn) {
    chrome.drawn = true;
    const ChromeConfig& config = chrome.installed->config;
    const float m = chrome_margin(view.logical_width);
    const std::optional<Blend> app_blend = draw_list.blend;
    const float app_opacity = draw_list.opacity;
    draw_list.opacity = chrome.installed->fade.current(now);
    draw_list.blend = config.blend;
    // The badge, top-left; its region whether or not it was drawn.
    if (config.badge && chrome.installed->badge_picture) {
      const Rect box{m, m, kBadgeWidth, kBadgeHeight};
      Color tint = config.badge_tint;
      tint.a *= config.badge_alpha;
      picture(*chrome.installed->badge_picture, box, tint, true);
      LinkState& state = link_state(chrome.installed->badge_id);
      if (!state.url || *state.url != config.badge->url) state.url = config.badge->url;
      hit_region(chrome.installed->badge_id, box);
    }
    // The link row, right-aligned, from the last link to the first.
    const size_t which = chrome_narrow(view.logical_width) ? 1 : 0;
    float x = view.logical_width - m;
    for (size_t i = chrome.installed->link_blocks.size(); i-- > 0;) {
      const uint32_t block = chrome.installed->link_blocks[i][which];
      const float width = typeset.blocks[block].width;
      text(block, x - width, m, config.ink);
      x -= width + kLinkGap;
    }
    draw_list.blend = app_blend;
    draw_list.opacity = app_opacity;
  }
  // The focus ring around the focused region drawn this frame.
  if (links.focus_enabled && chrome.installed && links.input.focused) {
    for (const HitRegion& region : draw_list.hit_regions) {
      if (region.id != *links.input.focused) continue;
      const float grow = chrome.installed->config.focus_ring_offset + 1.0f;
      const std::optional<Blend> app_blend = draw_list.blend;
      const float app_opacity = draw_list.opacity;
      draw_list.blend.reset();
      draw_list.opacity = 1.0f;
      rect({region.rect.x - grow, region.rect.y - grow, region.rect.width + 2.0f * grow,
            region.rect.height + 2.0f * grow},
           1.0f, chrome.installed->config.ink);
      draw_list.blend = app_blend;
      draw_list.opacity = app_opacity;
      break;
    }
  }
}

void OverlayState::start_veil(double start) {
  if (chrome.veil_enabled && chrome.veil.state == TweenState::NotStarted) {
    if (reduced_motion) chrome.veil.duration = chrome.veil_reduced_duration;
    chrome.veil.state = TweenState::Running;
    chrome.veil.start = start;
  }
}

void OverlayState::start_chrome_fade(double start) {
  if (chrome.installed && chrome.installed->fade.state == TweenState::NotStarted) {
    if (reduced_motion) chrome.installed->fade.duration = chrome.installed->config.reduced_fade_duration;
    chrome.installed->fade.state = TweenState::Running;
    chrome.installed->fade.start = start;
  }
}

void OverlayState::start_fades(double start) {
  start_veil(start);
  start_chrome_fade(start);
}

}  // namespace kestro
