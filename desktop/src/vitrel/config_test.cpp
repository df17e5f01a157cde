#include "desktop/src/vitrel/config.h"

#include <gtest/gtest.h>

namespace vitrel {
namespace {

kestro::RunOptions options(std::initializer_list<const char*> args) {
  std::vector<std::string> list = {"vitrel"};
  list.insert(list.end(), args.begin(), args.end());
  return kestro::parse_run_options(list, std::nullopt);
}

TEST(VitrelConfig, ChromeAndVeilByRun) {
  struct Case {
    const char* what;
    kestro::RunOptions options;
    bool chrome;
    bool veil;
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
    EXPECT_EQ(config.veil.duration, 1.6f);
    EXPECT_EQ(config.veil.reduced_duration, 0.4f);
    ASSERT_EQ(config.chrome.has_value(), c.chrome);
    if (!c.chrome) continue;
    const kestro::ChromeConfig& chrome = *config.chrome;
    EXPECT_EQ(chrome.fade.delay, c.fade_delay);
    EXPECT_EQ(chrome.fade.duration, c.fade_duration);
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

// The whole chrome installs on an overlay: the font parses, the badge parses
// and one label is laid out at both sizes.
TEST(VitrelConfig, ChromeInstalls) {
  kestro::Overlay overlay;
  ASSERT_TRUE(overlay.set_chrome(chrome_config(true)));
  ASSERT_TRUE(overlay.chrome);
  EXPECT_EQ(overlay.chrome->link_blocks.size(), 1u);
  EXPECT_EQ(overlay.pictures.size(), 1u);
  EXPECT_EQ(overlay.hover_style, kestro::LinkHoverStyle::Underline);
  EXPECT_TRUE(overlay.focus_enabled);
}

}  // namespace
}  // namespace vitrel
