/*
 * Checks the progress text and when it is drawn, using temporary files as the stream and made-up
 * times, so no test has to sleep.
 */
#include "runtime/src/headless/progress.h"

#include "runtime/src/base/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestro {
namespace {

using namespace std::chrono_literals;

TEST(Progress, Text) {
  char buffer[160];
  format_progress(buffer, sizeof buffer, 240, 660, 6.0);
  EXPECT_STREQ(buffer, "[kestro] frame 240 of 660, 40.0 frames a second, 11 s left");
  // No time has passed, so the rate and the estimate are left out.
  format_progress(buffer, sizeof buffer, 0, 10, 0.0);
  EXPECT_STREQ(buffer, "[kestro] frame 0 of 10");
  format_progress(buffer, sizeof buffer, 10, 10, 2.0);
  EXPECT_STREQ(buffer, "[kestro] frame 10 of 10, 5.0 frames a second, 0 s left");
}

TEST(Progress, SilentWhenNotATerminal) {
  std::FILE* f = std::tmpfile();
  auto t0 = std::chrono::steady_clock::now();
  ProgressLine line = start_progress(f, 100, t0);
  // Five seconds is well past the delay, so the silence comes from the stream alone.
  update_progress(line, 50, t0 + 5s);
  end_progress(line);
  EXPECT_EQ(testing::read_all(f), "");
  std::fclose(f);
}

TEST(Progress, ShowsAfterASecondThenErases) {
  std::FILE* f = std::tmpfile();
  auto t0 = std::chrono::steady_clock::now();
  ProgressLine line = start_progress(f, 100, t0, true);
  update_progress(line, 10, t0 + 500ms);  // too early
  EXPECT_EQ(testing::read_all(f), "");
  // C requires a repositioning between reading and writing the same stream; the end is where the
  // next draw belongs.
  std::fseek(f, 0, SEEK_END);
  update_progress(line, 20, t0 + 2s);
  update_progress(line, 21, t0 + 2s + 50ms);  // too soon after the last draw
  end_progress(line);
  // One draw and one erase: 20 frames in 2 s is 10 a second, leaving 80 / 10 = 8 s.
  EXPECT_EQ(testing::read_all(f), "\r[kestro] frame 20 of 100, 10.0 frames a second, 8 s left\033[K\r\033[K");
  std::fclose(f);
}

}  // namespace
}  // namespace kestro
