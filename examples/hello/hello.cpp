// hello: a small app on the kestro runtime. It clears the view to a colour,
// draws a rounded card with a line of text on it through the overlay, shows
// the runtime's chrome with one link, and swaps its colours on the space bar.
//
//   hello                                       opens a window
//   hello --capture out.png --size 320x200      renders one frame headless
#include <kestro/kestro.h>

#include <cstdint>

namespace {

// Where the card and its text go, in logical pixels from the view's top-left.
constexpr kestro::Rect kCard{40.0f, 60.0f, 240.0f, 80.0f};
constexpr float kCorner = 16.0f;
constexpr float kTextX = 56.0f;
constexpr float kTextSize = 24.0f;
constexpr float kLineHeight = 32.0f;

// Colours are sRGB-encoded components with straight alpha.
constexpr kestro::Color kNight{20.0f / 255.0f, 24.0f / 255.0f, 48.0f / 255.0f, 1.0f};
constexpr kestro::Color kAmber{240.0f / 255.0f, 160.0f / 255.0f, 32.0f / 255.0f, 1.0f};

// The app's state: what construct returns and the other operations receive.
struct Hello {
  uint32_t font = 0;     // the overlay's index of the typeface
  bool swapped = false;  // the space bar swaps the background's and the card's colours
};

Hello& state_of(void* state) { return *static_cast<Hello*>(state); }

void* construct(const kestro::AppInit& init) {
  auto* hello = new Hello;
  // The runtime's own typeface (Inter), at weight 600.
  if (auto font = init.overlay->load_font(kestro::embedded_font(), 600.0f)) hello->font = font.value();
  return hello;
}

void destroy(void* state) { delete &state_of(state); }

// Nothing of the app's own depends on the view's size.
void resize(void*, const kestro::GpuContext&, const kestro::ViewSize&) {}

// Once per frame: react to the input and push this frame's shapes and text.
void update(void* state, kestro::FrameContext& frame) {
  Hello& hello = state_of(state);
  if (frame.input.key_pressed(" ")) hello.swapped = !hello.swapped;
  const kestro::Color card = hello.swapped ? kNight : kAmber;
  const kestro::Color ink = hello.swapped ? kAmber : kNight;

  frame.overlay.rounded_rect(kCard, kCorner, 0.0f, card);
  const uint32_t line = frame.overlay.layout(kestro::TextSpec{"Hello, kestro!"},
                                             kestro::TextStyle{hello.font, 0.0f, kLineHeight, kTextSize});
  frame.overlay.text(line, kTextX, kCard.y + (kCard.height - kLineHeight) / 2.0f, ink);
}

// Once per rendered frame: one pass into the output, cleared to the
// background, with the overlay drawn over it.
void render(void* state, kestro::FrameRender& frame) {
  const kestro::Color c = state_of(state).swapped ? kAmber : kNight;
  WGPUTextureView output = frame.output();
  if (!output) return;  // nothing to draw into this frame
  WGPURenderPassEncoder pass = kestro::begin_cleared_pass(frame.encoder(), output, "final", {c.r, c.g, c.b, 1.0});
  frame.draw_overlay(pass);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// The chrome: one text link in the top-right corner, in the card's colour.
kestro::ChromeConfig chrome() {
  kestro::ChromeConfig c;
  c.fade.state = kestro::TweenState::NotStarted;
  c.fade.from = 1.0f;
  c.fade.to = 1.0f;
  c.links = {{"kestro on the web", "https://example.com/"}};
  c.ink = kAmber;
  c.font = kestro::embedded_font();
  c.font_weight = 400.0f;
  c.line_height = 22.0f;
  c.focus_ring_offset = 6.0f;
  c.link_hover = kestro::UnderlineHover{0.3f, 0.01f};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::set_process_args(argc, argv);
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());

  kestro::AppConfig config;
  config.title = "hello";
  config.default_width = 640.0f;
  config.default_height = 400.0f;
  if (!options.clean) config.chrome = chrome();
  config.app = {construct, destroy, resize, update, render};
  return kestro::run(config, options);
}
