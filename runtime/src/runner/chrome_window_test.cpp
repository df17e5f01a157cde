// The chrome in a real window on the X display (make test starts Xvfb): the
// veil and the fade over time, hover, Tab focus, opening a link through a
// stand-in opener, the hand cursor, and the chrome after a device loss.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/runner/host.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBadge =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="57" height="11"><rect width="57" height="11"/></svg>)";
constexpr const char* kLinkUrl = "mailto:studio@example.org";
// The app's picture, and the frame's clear colour behind the veil.
constexpr WGPUColor kPicture{0.2, 0.4, 0.8, 1.0};
constexpr WGPUColor kClear{0.8, 0.8, 0.9, 1.0};

ChromeConfig chrome() {
  return ChromeConfig{
      .links = {{"studio@example.org", kLinkUrl}},
      .badge = ChromeBadge{"https://maker.example/", {reinterpret_cast<const uint8_t*>(kBadge.data()), kBadge.size()}},
      .badge_tint = {0.1f, 0.1f, 0.1f, 1.0f},
      .ink = {0.1f, 0.1f, 0.1f, 0.78f}};
}

// What the overlay held when each frame was rendered.
struct Seen {
  double t = 0.0;
  int construct = 0;  // which app instance rendered it
  float opacity = 0.0f;
  float veil = 0.0f;
  bool underline = false;
  bool ring = false;
  std::optional<uint32_t> hovered;
  std::optional<uint32_t> focused;
  bool preparing = false;  // the app had nothing to draw yet
};

struct ChromeProbe {
  std::mutex lock;
  std::vector<Seen> frames;
  int constructs = 0;
  WGPUDevice device = nullptr;
  Rect link;  // the link's region, window units
  uint32_t link_id = 0;
  uint32_t badge_id = 0;
  std::atomic<bool> quit{false};
  std::atomic<int> lose_at{-1};       // frame of the first app at which the device is lost
  std::atomic<bool> lose_now{false};  // the first app loses the device at its next update
  // The app prepares (has nothing to draw) for the first app's first updates,
  // and in the second app until it is told it is ready.
  int first_app_preparing_updates = 0;
  std::atomic<bool> second_app_ready{true};
  std::atomic<int> second_app_preparing_updates{0};
  bool preparing = false;                // this update's answer
  std::array<int, 2> window_position{};  // on the screen, read at each render
  Seen last() {
    std::lock_guard<std::mutex> g(lock);
    return frames.empty() ? Seen{} : frames.back();
  }
};
ChromeProbe* probe = nullptr;

