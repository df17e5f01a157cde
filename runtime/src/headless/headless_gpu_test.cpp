// Whole headless runs of apps made by hand. Each one runs in a child process
// that ends with the run's status (started afresh, as the GPU
// layer's threads don't survive a fork); the capture goes to standard output,
// which the child sends to /dev/null, and the run's line on standard error
// names the size it rendered at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/src/headless/headless.h"

namespace kestro {
namespace {

[[noreturn]] void capture_to_nothing(const AppConfig& config, const RunOptions& options) {
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  std::exit(run_headless(config, run_settings(options), options));
}

// Every operation is optional: an app of nothing, or of only an update,
// captures a frame and ends with status 0. Without --size the frame has the
// app's declared size.
TEST(HeadlessRunDeathTest, AnAppWithoutOperationsCaptures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppContract update_only;
  update_only.update = [](void*, FrameContext& f) {
    f.overlay.rect({1.0f, 1.0f, 2.0f, 2.0f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
  };
  AppContract destroy_only;
  destroy_only.destroy = [](void*) {};
  struct Case {
    const char* name;
    AppContract app;
    std::optional<std::array<float, 2>> size;  // --size
    const char* line;                          // what standard error holds, a regular expression
  };
  const Case cases[] = {
      {"only an update, at --size", update_only, std::array{8.0f, 6.0f}, "capture 8x6 at 1x \\(8x6\\), 1 frames"},
      {"only an update, at its declared size", update_only, std::nullopt, "capture 10x4 at 1x \\(10x4\\), 1 frames"},
      {"only a destroy", destroy_only, std::array{8.0f, 6.0f}, "capture 8x6 at 1x \\(8x6\\), 1 frames"},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.default_width = 10.0f;
    config.default_height = 4.0f;
    config.app = c.app;
    RunOptions options;
    options.mode = CaptureRun{.path = "-", .at = 0.0};
    options.size = c.size;
    options.scale = 1.0f;
    options.reduced_motion = true;
    EXPECT_EXIT(capture_to_nothing(config, options), testing::ExitedWithCode(0),
                std::string(c.line) + "(.|\n)*\\[capture\\] -")
        << c.name;
  }
}

}  // namespace
}  // namespace kestro