AppContract chrome_app() {
  AppContract c;
  c.construct = [](const AppInit& init) -> void* {
    ++probe->constructs;
    probe->device = init.gpu.device.get();
    return probe;
  };
  c.destroy = [](void*) {};
  c.resize = [](void*, const GpuContext&, const ViewSize&) {};
  c.update = [](void*, FrameContext& f) {
    ChromeProbe& p = *probe;
    if (p.quit) f.requests.quit = true;
    if (p.constructs == 1 && (static_cast<int>(f.frame) == p.lose_at || p.lose_now.exchange(false)))
      wgpuDeviceForceLoss(p.device, WGPUDeviceLostReason_Unknown, label("lost on purpose"));
    if (p.constructs == 1) {
      p.preparing = p.first_app_preparing_updates > 0;
      if (p.preparing) --p.first_app_preparing_updates;
    } else {
      p.preparing = !p.second_app_ready;
      if (p.preparing) ++p.second_app_preparing_updates;
    }
    f.preparing = p.preparing;
  };
  c.render = [](void*, FrameRender& frame) {
    const OverlayState& o = FrameCycle::host(frame).overlay;
    Seen s;
    s.t = o.now;
    s.construct = probe->constructs;
    s.opacity = o.chrome.installed ? o.chrome.installed->fade.current(o.now) : 0.0f;
    if (!o.draw_list.instances.empty()) {
      const Instance& first = o.draw_list.instances.front();
      if (first.data[0] == KIND_RECT && first.rect[2] == static_cast<float>(o.view.pixel_width))
        s.veil = first.color[3];
    }
    for (const Instance& i : o.draw_list.instances) {
      if (i.data[0] != KIND_RECT) continue;
      if (i.shape[1] > 0.0f)
        s.ring = true;
      else if (i.rect[3] == 1.0f)
        s.underline = true;
    }
    s.hovered = o.links.hovered_id;
    s.focused = o.links.input.focused;
    s.preparing = probe->preparing;
    {
      std::lock_guard<std::mutex> g(probe->lock);
      SDL_GetWindowPosition(static_cast<SDL_Window*>(FrameCycle::host(frame).gpu->window), &probe->window_position[0],
                            &probe->window_position[1]);
      probe->frames.push_back(s);
      for (const HitRegion& r : o.draw_list.hit_regions) {
        if (o.chrome.installed && r.id == o.chrome.installed->badge_id)
          probe->badge_id = r.id;
        else
          probe->link = r.rect, probe->link_id = r.id;
      }
    }
    // A preparing app draws nothing (the runtime draws the overlay alone).
    if (s.preparing) return;
    WGPUTextureView view = frame.output();
    if (!view) return;
    WGPURenderPassEncoder pass = begin_cleared_pass(frame.encoder(), view, "final", kPicture);
    frame.draw_overlay(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
  };
  return c;
}

AppConfig chrome_config(const std::string& title) {
  AppConfig c;
  c.title = title;
  c.default_width = 400;
  c.default_height = 250;
  c.max_scale = 2.0f;
  c.gpu.untagged_output = true;
  c.clear_color = kClear;
  c.veil = {.enabled = true};
  c.chrome = chrome();
  c.app = chrome_app();
  return c;
}

void xdo(const std::string& commands) {
  const std::string line = "timeout 30 xdotool " + commands + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
}
void xdo_window(const std::string& title, const std::string& commands) {
  xdo("search --sync --name '^" + title + "$' " + commands);
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The X server's current cursor image, through XFixes (loaded at run time).
struct CursorImage {
  unsigned width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<unsigned long> pixels;
  std::string name;
  bool operator==(const CursorImage& o) const {
    return width == o.width && height == o.height && xhot == o.xhot && yhot == o.yhot && pixels == o.pixels;
  }
};
std::optional<CursorImage> current_cursor() {
  struct XFixesCursorImage {
    short x, y;
    unsigned short width, height, xhot, yhot;
    unsigned long cursor_serial;
    unsigned long* pixels;
    unsigned long atom;
    const char* name;
  };
  static void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  static void* xfixes = dlopen("libXfixes.so.3", RTLD_NOW);
  if (!x11 || !xfixes) return std::nullopt;
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
  auto get = reinterpret_cast<XFixesCursorImage* (*)(void*)>(dlsym(xfixes, "XFixesGetCursorImage"));
  if (!open || !close || !release || !get) return std::nullopt;
  void* display = open(nullptr);
  if (!display) return std::nullopt;
  std::optional<CursorImage> out;
  if (XFixesCursorImage* image = get(display)) {
    CursorImage c{image->width,
                  image->height,
                  image->xhot,
                  image->yhot,
                  std::vector<unsigned long>(image->pixels, image->pixels + image->width * image->height),
                  image->name ? image->name : ""};
    out = std::move(c);
    release(image);
  }
  close(display);
  return out;
}

// One pixel of the screen as the X server holds it, through Xlib (loaded at
// run time): 8-bit red, green and blue of a 24-bit TrueColor screen.
std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
  // The leading fields of Xlib's XImage.
  struct XImagePrefix {
    int width, height, xoffset, format;
    char* data;
    int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel;
    unsigned long red_mask, green_mask, blue_mask;
  };
  constexpr int kZPixmap = 2;
  static void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) return std::nullopt;
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
  auto root = reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11, "XDefaultRootWindow"));
  auto get =
      reinterpret_cast<XImagePrefix* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)>(
          dlsym(x11, "XGetImage"));
  if (!open || !close || !release || !root || !get) return std::nullopt;
  void* display = open(nullptr);
  if (!display) return std::nullopt;
  std::optional<std::array<int, 3>> out;
  if (XImagePrefix* image = get(display, root(display), x, y, 1, 1, ~0ul, kZPixmap)) {
    if (image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
        image->blue_mask == 0xFF) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, image->data, sizeof pixel);
      out = std::array<int, 3>{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                               static_cast<int>(pixel & 0xFF)};
    }
    release(image->data);
    release(image);
  }
  close(display);
  return out;
}

// A colour as the window shows it: the app writes its output unencoded into an
// 8-bit target, so each component is rounded to the nearest of 255 steps.
std::array<int, 3> shown(const WGPUColor& c) {
  return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
          static_cast<int>(std::lround(c.b * 255))};
}

class ChromeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display";
    probe = &probe_;
  }
  void TearDown() override { probe = nullptr; }
  ChromeProbe probe_;
};

TEST_F(ChromeWindowTest, VeilFadeHoverFocusAndOpening) {
  const std::string title = "kestro-chrome-test";
  // A stand-in opener first on PATH records its arguments, one call per line.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestro-chrome-opener-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "calls";
  {
    std::ofstream script(dir / platform::kUrlOpener);
    script << "#!/bin/sh\necho \"$# $*\" >> " << record << "\n";
  }
  chmod((dir / platform::kUrlOpener).c_str(), 0755);
  const std::string saved_path = std::getenv("PATH");
  setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);
  auto calls = [&] {
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };

  std::optional<CursorImage> over_link, off_link;
  Seen hovered, after_press_off, first_tab, second_tab, back_tab;
  std::thread driver([&] {
    // The fade is done 2.8 s after the first submitted frame.
    ASSERT_TRUE(wait_for([&] { return probe_.last().opacity == 1.0f; }));
    xdo_window(title, "windowmove --sync %1 0 0 windowraise %1 windowfocus --sync %1");
    const Rect link = [&] {
      std::lock_guard<std::mutex> g(probe_.lock);
      return probe_.link;
    }();
    const int cx = static_cast<int>(link.x + link.width / 2), cy = static_cast<int>(link.y + link.height / 2);
    auto to = [&](int x, int y) {
      xdo_window(title, "mousemove --sync --window %1 " + std::to_string(x) + " " + std::to_string(y));
    };
    to(cx, cy);
    // Each step waits for its effect (bounded), then takes what the app saw.
    auto on_link = [&] {
      const Seen s = probe_.last();
      return s.hovered == probe_.link_id && s.underline;
    };
    EXPECT_TRUE(wait_for(on_link));
    hovered = probe_.last();
    auto cursor_is = [&](bool hand) {
      const std::optional<CursorImage> c = current_cursor();
      return c && (c->name.find("hand") != std::string::npos) == hand;
    };
    // The cursor changes with the frame that sees the hover; Xvfb names it.
    wait_for([&] { return cursor_is(true); }, 10s);
    over_link = current_cursor();
    // Pressed on the link, released elsewhere: nothing opens.
    xdo("mousedown 1");
    to(cx, 200);
    EXPECT_TRUE(wait_for([&] { return !probe_.last().hovered; }));
    xdo("mouseup 1");
    EXPECT_TRUE(wait_for([&] { return !probe_.last().underline; }));
    after_press_off = probe_.last();
    wait_for([&] { return cursor_is(false); }, 10s);
    off_link = current_cursor();
    // Tab, Tab, Shift+Tab, Tab, then Enter on the link.
    auto focus_on = [&](uint32_t id) {
      return wait_for([&] {
        const Seen s = probe_.last();
        return s.focused == id && s.ring;
      });
    };
    xdo("key Tab");
    focus_on(probe_.badge_id);
    first_tab = probe_.last();
    xdo("key Tab");
    focus_on(probe_.link_id);
    second_tab = probe_.last();
    xdo("key shift+Tab");
    focus_on(probe_.badge_id);
    back_tab = probe_.last();
    xdo("key Tab");
    focus_on(probe_.link_id);
    xdo("key Return");
    EXPECT_TRUE(wait_for([&] { return !calls().empty(); }, 10s));
    probe_.quit = true;
  });
  EXPECT_EQ(run_window(chrome_config(title), RunSettings{}, RunOptions{}), 0);
  driver.join();
  setenv("PATH", saved_path.c_str(), 1);

  // The veil: full at first, gone 1.6 s after it started; the chrome at its
  // start value until 1.6 s, full from 2.8 s. Frames come with their time.
  std::vector<Seen> frames;
  {
    std::lock_guard<std::mutex> g(probe_.lock);
    frames = probe_.frames;
  }
  ASSERT_GT(frames.size(), 3u);
  EXPECT_EQ(frames[0].veil, 1.0f);
  EXPECT_NEAR(frames[0].opacity, 0.01f, 1e-6f);
  const double start = frames[1].t;  // the fades start in the update after the first submitted frame
  bool veil_midway = false;
  for (const Seen& s : frames) {
    const double since = s.t - start;
    if (since > 1.6 + 1e-6) {
      EXPECT_EQ(s.veil, 0.0f) << since;
    }
    if (since > 0.2 && since < 1.4 && s.veil > 0.0f && s.veil < 1.0f) veil_midway = true;
    if (since < 1.6) {
      EXPECT_NEAR(s.opacity, 0.01f, 1e-6f) << since;
    }
    if (since >= 2.8) {
      EXPECT_EQ(s.opacity, 1.0f) << since;
    }
  }
  EXPECT_TRUE(veil_midway);

  EXPECT_EQ(hovered.hovered, probe_.link_id);
  EXPECT_TRUE(hovered.underline);
  EXPECT_FALSE(after_press_off.hovered);
  EXPECT_FALSE(after_press_off.underline);
  // The hand over the link, another cursor off it.
  ASSERT_TRUE(over_link && off_link) << "no XFixes";
  EXPECT_FALSE(*over_link == *off_link) << "over: " << over_link->name << ", off: " << off_link->name;
  if (!over_link->name.empty()) {
    EXPECT_NE(over_link->name.find("hand"), std::string::npos) << over_link->name;
  }

  EXPECT_EQ(first_tab.focused, probe_.badge_id);
  EXPECT_TRUE(first_tab.ring);
  EXPECT_EQ(second_tab.focused, probe_.link_id);
  EXPECT_TRUE(second_tab.ring);
  EXPECT_EQ(back_tab.focused, probe_.badge_id);
  // Only Enter opened anything, once, with the link as the one argument.
  EXPECT_EQ(calls(), std::string("1 ") + kLinkUrl + "\n");
  std::filesystem::remove_all(dir);
}

TEST_F(ChromeWindowTest, AfterADeviceLossTheChromeIsBackAtFullOpacity) {
  probe_.lose_at = 3;  // well inside the veil and before the chrome's delay
  std::thread driver([&] {
    // A few frames of the rebuilt app.
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard<std::mutex> g(probe_.lock);
      return std::count_if(probe_.frames.begin(), probe_.frames.end(),
                           [](const Seen& s) { return s.construct == 2; }) >= 5;
    }));
    probe_.quit = true;
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_window(chrome_config("kestro-chrome-rebuild-test"), RunSettings{}, RunOptions{}), 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  driver.join();
  EXPECT_NE(printed.find("[kestro] rebuilding the GPU device, the surface and the app\n"), std::string::npos);
  std::lock_guard<std::mutex> g(probe_.lock);
  const Seen* first_rebuilt = nullptr;
  for (const Seen& s : probe_.frames) {
    if (s.construct == 1) {
      EXPECT_LT(s.opacity, 1.0f);
    }
    if (s.construct == 2 && !first_rebuilt) first_rebuilt = &s;
  }
  ASSERT_NE(first_rebuilt, nullptr);
  EXPECT_EQ(first_rebuilt->opacity, 1.0f);
  EXPECT_EQ(first_rebuilt->veil, 0.0f);
}

// After a device loss the new app builds its pipelines first. Meanwhile the
// runtime holds (it draws nothing and the window keeps the picture it showed
// before the loss: not the clear colour, not the veil), and the new app's
// first frame shows its picture with the chrome at full opacity.
TEST_F(ChromeWindowTest, WhileTheRebuiltAppPreparesTheWindowKeepsItsPicture) {
  probe_.first_app_preparing_updates = 4;
  probe_.second_app_ready = false;
  std::optional<std::array<int, 3>> before, during, after;
  size_t drawn_while_preparing = 0;
  auto centre = [&] {
    std::lock_guard<std::mutex> g(probe_.lock);
    return std::array<int, 2>{probe_.window_position[0] + 200, probe_.window_position[1] + 125};
  };
  std::thread driver([&] {
    // The chrome's entrance is over: the veil is gone, the app's picture shows.
    ASSERT_TRUE(wait_for([&] { return probe_.last().opacity == 1.0f; }));
    before = screen_pixel(centre()[0], centre()[1]);
    probe_.lose_now = true;
    // The new app prepares; the runtime looks again every 50 ms.
    EXPECT_TRUE(wait_for([&] { return probe_.second_app_preparing_updates >= 6; }));
    during = screen_pixel(centre()[0], centre()[1]);
    {
      std::lock_guard<std::mutex> g(probe_.lock);
      drawn_while_preparing = static_cast<size_t>(
          std::count_if(probe_.frames.begin(), probe_.frames.end(), [](const Seen& s) { return s.construct == 2; }));
    }
    probe_.second_app_ready = true;
    EXPECT_TRUE(wait_for([&] { return probe_.last().construct == 2; }));
    after = screen_pixel(centre()[0], centre()[1]);
    probe_.quit = true;
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_window(chrome_config("kestro-chrome-prepare-test"), RunSettings{}, RunOptions{}), 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  driver.join();
  EXPECT_NE(printed.find("[kestro] rebuilding the GPU device, the surface and the app\n"), std::string::npos);

  // The first app prepared under the veil: one frame drawn, then none until it
  // was ready.
  std::lock_guard<std::mutex> g(probe_.lock);
  ASSERT_GE(probe_.frames.size(), 2u);
  EXPECT_TRUE(probe_.frames[0].preparing);
  EXPECT_EQ(probe_.frames[0].veil, 1.0f);
  EXPECT_FALSE(probe_.frames[1].preparing);

  ASSERT_TRUE(before && during && after) << "no pixels from the X server";
  EXPECT_EQ(*before, shown(kPicture));
  EXPECT_EQ(*during, shown(kPicture)) << "the clear colour is " << shown(kClear)[0] << "," << shown(kClear)[1] << ","
                                      << shown(kClear)[2];
  EXPECT_EQ(*after, shown(kPicture));
  EXPECT_EQ(drawn_while_preparing, 0u);
  EXPECT_GE(probe_.second_app_preparing_updates, 6);
  const Seen* first_rebuilt = nullptr;
  for (const Seen& s : probe_.frames)
    if (s.construct == 2 && !first_rebuilt) first_rebuilt = &s;
  ASSERT_NE(first_rebuilt, nullptr);
  EXPECT_FALSE(first_rebuilt->preparing);
  EXPECT_EQ(first_rebuilt->opacity, 1.0f);
  EXPECT_EQ(first_rebuilt->veil, 0.0f);
}

}  // namespace
}  // namespace kestro
